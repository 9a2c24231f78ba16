#pragma once
// The lines on their way to one client. Any thread queues (usually under the
// registry lock, which fixes the order every client sees); the outbox's own
// writer thread hands them to the socket outside every lock, so a client that
// stops reading holds up nobody but itself. Bounded: a client that lets the
// queue overflow, or takes no bytes for the stall time, has failed and is
// dropped by its client thread.

#include "common/Socket.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quorvil::server {

class Outbox {
public:
  static constexpr size_t kDefaultLimit = 1 << 20;
  static constexpr std::chrono::milliseconds kDefaultStall{5000};

  explicit Outbox(size_t limit = kDefaultLimit, std::chrono::milliseconds stall = kDefaultStall)
      : limit_(limit), stall_(stall) {}
  ~Outbox() { Finish(std::chrono::milliseconds(0)); }
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Starts the writer on the socket; onFailure runs (on the writer's or the
  // queuing thread, with no outbox lock held) when the outbox fails.
  void Start(SocketHandle socket, std::function<void()> onFailure);

  // Frames the text as a line (CR LF, cut to 255) and queues it. False when
  // the line was not queued: sealed, failed, or the limit would be passed.
  bool Queue(std::string_view text);
  // No more lines are taken after this.
  void Seal();
  // Seals, lets the writer send what is queued within maxWait, and joins it.
  void Finish(std::chrono::milliseconds maxWait);

  bool Failed() const;
  size_t PendingBytes() const;

private:
  void WriterThread(std::stop_token stop, SocketHandle socket);
  bool SendBlock(const std::string& block, SocketHandle socket);
  void Fail();

  const size_t limit_;
  const std::chrono::milliseconds stall_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::string pending_;
  bool sealed_ = false;
  bool failed_ = false;
  bool broken_ = false;  // the connection is gone; lines go nowhere
  std::chrono::steady_clock::time_point flushDeadline_ = std::chrono::steady_clock::time_point::max();
  std::function<void()> onFailure_;
  std::jthread writer_;
};

}  // namespace quorvil::server
