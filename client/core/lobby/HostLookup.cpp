#include "client/core/lobby/HostLookup.h"

#include "common/Mutex.h"
#include "common/Socket.h"

#include <arpa/inet.h>
#include <csignal>
#include <system_error>
#include <thread>

namespace quorvil {

struct HostLookup::Pending {
  Done done;  // the loop's only
  Mutex mutex;
  EventLoop* loop GUARDED_BY(mutex) = nullptr;  // null once taken back
};

void HostLookup::Start(const std::string& host, Done done) {
  Cancel();
  auto pending = std::make_shared<Pending>();
  pending->done = std::move(done);
  {
    MutexLock lock(pending->mutex);
    pending->loop = &loop_;
  }
  pending_ = pending;
  const auto answer = [pending](std::optional<in_addr> address) {
    MutexLock lock(pending->mutex);
    if (!pending->loop) return;
    pending->loop->Post([pending, address] {
      // Taken back since it was posted: Cancel ran on this thread before.
      if (!pending->done) return;
      Done done = std::move(pending->done);
      pending->done = nullptr;
      done(address);
    });
  };
  in_addr address{};
  if (host.empty() || ::inet_pton(AF_INET, host.c_str(), &address) == 1) {
    answer(host.empty() ? std::nullopt : std::optional(address));
    return;
  }
  try {
    std::thread([host, answer] {
      pthread_setname_np(pthread_self(), "QuorvilLookup");
      // The program's signals are for its own threads, not for this one.
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      in_addr found{};
      answer(ResolveIpv4(host, &found) ? std::optional(found) : std::nullopt);
    }).detach();
  } catch (const std::system_error&) {
    answer(std::nullopt);
  }
}

void HostLookup::Cancel() {
  if (!pending_) return;
  {
    MutexLock lock(pending_->mutex);
    pending_->loop = nullptr;
  }
  pending_->done = nullptr;
  pending_.reset();
}

}  // namespace quorvil
