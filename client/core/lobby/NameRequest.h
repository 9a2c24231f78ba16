#pragma once
// The user's chosen name as it is asked of the lobby server, and what the
// server's answer means. The server acts on our lines in order and answers
// every SET NAME with one CLIENTINFO about this client that carries the name
// now in force: the one asked for when it was free, the old one while
// another player holds it. Other lines bring a report about this client
// too, answering no name: SET TYPE, a SET DIRECTADDR the server takes, and
// GET CLIENTINFO ALL (our own line among everyone's). So each line that
// brings a report is recorded as it goes out, and each report is matched to
// the oldest record: a report answers the request it names, never a later one.
// Any thread.

#include "common/Mutex.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvil {

class NameRequest {
public:
  enum class Verdict {
    None,     // the report answers no name request
    Granted,  // the server has us under the name asked for
    Refused,  // another player holds it; the name in force stays
  };

  // Hands the line to post (which must not wait on the network), recording
  // under the same lock the report that its answer brings, if any: records
  // keep the order of the lines on the wire, whichever thread sends them.
  // post's result: false when the line was dropped, and nothing is recorded.
  bool Post(std::string_view line, const std::function<bool(std::string_view)>& post);
  // The same through a connection's own Post.
  template <class Link>
  bool PostTo(Link& link, std::string_view line) {
    return Post(line, [&link](std::string_view text) { return link.Post(text); });
  }
  // Nothing sent is waited for any more (a new connection asks anew).
  void Forget();
  // The server's report about this client, with the name now in force.
  // asked: the name asked for, when the report answers a request.
  Verdict Reported(std::string_view nameInForce, std::string* asked = nullptr);

private:
  Mutex mutex_;
  // Per report to come, in order: the name it answers, or none.
  std::deque<std::optional<std::string>> awaited_ GUARDED_BY(mutex_);
};

}  // namespace quorvil
