#include "client/core/process/NetworkLoop.h"

#include <pthread.h>
#include <system_error>

namespace quorvil {

NetworkLoop::~NetworkLoop() {
  Stop();
  Join();
}

bool NetworkLoop::Start(EventLoop::Task ended) {
  if (!loop_.IsValid() || thread_.joinable()) return false;
  try {
    thread_ = std::thread([this, ended = std::move(ended)] {
      pthread_setname_np(pthread_self(), "QuorvilNetwork");
      loop_.Run();
      // On this thread, so that what the handlers captured goes before Join returns.
      loop_.Clear();
      if (ended) ended();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void NetworkLoop::Stop() { loop_.Stop(); }

void NetworkLoop::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

NetworkLoop& ClientNetworkLoop() {
  static NetworkLoop* loop = new NetworkLoop;  // outlives every thread that posts to it
  return *loop;
}

}  // namespace quorvil
