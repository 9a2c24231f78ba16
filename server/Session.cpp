#include "server/Session.h"

#include "common/StringRoutines.h"
#include "server/ServerLog.h"
#include "server/SessionLoop.h"

#include <cerrno>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace quorvil::server {
namespace {

using Clock = std::chrono::steady_clock;

// An outbox that held this much once is worth a malloc_trim when it goes.
constexpr size_t kMuch = 64 * 1024;
// An outbox that holds this much is sent at once instead of at the end of the batch.
constexpr size_t kSendAtOnce = 4096;
// Bytes sent between two looks at what the kernel still holds for the peer;
// holding more than this unacknowledged, a peer is watched for a stall.
constexpr size_t kKernelCheckEvery = 64 * 1024;
// Reads a closing session makes of what its peer still sends, so that the
// close does not reset the connection over unread bytes and throw away the
// last lines on their way.
constexpr int kLastReads = 4;

size_t KernelQueued(int socket) {
  int queued = 0;
  return ::ioctl(socket, SIOCOUTQ, &queued) == 0 && queued > 0 ? static_cast<size_t>(queued) : 0;
}

}  // namespace

Session::Session(SessionLoop& loop, uint64_t key, int socket, const sockaddr_in& peer)
    : loop_(loop), key_(key), socket_(socket), outbox_(loop.Settings().OutboxLimit) {
  slot_ = std::make_shared<ClientSlot>();
  slot_->Socket = socket;
  slot_->PeerAddress = peer;
  slot_->Out = OutboxHandle(&loop, key);
}

Session::~Session() {
  EventLoop& events = loop_.Loop();
  events.CancelTimer(keepAlive_);
  events.CancelTimer(stall_);
  events.CancelTimer(flushDeadline_);
  if (socket_.IsOpen()) events.Unwatch(socket_.Get());
}

bool Session::Begin() {
  const int fd = socket_.Get();
  // The loop gathers lines into one send by itself; Nagle's wait for an
  // acknowledgement would only hold a lone line back (up to 40 ms on loopback).
  int noDelay = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  if (!loop_.Loop().Watch(fd, EventLoop::kReadable, [this](uint32_t events) { OnEvents(events); })) {
    Close();
    return false;
  }
  outbox_.Append(FrameLine(lobby::kGreeting));  // first, ahead of every delivery
  lastLine_ = Clock::now();
  keepAlive_ = loop_.Loop().StartTimer(loop_.Settings().KeepAlive.Wait, [this] { OnKeepAliveTimer(); });

  {
    ClientRegistry& registry = loop_.Registry();
    MutexLock lock(registry.Mutex());
    // One hold, so that no client takes the default name before the slot is listed.
    slot_->Name = registry.MakeDefaultName();
    registry.AddClient(slot_);
    joinedAt_ = registry.BroadcastSequence();
    slot_->Out.Queue(lobby::YourIdLine(slot_->Id));
    registry.BroadcastExcept(*slot_, lobby::AddUserLine(slot_->Id));
    registry.BroadcastClientInfo(*slot_);
    slot_->Out.Queue(lobby::kReady);
  }
  // Only once it is listed: a connection reset already ends here, and its end
  // takes it out of the list again.
  Send();
  return true;
}

void Session::OnEvents(uint32_t events) {
  if (state_ == State::Closed) return;
  if (events & EventLoop::kWritable) Send();
  if (state_ != State::Closed && (events & EventLoop::kReadable)) Read();
}

void Session::Read() {
  const int fd = socket_.Get();
  if (state_ != State::Open) {
    // Ending or closing: what still comes is not acted on.
    char* buffer = loop_.ReadBuffer();
    ssize_t received = ::recv(fd, buffer, SessionLoop::kReadBufferSize, 0);
    if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR)) {
      // Nothing more to read; only room in the socket matters now.
      loop_.Loop().Modify(fd, writable_ ? EventLoop::kWritable : 0);
    }
    return;
  }
  // One read per event, so one busy client cannot hold up the others.
  char* buffer = loop_.ReadBuffer();
  ssize_t received = ::recv(fd, buffer, SessionLoop::kReadBufferSize, 0);
  if (received < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    RequestEnd(EndReason::ConnectionLost);
    return;
  }
  if (received == 0) {
    // The client shut its sending side: it may still read its DISCONNECT.
    slot_->Out.Queue(lobby::kDisconnect);
    RequestEnd(EndReason::ConnectionLost);
    return;
  }
  ClientRegistry& registry = loop_.Registry();
  assembler_.FeedBlock(buffer, static_cast<size_t>(received), [&](std::string line) {
    if (state_ != State::Open) return;  // lines after DISCONNECT are not acted on
    lastLine_ = Clock::now();
    ActOnLine(registry, *slot_, client_, line);
    if (client_.LastLine == lobby::kDisconnect) {
      slot_->Out.Queue(lobby::kDisconnect);
      RequestEnd(EndReason::Disconnect);
    }
  });
}

void Session::RequestEnd(EndReason reason) {
  if (state_ != State::Open) return;
  state_ = State::Ending;
  // Through the inbox, behind every line this session's own handling queued.
  slot_->Out.End(reason);
  loop_.Loop().Modify(socket_.Get(), writable_ ? EventLoop::kWritable : 0);
}

void Session::OnKeepAliveTimer() {
  keepAlive_ = EventLoop::kNoTimer;
  if (state_ != State::Open) return;
  const auto wait = loop_.Settings().KeepAlive.Wait;
  const auto silent = Clock::now() - lastLine_;
  if (silent < wait) {
    // A line came meanwhile: the wait starts from it.
    keepAlive_ = loop_.Loop().StartTimer(std::chrono::ceil<std::chrono::milliseconds>(wait - silent),
                                         [this] { OnKeepAliveTimer(); });
    return;
  }
  ApplyKeepAlive(*slot_, client_, loop_.Settings().KeepAlive);
  if (client_.Dropped) {
    slot_->Out.Queue(lobby::kDisconnect);
    RequestEnd(EndReason::Disconnect);
    return;
  }
  lastLine_ = Clock::now();
  keepAlive_ = loop_.Loop().StartTimer(wait, [this] { OnKeepAliveTimer(); });
}

void Session::Append(std::string_view framed) {
  if (state_ == State::Open || state_ == State::Ending) Appended(outbox_.Append(framed));
}

void Session::Append(std::string&& framed) {
  if (state_ == State::Open || state_ == State::Ending) Appended(outbox_.Append(std::move(framed)));
}

void Session::Appended(bool taken) {
  if (!taken) {
    DebugLine("  - ", slot_->Name, " does not take its lines, forcing Disconnect...");
    End(EndReason::NotTakingLines);
    return;
  }
  heldMuch_ = heldMuch_ || outbox_.PendingBytes() >= kMuch;
  if (writable_) return;  // sent once the socket has room
  // A large block (every client's CLIENTINFO at once) goes out now: held to
  // the end of the batch, the blocks of a join storm added up to a third of
  // the server's peak memory.
  if (outbox_.PendingBytes() >= kSendAtOnce) {
    Send();
  } else if (!markedToSend_) {
    markedToSend_ = true;  // once per batch, however many lines it gets
    loop_.MarkToSend(*this);
  }
}

void Session::Send() {
  markedToSend_ = false;
  if (state_ == State::Closed || outbox_.Empty()) {
    if (state_ == State::Closing) Close();
    return;
  }
  const size_t sentBefore = outbox_.TotalSent();
  switch (outbox_.SendTo(socket_.Get())) {
    case Outbox::SendResult::Sent:
      if (CheckKernelQueue(outbox_.TotalSent() - sentBefore)) {
        loop_.Loop().CancelTimer(stall_);
        stall_ = EventLoop::kNoTimer;
      }
      if (writable_) {
        writable_ = false;
        loop_.Loop().Modify(socket_.Get(), state_ == State::Open ? EventLoop::kReadable : 0);
      }
      if (state_ == State::Closing) Close();
      break;
    case Outbox::SendResult::Full:
      OnFull();
      break;
    case Outbox::SendResult::Broken:
      if (state_ == State::Closing) {
        Close();
      } else {
        End(EndReason::ConnectionLost);
      }
      break;
  }
}

bool Session::CheckKernelQueue(size_t justSent) {
  // The kernel takes megabytes from a peer that only stopped reading before
  // a send would fail: every so many bytes, what it still holds
  // unacknowledged is counted against the bound and judged for a stall.
  sinceKernelCheck_ += justSent;
  if (sinceKernelCheck_ < kKernelCheckEvery) return stall_ == EventLoop::kNoTimer || kernelHeld_ < kKernelCheckEvery;
  sinceKernelCheck_ = 0;
  kernelHeld_ = KernelQueued(socket_.Get());
  outbox_.SetKernelQueued(kernelHeld_);
  if (kernelHeld_ < kKernelCheckEvery) return true;  // the peer keeps up
  if (stall_ == EventLoop::kNoTimer) {
    progressAtStall_ = Acknowledged();
    stall_ = loop_.Loop().StartTimer(loop_.Settings().Stall, [this] { OnStallTimer(); });
  }
  return false;
}

uint64_t Session::Acknowledged() const {
  const size_t queued = KernelQueued(socket_.Get());
  return outbox_.TotalSent() - std::min<size_t>(queued, outbox_.TotalSent());
}

void Session::OnFull() {
  // What the kernel holds counts against the bound as well: it grows its
  // send buffer to megabytes for a peer that only stopped reading.
  outbox_.SetKernelQueued(KernelQueued(socket_.Get()));
  if (!writable_) {
    writable_ = true;
    loop_.Loop().Modify(socket_.Get(),
                        state_ == State::Open ? EventLoop::kReadable | EventLoop::kWritable : EventLoop::kWritable);
  }
  if (stall_ == EventLoop::kNoTimer) {
    progressAtStall_ = Acknowledged();
    stall_ = loop_.Loop().StartTimer(loop_.Settings().Stall, [this] { OnStallTimer(); });
  }
}

void Session::OnStallTimer() {
  stall_ = EventLoop::kNoTimer;
  if (state_ == State::Closed) return;
  if (outbox_.Empty()) {
    kernelHeld_ = KernelQueued(socket_.Get());
    outbox_.SetKernelQueued(kernelHeld_);
    if (kernelHeld_ < kKernelCheckEvery) return;  // it has caught up
  }
  // Judged by what the peer acknowledged, not by what the kernel took.
  const uint64_t acknowledged = Acknowledged();
  if (acknowledged != progressAtStall_) {
    progressAtStall_ = acknowledged;
    stall_ = loop_.Loop().StartTimer(loop_.Settings().Stall, [this] { OnStallTimer(); });
    return;
  }
  if (state_ == State::Closing) {
    Close();
    return;
  }
  DebugLine("  - ", slot_->Name, " does not take its lines, forcing Disconnect...");
  End(EndReason::NotTakingLines);
}

void Session::End(EndReason reason) {
  if (state_ == State::Closing || state_ == State::Closed) return;
  state_ = State::Closing;
  if (reason != EndReason::Shutdown && DebugMessages) {
    DebugLine("Client Disconnected from ",
              lobby::FormatAddress(slot_->PeerAddress.sin_addr.s_addr, slot_->PeerAddress.sin_port), " (",
              slot_->Name, ")");
  }
  {
    ClientRegistry& registry = loop_.Registry();
    MutexLock lock(registry.Mutex());
    registry.RemoveClient(slot_);
  }
  loop_.Loop().CancelTimer(keepAlive_);
  keepAlive_ = EventLoop::kNoTimer;
  if (reason == EndReason::NotTakingLines || outbox_.Empty()) {
    Close();
    return;
  }
  const auto flush = reason == EndReason::Shutdown ? loop_.Settings().ShutdownFlush : loop_.Settings().DisconnectFlush;
  flushDeadline_ = loop_.Loop().StartTimer(flush, [this] {
    flushDeadline_ = EventLoop::kNoTimer;
    Close();
  });
  if (!writable_) Send();
}

void Session::Close() {
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  EventLoop& events = loop_.Loop();
  events.CancelTimer(keepAlive_);
  events.CancelTimer(stall_);
  events.CancelTimer(flushDeadline_);
  keepAlive_ = stall_ = flushDeadline_ = EventLoop::kNoTimer;
  const int fd = socket_.Get();
  events.Unwatch(fd);
  ::shutdown(fd, SHUT_WR);
  char* buffer = loop_.ReadBuffer();
  for (int i = 0; i < kLastReads && ::recv(fd, buffer, SessionLoop::kReadBufferSize, MSG_DONTWAIT) > 0; ++i) {
  }
  {
    ClientRegistry& registry = loop_.Registry();
    MutexLock lock(registry.Mutex());
    registry.RemoveClient(slot_);  // when it was never ended (a failed start)
    slot_->Socket = kNoSocket;
  }
  socket_ = OwnedDescriptor();
  loop_.Retire(key_);
}

}  // namespace quorvil::server
