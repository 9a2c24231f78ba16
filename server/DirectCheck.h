#pragma once
// The DIRECTCHECK extension (common/ReachProtocol.h): on CHECK DIRECTADDR the
// server tries the client's announced address and tells the client whether
// its listener greeted. It connects only to the host that the client's own
// connection comes from, so the lobby never probes anyone else's machine.
// Each check runs on a worker of its own, off every client's line path, and
// knows its client by id alone: the answer goes to whoever holds that id
// when it is ready, under the registry lock, or nowhere.

#include "common/ReachProtocol.h"
#include "common/ThreadPool.h"
#include "server/ClientRegistry.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <stop_token>
#include <string_view>
#include <unordered_map>

namespace quorvil::server {

// How long the announced address may take to connect and greet.
constexpr std::chrono::milliseconds kDirectCheckLimit{3000};
// A client's connections to its address start at least this far apart; a
// check asked sooner waits. A check that connects nowhere counts for none.
constexpr std::chrono::milliseconds kDirectCheckInterval{10000};
// Checks under way at once, over all clients; beyond, a check is refused.
constexpr int kMaxDirectChecks = 64;

// Where the announced address may be checked, or why not. Under the
// registry lock.
struct DirectCheckTarget {
  sockaddr_in address{};
  std::optional<lobby::DirectCheckAnswer> refusal;  // set: no connection is made
};
DirectCheckTarget DirectCheckTargetOf(const ClientSlot& slot);

// The checks of one server, for as long as it serves. Its end stops every
// check under way (a cancel) and waits for them, so it must go before the
// registry. Any thread.
class DirectChecks {
public:
  explicit DirectChecks(ClientRegistry& registry);
  ~DirectChecks();
  DirectChecks(const DirectChecks&) = delete;
  DirectChecks& operator=(const DirectChecks&) = delete;

  // Starts a check for the client, or marks the one under way to run again
  // once it has ended (so the newest address is the one checked).
  void Request(int32_t clientId);

private:
  struct Pending {
    bool busy = false;   // a worker serves this client now
    bool again = false;  // asked again while busy
    std::chrono::steady_clock::time_point notBefore{};
  };
  void Serve(const std::stop_token& stop, int32_t clientId);
  void Deliver(int32_t clientId, const lobby::DirectCheckAnswer& answer);

  ClientRegistry& registry_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::unordered_map<int32_t, Pending> pending_;  // guarded by mutex_
  int running_ = 0;                               // guarded by mutex_
  ThreadPool workers_;
};

// CHECK DIRECTADDR from the client. Client thread of the sender.
void CheckDirectAddress(ClientRegistry& registry, ClientSlot& slot, std::string_view rest);

}  // namespace quorvil::server
