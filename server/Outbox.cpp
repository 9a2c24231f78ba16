#include "server/Outbox.h"

#include "common/LineTransport.h"
#include "server/OutboxWriter.h"

#include <algorithm>
#include <cassert>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace quorvil::server {

Outbox::Outbox(size_t limit, std::chrono::milliseconds stall) : state_(std::make_shared<OutboxState>(limit, stall)) {}

void Outbox::Start(OutboxWriter& writer, SocketHandle socket, std::function<void()> onFailure) {
  // The writer gathers lines into one send by itself; Nagle's wait for an
  // acknowledgement would only hold a lone line back (up to 40 ms on loopback).
  int noDelay = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  writer.Attach();
  bool wake = false;
  {
    // From here on the writer's lock guards the outbox: both are held while it changes hands.
    std::scoped_lock lock(state_->OwnMutex, writer.Mutex());
    assert(!state_->Started && !state_->Detached && "an outbox is started once, before it finishes");
    state_->Writer = &writer;
    state_->Socket = socket;
    state_->OnFailure = std::move(onFailure);
    state_->Started = true;
    state_->LockPointer.store(&writer.Mutex(), std::memory_order_release);
    if (!state_->Pending.empty() && !state_->Failed) {
      state_->Scheduled = true;
      wake = writer.ScheduleLocked(state_);
    }
  }
  if (wake) writer.Wake();
}

namespace {

// The outbox's writer, when the outbox is with one; the caller holds the outbox lock.
OutboxWriter* ServingWriter(const OutboxState& s) { return s.Started && !s.Detached ? s.Writer : nullptr; }

}  // namespace

bool Outbox::QueueBytes(std::string_view bytes, bool framed) {
  std::function<void()> onFailure;
  bool wake = false;
  bool queued = false;
  OutboxWriter* writer = nullptr;
  {
    auto lock = state_->Lock();
    writer = ServingWriter(*state_);
    // Broadcast lines fed before this one go first.
    if (writer) writer->CatchUpLocked();
    queued = OutboxState::AppendLocked(state_, bytes, framed ? OutboxState::Framing::AsIs : OutboxState::Framing::Frame,
                                       onFailure, wake);
  }
  if (wake) writer->Wake();
  if (onFailure) onFailure();
  return queued;
}

bool Outbox::Queue(std::string_view text) { return QueueBytes(text, false); }

bool Outbox::QueueFramed(std::string_view framedLines) { return QueueBytes(framedLines, true); }

void Outbox::Seal() {
  auto lock = state_->Lock();
  if (OutboxWriter* writer = ServingWriter(*state_)) writer->CatchUpLocked();
  state_->Sealed = true;
}

void Outbox::Finish(std::chrono::milliseconds maxWait) {
  OutboxState& s = *state_;
  bool started = false;
  OutboxWriter* writer = nullptr;
  {
    auto lock = s.Lock();
    if (s.Detached) {
      s.Sealed = true;
      return;
    }
    // What was fed before the end is the outbox's to send.
    if (OutboxWriter* serving = ServingWriter(s)) serving->CatchUpLocked();
    s.Sealed = true;
    started = s.Started;
    writer = s.Writer;
    s.FlushDeadline = std::min(s.FlushDeadline, std::chrono::steady_clock::now() + maxWait);
    if (started) {
      s.Drained.wait_until(lock, s.FlushDeadline, [&] {
        return (s.Pending.empty() && s.InFlight == 0 && !s.Scheduled && !s.Blocked) || s.Failed || s.Broken;
      });
    }
  }
  std::function<void()> failure;
  {
    std::scoped_lock sendLock(s.SendMutex);
    auto lock = s.Lock();
    s.Detached = true;
    if (started && !s.Failed && !s.Broken && (s.Sent < s.Block.size() || !s.Pending.empty())) {
      // Out of time: one last try with what the socket takes at once.
      std::string rest = s.Block.substr(s.Sent) + s.Pending;
      ssize_t sent = ::send(s.Socket, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 || static_cast<size_t>(sent) < rest.size()) failure = s.FailLocked();
      s.Pending.clear();
      s.InFlight = 0;
    }
    s.Block.clear();
    s.Sent = 0;
    if (started) {
      writer->ForgetLocked(state_);
      // The outbox's own lock again, so that it needs nothing of the writer
      // from now on. Last, so that whoever takes it sees every change above.
      s.LockPointer.store(&s.OwnMutex, std::memory_order_release);
    }
  }
  if (failure) failure();
}

bool Outbox::Failed() const {
  auto lock = state_->Lock();
  return state_->Failed;
}

size_t Outbox::PendingBytes() const {
  auto lock = state_->Lock();
  if (OutboxWriter* writer = ServingWriter(*state_)) writer->CatchUpLocked();
  return state_->Pending.size();
}

}  // namespace quorvil::server
