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
  bool schedule = false;
  {
    std::scoped_lock lock(state_->Mutex);
    assert(!state_->Started && !state_->Detached && "an outbox is started once, before it finishes");
    state_->Writer = &writer;
    state_->Socket = socket;
    state_->OnFailure = std::move(onFailure);
    state_->Started = true;
    schedule = !state_->Pending.empty() && !state_->Failed;
    state_->Scheduled = schedule;
  }
  if (schedule) writer.Schedule(state_);
}

bool Outbox::Queue(std::string_view text) {
  OutboxState& s = *state_;
  enum class Outcome { Queued, Schedule, Overflow } outcome = Outcome::Queued;
  std::function<void()> onFailure;
  OutboxWriter* writer = nullptr;
  {
    std::scoped_lock lock(s.Mutex);
    if (s.Sealed || s.Failed || s.Broken) return false;
    if (s.Pending.size() + FramedLength(text) > s.Limit) {
      onFailure = s.FailLocked();
      outcome = Outcome::Overflow;
    } else {
      AppendFramedLine(s.Pending, text);
      if (s.Started && !s.Scheduled && !s.Blocked) {
        s.Scheduled = true;
        writer = s.Writer;
        outcome = Outcome::Schedule;
      }
    }
  }
  switch (outcome) {
    case Outcome::Overflow:
      if (onFailure) onFailure();
      return false;
    case Outcome::Schedule:
      writer->Schedule(state_);
      return true;
    case Outcome::Queued:
      break;
  }
  return true;
}

void Outbox::Seal() {
  std::scoped_lock lock(state_->Mutex);
  state_->Sealed = true;
}

void Outbox::Finish(std::chrono::milliseconds maxWait) {
  OutboxState& s = *state_;
  bool started = false;
  OutboxWriter* writer = nullptr;
  {
    std::unique_lock lock(s.Mutex);
    s.Sealed = true;
    if (s.Detached) return;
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
    {
      std::scoped_lock lock(s.Mutex);
      s.Detached = true;
      if (started && !s.Failed && !s.Broken && (s.Sent < s.Block.size() || !s.Pending.empty())) {
        // Out of time: one last try with what the socket takes at once.
        std::string rest = s.Block.substr(s.Sent) + s.Pending;
        ssize_t sent = ::send(s.Socket, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 || static_cast<size_t>(sent) < rest.size()) failure = s.FailLocked();
        s.Pending.clear();
        s.InFlight = 0;
      }
    }
    s.Block.clear();
    s.Sent = 0;
    if (started) writer->Forget(state_);
  }
  if (failure) failure();
}

bool Outbox::Failed() const {
  std::scoped_lock lock(state_->Mutex);
  return state_->Failed;
}

size_t Outbox::PendingBytes() const {
  std::scoped_lock lock(state_->Mutex);
  return state_->Pending.size();
}

}  // namespace quorvil::server
