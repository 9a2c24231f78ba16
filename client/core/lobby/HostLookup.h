#pragma once
// The lobby server's host looked up without holding up the network loop: a
// dotted address at once, a name on a short thread of its own (a name
// server that never answers holds only that thread, for as long as the
// resolver's own time-outs). The answer comes back as a task on the loop;
// a lookup taken back, or one whose owner has gone, drops its late answer.
// Loop thread only.

#include "common/EventLoop.h"

#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>

namespace quorvil {

class HostLookup {
public:
  using Done = std::function<void(std::optional<in_addr> address)>;

  explicit HostLookup(EventLoop& loop) : loop_(loop) {}
  ~HostLookup() { Cancel(); }
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  // Takes back the lookup under way, if any, and starts one; done runs on
  // the loop, never from inside Start.
  void Start(const std::string& host, Done done);
  void Cancel();

private:
  struct Pending;  // shared with the lookup's thread
  EventLoop& loop_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace quorvil
