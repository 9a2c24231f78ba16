#pragma once
// The user's chosen name as it is asked of the lobby server, and what the
// server's answer means. The server answers every SET NAME with a
// CLIENTINFO about this client that carries the name now in force: the one
// asked for when it was free, the old one while another player holds it.
// Asked: any thread (the window thread for a typed name). The rest:
// ServerCommThread.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvil {

class NameRequest {
public:
  enum class Verdict {
    None,     // no request was waiting for this report
    Granted,  // the server has us under the name asked for
    Refused,  // another player holds it; the name in force stays
  };

  // A SET NAME with the name goes out now.
  void Asked(std::string_view name);
  // Nothing asked is waited for any more (a new connection asks anew).
  void Forget();
  // The server's report about this client, with the name now in force.
  // asked: the name asked for, when the report answers a request.
  Verdict Reported(std::string_view nameInForce, std::string* asked = nullptr);

private:
  std::mutex mutex_;
  std::optional<std::string> asked_;  // guarded by mutex_
};

}  // namespace quorvil
