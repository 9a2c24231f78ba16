#pragma once
// One blocking router call on a thread of its own, so that the mapper's
// worker can wait for it with a bound, and stop waiting: libminiupnpc's HTTP
// exchanges cannot be interrupted, and a router that stops answering holds
// them for seconds. The call owns everything it touches (the router client
// and its result, through shared pointers), so a call left behind at the end
// frees nothing that another thread uses and ends on its own within its
// bound. Any thread; Take from one.

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "client/direct/portmap/Notifier.h"
#include "common/Mutex.h"

namespace quorvil {

template <class Result>
class BackgroundCall {
public:
  BackgroundCall(std::shared_ptr<Notifier> notifier, std::function<Result()> call)
      : state_(std::make_shared<State>()) {
    std::thread([state = state_, notifier = std::move(notifier), call = std::move(call)] {
      Result result = call();
      {
        MutexLock lock(state->mutex);
        state->result = std::move(result);
      }
      notifier->Notify();
    }).detach();
  }

  // The result once the call has ended; nullopt before.
  std::optional<Result> Take() {
    MutexLock lock(state_->mutex);
    return std::exchange(state_->result, std::nullopt);
  }

private:
  struct State {
    Mutex mutex;
    std::optional<Result> result GUARDED_BY(mutex);
  };
  std::shared_ptr<State> state_;
};

// Waits for the call's result until the deadline or a stop.
template <class Result>
std::optional<Result> Await(BackgroundCall<Result>& call, Notifier& notifier,
                            std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  for (;;) {
    uint64_t seen = notifier.Generation();
    if (auto result = call.Take()) return result;
    if (!notifier.WaitPast(seen, deadline, stop)) return call.Take();
  }
}

}  // namespace quorvil
