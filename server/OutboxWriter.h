#pragma once
// A thread that writes outboxes to their sockets. An outbox with new lines is
// put on the ready list; the writer takes the queued bytes of every ready
// outbox in one hold of its lock, sends each one's bytes in one call with no
// lock but that outbox's send lock, waits in epoll for sockets that are full,
// and fails an outbox whose socket takes no bytes for its stall time or
// misses its flush deadline.
//
// The writer's lock is also the lock of every outbox started with it (see
// OutboxState). Its feed carries broadcast lines: a broadcast puts its line
// on the feed once, in one short hold, for every member outbox of this
// writer, and the writer copies it into each member's queue later, in order.
// Everything that looks at or adds to a member's queue catches up with the
// feed first, so nobody can tell the line from one queued at once.
//
// The server runs several writers (OutboxWriterPool); a test may make its
// own. The thread runs from construction to destruction, and every outbox
// started with a writer must have finished before it is destroyed. Any
// thread may call it.

#include "common/Socket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvil::server {

class OutboxWriter;

// One outbox as the queuing threads and its writer share it.
struct OutboxState {
  OutboxState(size_t limit, std::chrono::milliseconds stall) : Limit(limit), Stall(stall) {}
  const size_t Limit;
  const std::chrono::milliseconds Stall;

  // The outbox lock guards the fields from Drained to Writer. Until Start it
  // is the outbox's own OwnMutex; from Start to Finish it is the writer's
  // lock, shared by every outbox of that writer; Finish gives the outbox its
  // own back. Take it with Lock(), which follows such a change. Only Start
  // and Finish change it, each holding the lock it replaces (and Start the
  // new one as well). After SendMutex in the server's lock order
  // (ClientRegistry.h); nothing is taken under it.
  std::mutex OwnMutex;
  std::atomic<std::mutex*> LockPointer{&OwnMutex};
  std::unique_lock<std::mutex> Lock();

  std::condition_variable Drained;  // Pending and InFlight emptied, or the outbox ended
  std::string Pending;              // queued, not yet taken by the writer
  size_t InFlight = 0;              // taken by the writer, not yet sent
  bool Started = false;
  bool Scheduled = false;  // on the ready list, or being written
  bool Blocked = false;    // waiting for room in the socket
  bool Sealed = false;
  bool Failed = false;
  bool Broken = false;     // the connection is gone; lines go nowhere
  // Finish has taken the socket back. Written with SendMutex and the outbox
  // lock held, so either one is enough to read it.
  bool Detached = false;
  std::chrono::steady_clock::time_point LastProgress;
  std::chrono::steady_clock::time_point FlushDeadline = std::chrono::steady_clock::time_point::max();
  std::function<void()> OnFailure;
  SocketHandle Socket = kNoSocket;  // set by Start
  OutboxWriter* Writer = nullptr;   // set by Start

  // The send lock: held by the writer for every touch of the socket; Finish
  // takes it to fence the writer off. Taken before the outbox lock. Guards
  // Registered. Block and Sent belong to the writer thread while the outbox
  // is attached (it touches them under this lock or the outbox lock); any
  // other thread touches them with both held.
  std::mutex SendMutex;
  std::string Block;  // being sent
  size_t Sent = 0;
  bool Registered = false;  // in the writer's epoll set

  size_t MemberIndex = kNotMember;  // in the writer's members; guarded by the outbox lock
  static constexpr size_t kNotMember = static_cast<size_t>(-1);

  // Marks the outbox failed; the caller holds the outbox lock and runs the
  // callback it returns with no lock held.
  std::function<void()> FailLocked();

  enum class Framing { Frame, AsIs };
  // Adds the bytes (a line to frame, or lines framed already) to Pending,
  // unless sealed, failed or gone; past the limit the outbox fails instead
  // and onFailure is set. Schedules a started outbox; wake is set when its
  // writer must be woken. The caller holds the outbox lock and has caught up
  // with the writer's feed.
  static bool AppendLocked(const std::shared_ptr<OutboxState>& state, std::string_view bytes, Framing framing,
                           std::function<void()>& onFailure, bool& wake);
};

class OutboxWriter {
public:
  // Starts the thread; throws std::system_error when it cannot.
  OutboxWriter();
  // Stops and joins the thread; lines still queued are not sent.
  ~OutboxWriter();
  OutboxWriter(const OutboxWriter&) = delete;
  OutboxWriter& operator=(const OutboxWriter&) = delete;

  // The writer's lock: the outbox lock of every outbox started with it.
  std::mutex& Mutex();
  // Start: the outbox is handed to this writer until Forget.
  void Attach();
  // Outboxes started with this writer and not yet finished.
  size_t AttachedCount() const;
  // The outbox has lines and is not on the list yet. The caller holds
  // Mutex(); when this returns true it calls Wake once it has let go.
  bool ScheduleLocked(std::shared_ptr<OutboxState> state);
  void Wake();
  // Finish: the writer forgets the outbox for good (and it stops being a
  // member). Call with the state's SendMutex and Mutex() held, the state
  // already detached.
  void ForgetLocked(const std::shared_ptr<OutboxState>& state);

  // The feed. A member, started with this writer, gets every line fed from
  // now until it leaves or finishes; these two need Mutex() held.
  void AddMemberLocked(const std::shared_ptr<OutboxState>& state);
  void RemoveMemberLocked(OutboxState& state);
  // Puts framed lines on the feed for every member but except (may be null),
  // and wakes the writer if it sleeps. Takes only the feed's own lock, held
  // for nothing but the append, never Mutex(). The caller orders the lines
  // (the registry lock).
  void Feed(std::string_view framed, const OutboxState* except);
  // Copies what the feed holds into the members' queues; needs Mutex() held.
  // Failures found here are left to the writer thread, woken for them.
  void CatchUpLocked();

private:
  void Run();
  void RunFailures();
  void WriteBatch();
  void CheckBlocked();
  void Arm(OutboxState& state);
  void UnwatchLocked(const std::shared_ptr<OutboxState>& state);

  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace quorvil::server
