#pragma once
// The outboxes that hear every broadcast line, and the queuing of such a line.
// A started outbox is a member of its writer's feed (OutboxWriter): a line
// goes onto each writer's feed once, in one short hold of the feed's own lock
// (never waiting for a writer at work), and the writer copies it into its
// members' queues. A broadcast to N clients spread over W writers costs W
// lock round trips instead of N, and none of the copying is done by the
// broadcasting thread, which holds the registry lock meanwhile. Outboxes not started when
// they join get each line queued one by one.
//
// The registry keeps one and uses it under the registry lock, which fixes
// the order of the lines; it is not for two threads at a time.

#include "server/Outbox.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorvil::server {

class OutboxWriter;

class Broadcast {
public:
  // The outbox gets every line queued from now on, until Leave (or its Finish).
  void Join(Outbox& outbox);
  void Leave(Outbox& outbox);
  // Queues the line (framed as Outbox::Queue frames it) to every member but except.
  void Queue(std::string_view text, const Outbox* except = nullptr);

private:
  struct Feed {
    OutboxWriter* Writer;
    size_t Members;
  };
  std::vector<Feed> feeds_;      // the writers with members, few
  std::vector<Outbox*> alone_;   // not started when they joined
  std::string framed_;           // kept from one line to the next
};

}  // namespace quorvil::server
