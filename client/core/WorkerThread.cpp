/*
 * Runs a body on its own jthread, with ended_ telling when it has returned.
 */
#include "client/core/WorkerThread.h"

namespace quorvil {

ThreadId WorkerThread::Start(Body body, std::atomic<ThreadId>* idSlot) {
  ThreadId id = NextThreadId();
  if (idSlot) idSlot->store(id);
  // Cleared before the thread starts, or a quick body's true could be overwritten.
  ended_ = false;
  thread_ = std::jthread([this, body = std::move(body)](std::stop_token stop) {
    body(stop);
    ended_ = true;
  });
  return id;
}

void WorkerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace quorvil
