#include "client/core/process/WorkerThread.h"

#include <chrono>

namespace quorvil {

ThreadId WorkerThread::Start(Body body, std::atomic<ThreadId>* idSlot) {
  ThreadId id = NextThreadId();
  if (idSlot) idSlot->store(id);
  ended_.Clear();
  thread_ = std::jthread([this, body = std::move(body)](std::stop_token stop) {
    body(stop);
    ended_.Set();
  });
  return id;
}

void WorkerThread::StopAndJoin(const Cancel& cancel) {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  // Cancelled again and again: the body may have opened a new socket since.
  constexpr auto kInterval = std::chrono::milliseconds(32);
  do {
    if (cancel) cancel();
  } while (!ended_.WaitFor(kInterval));
  Join();
}

void WorkerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace quorvil
