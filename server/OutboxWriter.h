#pragma once
// The thread that writes outboxes to their sockets. An outbox with new lines
// is put on the ready list; the writer sends each one's queued bytes in one
// call, waits in epoll for sockets that are full, and fails an outbox whose
// socket takes no bytes for its stall time or misses its flush deadline.
//
// One writer serves every outbox started with it (the server makes one for
// its whole run; a test makes its own). Its thread runs from construction to
// destruction, and every outbox started with it must have finished before it
// is destroyed. Any thread may call it.

#include "common/Socket.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quorvil::server {

class OutboxWriter;

// One outbox as the queuing threads and the writer share it.
struct OutboxState {
  OutboxState(size_t limit, std::chrono::milliseconds stall) : Limit(limit), Stall(stall) {}
  const size_t Limit;
  const std::chrono::milliseconds Stall;

  // Guarded by Mutex, the outbox lock (after SendMutex in the server's lock
  // order, ClientRegistry.h). Socket and Writer are set once, by Start,
  // before the writer is handed the outbox.
  std::mutex Mutex;
  std::condition_variable Drained;  // Pending and InFlight emptied, or the outbox ended
  std::string Pending;              // queued, not yet taken by the writer
  size_t InFlight = 0;              // taken by the writer, not yet sent
  bool Started = false;
  bool Scheduled = false;  // on the ready list, or being written
  bool Blocked = false;    // waiting for room in the socket
  bool Sealed = false;
  bool Failed = false;
  bool Broken = false;     // the connection is gone; lines go nowhere
  bool Detached = false;   // Finish has taken the socket back
  std::chrono::steady_clock::time_point LastProgress;
  std::chrono::steady_clock::time_point FlushDeadline = std::chrono::steady_clock::time_point::max();
  std::function<void()> OnFailure;
  SocketHandle Socket = kNoSocket;
  OutboxWriter* Writer = nullptr;  // set by Start

  // The send lock: held by the writer for every touch of the socket; Finish
  // takes it to fence the writer off. Taken before Mutex and the writer's
  // lock. Guards Block, Sent and Registered.
  std::mutex SendMutex;
  std::string Block;  // being sent
  size_t Sent = 0;
  bool Registered = false;  // in the writer's epoll set

  // Marks the outbox failed; the caller runs the callback it returns, with no lock held.
  std::function<void()> FailLocked();
};

class OutboxWriter {
public:
  // Starts the thread; throws std::system_error when it cannot.
  OutboxWriter();
  // Stops and joins the thread; lines still queued are not sent.
  ~OutboxWriter();
  OutboxWriter(const OutboxWriter&) = delete;
  OutboxWriter& operator=(const OutboxWriter&) = delete;

  // Start: the outbox is handed to this writer until Forget.
  void Attach();
  // The outbox has lines and is not on the list yet.
  void Schedule(std::shared_ptr<OutboxState> state);
  // Finish: the writer forgets the outbox for good. Call with the state
  // detached and its SendMutex held.
  void Forget(const std::shared_ptr<OutboxState>& state);

private:
  void Run();
  void Write(const std::shared_ptr<OutboxState>& state);
  void CheckBlocked();
  void Arm(OutboxState& state);
  void Unwatch(const std::shared_ptr<OutboxState>& state);

  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace quorvil::server
