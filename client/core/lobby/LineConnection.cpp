#include "client/core/lobby/LineConnection.h"

#include "common/LineTransport.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace quorvil {
namespace {

// Read per call from a lobby connection, and calls per event: what waits in
// the socket is read at once, so that its lines are handled (and shown)
// together, up to a bound that leaves the loop to its other work.
constexpr size_t kReadBlock = 16 * 1024;
constexpr int kBlocksPerEvent = 4;
// Looked at per peek of a connection that reads no byte past a line's end:
// a whole line and its end, with room.
constexpr size_t kPeekBlock = 2 * kMaxLineLength;
// Lines taken per event in that mode, so one talkative peer cannot hold up the others.
constexpr int kLinesPerEvent = 16;
// Queued for a peer beyond what its socket takes: reading waits until it has gone out.
constexpr size_t kReadPauseQueued = LineConnection::kMaxQueued / 2;

bool SetBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

struct LineConnection::State {
  enum class Phase {
    Unconnected,  // made, or after a failed connect: may connect
    Connecting,
    Open,         // connected: sends, and reads once started
    Closing,      // Close: sends what is queued, shuts our side, drops what comes
    Ended,        // the socket is closed
    Released,     // the socket belongs to a game
  };

  State(EventLoop& eventLoop, Socket owned, Reading how, bool connected)
      : loop(eventLoop), socket(std::move(owned)), reading(how), phase(connected ? Phase::Open : Phase::Unconnected) {}

  EventLoop& loop;
  Socket socket;
  const Reading reading;
  Phase phase;
  std::weak_ptr<LineConnection> self;

  uint32_t watching = 0;  // what the loop watches the socket for
  bool watched = false;
  bool started = false;
  LineAssembler assembler;
  std::string outbox;      // framed lines; the first `sent` bytes are out
  size_t sent = 0;
  bool broken = false;     // Open: a send failed; nothing more goes out
  bool shutDown = false;   // Closing: our side is shut
  bool peerClosed = false; // Closing: the peer's side is shut

  LineHandler onLine;
  EndHandler onEnd;
  PartialHandler onPartial;
  ConnectHandler onConnected;
  // What the owner is still to be told, when it is told from the loop later.
  std::optional<bool> connectResult;
  std::optional<End> endResult;

  EventLoop::TimerId connectTimer = EventLoop::kNoTimer;
  EventLoop::TimerId lingerTimer = EventLoop::kNoTimer;
  EventLoop::StopTaskId atStop = 0;
};

std::shared_ptr<LineConnection> LineConnection::Create(EventLoop& loop, Reading reading) {
  Socket socket = Socket::CreateTcp();
  if (!socket.IsOpen()) return nullptr;
  return Adopt(loop, std::move(socket), reading, false);
}

std::shared_ptr<LineConnection> LineConnection::Adopt(EventLoop& loop, Socket socket, Reading reading) {
  if (!socket.IsOpen()) return nullptr;
  return Adopt(loop, std::move(socket), reading, true);
}

std::shared_ptr<LineConnection> LineConnection::Adopt(EventLoop& loop, Socket socket, Reading reading,
                                                       bool connected) {
  if (!SetBlocking(socket.Handle(), false)) return nullptr;
  // Lines go out as they are made; Nagle's wait for an acknowledgement would
  // only hold a lone line back.
  int noDelay = 1;
  ::setsockopt(socket.Handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  std::shared_ptr<LineConnection> connection(new LineConnection(loop, std::move(socket), reading, connected));
  State& state = *connection->state_;
  state.self = connection;
  state.atStop = loop.AtStop([weak = state.self] {
    if (auto self = weak.lock()) self->OnLoopStop();
  });
  return connection;
}

LineConnection::LineConnection(EventLoop& loop, Socket socket, Reading reading, bool connected)
    : state_(std::make_unique<State>(loop, std::move(socket), reading, connected)) {}

LineConnection::~LineConnection() {
  State& state = *state_;
  if (state.watched) state.loop.Unwatch(state.socket.Handle());
  state.loop.CancelTimer(state.connectTimer);
  state.loop.CancelTimer(state.lingerTimer);
  state.loop.CancelAtStop(state.atStop);
}

bool LineConnection::IsConnected() const { return state_->phase == State::Phase::Open && !state_->broken; }

bool LineConnection::HasInputWaiting() const {
  const State& state = *state_;
  int waiting = 0;
  return state.phase == State::Phase::Open && (state.watching & EventLoop::kReadable) &&
         ::ioctl(state.socket.Handle(), FIONREAD, &waiting) == 0 && waiting > 0;
}

void LineConnection::Connect(const sockaddr_in& address, std::chrono::milliseconds limit, ConnectHandler done) {
  State& state = *state_;
  if (state.phase != State::Phase::Unconnected) {
    state.loop.Post([done = std::move(done)] { done(false); });
    return;
  }
  state.onConnected = std::move(done);
  if (::connect(state.socket.Handle(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    state.phase = State::Phase::Open;
    ConnectEnded(true, Tell::Later);
    return;
  }
  if (errno != EINPROGRESS && errno != EINTR) {
    ConnectEnded(false, Tell::Later);
    return;
  }
  state.phase = State::Phase::Connecting;
  state.connectTimer = state.loop.StartTimer(limit, [weak = state.self] {
    if (auto self = weak.lock()) {
      self->state_->connectTimer = EventLoop::kNoTimer;
      self->ConnectEnded(false, Tell::Now);
    }
  });
  UpdateWatch();
}

void LineConnection::ConnectEnded(bool connected, Tell when) {
  State& state = *state_;
  state.loop.CancelTimer(state.connectTimer);
  state.connectTimer = EventLoop::kNoTimer;
  if (state.phase == State::Phase::Connecting) {
    if (connected) {
      state.phase = State::Phase::Open;
    } else {
      // A TCP socket "connected" to no address family drops its attempt and
      // may connect again.
      sockaddr none{};
      none.sa_family = AF_UNSPEC;
      ::connect(state.socket.Handle(), &none, sizeof none);
      state.phase = State::Phase::Unconnected;
    }
  }
  UpdateWatch();
  state.connectResult = connected;
  TellOwner(when);
}

void LineConnection::Start(LineHandler onLine, EndHandler onEnd, PartialHandler onPartial) {
  State& state = *state_;
  DropHandlers();  // handlers of an earlier Start may be running now
  state.onLine = std::move(onLine);
  state.onEnd = std::move(onEnd);
  state.onPartial = std::move(onPartial);
  state.started = true;
  UpdateWatch();
  if (state.endResult) TellOwner(Tell::Later);  // it ended before it was started
}

bool LineConnection::Send(std::string_view text) {
  State& state = *state_;
  if (!IsConnected()) return false;
  if (state.outbox.size() - state.sent + FramedLength(text) > kMaxQueued) return false;
  AppendFramedLine(state.outbox, text);
  // With lines waiting for room, this one waits behind them.
  if (!(state.watching & EventLoop::kWritable) && !Flush()) {
    SendFailed(Tell::Later);
    return false;
  }
  UpdateWatch();
  return true;
}

bool LineConnection::Flush() {
  State& state = *state_;
  while (state.sent < state.outbox.size()) {
    const ssize_t sent = ::send(state.socket.Handle(), state.outbox.data() + state.sent,
                                state.outbox.size() - state.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      state.sent += static_cast<size_t>(sent);
    } else if (sent < 0 && WouldBlock()) {
      break;
    } else {
      return false;
    }
  }
  if (state.sent == state.outbox.size()) {
    state.outbox.clear();
    state.sent = 0;
  } else if (state.sent > state.outbox.size() / 2) {
    state.outbox.erase(0, state.sent);  // each byte moves at most once
    state.sent = 0;
  }
  return true;
}

void LineConnection::Close(std::chrono::milliseconds linger) {
  State& state = *state_;
  switch (state.phase) {
    case State::Phase::Unconnected:
    case State::Phase::Connecting:
      if (state.phase == State::Phase::Connecting) ConnectEnded(false, Tell::Later);
      EndNow(End::ClosedByUs, Tell::Later);
      return;
    case State::Phase::Open:
      break;
    case State::Phase::Closing:
    case State::Phase::Ended:
    case State::Phase::Released:
      return;
  }
  state.phase = State::Phase::Closing;
  // The timer holds the connection, so the close runs to its end even when
  // the owner lets go of it now.
  state.lingerTimer = state.loop.StartTimer(linger, [self = shared_from_this()] {
    self->state_->lingerTimer = EventLoop::kNoTimer;
    self->EndNow(End::ClosedByUs, Tell::Now);
  });
  ContinueClosing();
}

void LineConnection::ContinueClosing() {
  State& state = *state_;
  if (!state.shutDown && state.outbox.empty()) {
    // Closing a socket with unread bytes resets the connection, and the reset
    // can throw away what the peer has not read yet: so our side is shut
    // first, and the socket is closed once the peer has shut its side too.
    state.shutDown = true;
    if (::shutdown(state.socket.Handle(), SHUT_WR) != 0) state.peerClosed = true;
  }
  if (state.shutDown && state.peerClosed) {
    EndNow(End::ClosedByUs, Tell::Later);
    return;
  }
  UpdateWatch();
}

Socket LineConnection::Release() {
  State& state = *state_;
  if (!IsConnected()) return Socket();
  if (!Flush()) {
    SendFailed(Tell::Later);
    return Socket();
  }
  if (!state.outbox.empty()) return Socket();
  StopWatching();
  state.loop.CancelAtStop(state.atStop);
  state.atStop = 0;
  state.phase = State::Phase::Released;
  DropHandlers();
  Socket socket = std::move(state.socket);
  // Game modules expect a blocking socket, as every socket they met before.
  SetBlocking(socket.Handle(), true);
  return socket;
}

void LineConnection::OnEvents(uint32_t events) {
  State& state = *state_;
  switch (state.phase) {
    case State::Phase::Connecting: {
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(state.socket.Handle(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      ConnectEnded(error == 0, Tell::Now);
      return;
    }
    case State::Phase::Open:
      if (events & EventLoop::kWritable) {
        if (!Flush()) {
          SendFailed(Tell::Now);
          return;
        }
        UpdateWatch();
      }
      if ((events & EventLoop::kReadable) && state.started) Read();
      return;
    case State::Phase::Closing:
      if ((events & EventLoop::kWritable) && !Flush()) {
        // The peer is gone: nothing more can arrive, and nothing more comes.
        state.outbox.clear();
        state.sent = 0;
        state.peerClosed = true;
      }
      if (events & EventLoop::kReadable) DropIncoming();
      if (state.phase == State::Phase::Closing) ContinueClosing();
      return;
    case State::Phase::Unconnected:
    case State::Phase::Ended:
    case State::Phase::Released:
      return;
  }
}

void LineConnection::Read() {
  State& state = *state_;
  if (state.reading == Reading::NeverPastLineEnd) {
    for (int line = 0; line < kLinesPerEvent && state.phase == State::Phase::Open; ++line) {
      if (!ReadOneLine()) return;
    }
    return;
  }
  for (int block = 0; block < kBlocksPerEvent && ReadBlock(); ++block) {
  }
}

bool LineConnection::ReadBlock() {
  State& state = *state_;
  char block[kReadBlock];
  const ssize_t received = ::recv(state.socket.Handle(), block, sizeof block, MSG_DONTWAIT);
  if (received == 0 && !state.assembler.Partial().empty()) {
    // What the peer's close cut short is its last line.
    state.onLine(state.assembler.TakePartial());
    if (state.phase != State::Phase::Open) return false;
  }
  if (received <= 0) {
    ReadEnded(received);
    return false;
  }
  state.assembler.FeedBlock(block, static_cast<size_t>(received), [&](std::string line) {
    // A line handler that closed, released or ended the connection hears no more.
    if (state.phase == State::Phase::Open) state.onLine(std::move(line));
  });
  if (state.phase == State::Phase::Open && state.onPartial && !state.assembler.Partial().empty()) state.onPartial();
  // A full block: more may be waiting, unless the lines' answers wait for the peer.
  return received == static_cast<ssize_t>(sizeof block) && state.phase == State::Phase::Open &&
         (state.watching & EventLoop::kReadable);
}

bool LineConnection::ReadOneLine() {
  State& state = *state_;
  char block[kPeekBlock];
  const ssize_t peeked = ::recv(state.socket.Handle(), block, sizeof block, MSG_PEEK | MSG_DONTWAIT);
  if (peeked <= 0) {
    ReadEnded(peeked);
    return false;
  }
  // Up to the first line end and no further; what comes before it belongs to
  // the line, however long.
  std::string line;
  size_t take = 0;
  bool complete = false;
  while (take < static_cast<size_t>(peeked) && !complete) complete = state.assembler.Feed(block[take++], line);
  char taken[kPeekBlock];
  const ssize_t received = ::recv(state.socket.Handle(), taken, take, MSG_DONTWAIT);
  if (received != static_cast<ssize_t>(take)) {
    // Nobody else reads this socket: what was peeked is there.
    EndNow(End::Failed, Tell::Now);
    return false;
  }
  if (!complete) {
    if (take > 0 && state.onPartial) state.onPartial();
    return false;
  }
  state.onLine(std::move(line));
  return true;
}

void LineConnection::SendFailed(Tell when) {
  State& state = *state_;
  // Nothing more goes out; but what the peer sent before its end is still
  // read, up to the end that the read then finds.
  state.broken = true;
  state.outbox.clear();
  state.sent = 0;
  if (state.started) {
    UpdateWatch();
  } else {
    EndNow(End::Failed, when);
  }
}

void LineConnection::ReadEnded(ssize_t received) {
  if (received < 0 && WouldBlock()) return;
  // After a failed send the reset has been reported to the send already.
  EndNow(received == 0 && !state_->broken ? End::Closed : End::Failed, Tell::Now);
}

void LineConnection::DropIncoming() {
  State& state = *state_;
  char block[kReadBlock];
  const ssize_t received = ::recv(state.socket.Handle(), block, sizeof block, MSG_DONTWAIT);
  if (received == 0 || (received < 0 && !WouldBlock())) state.peerClosed = true;
}

void LineConnection::EndNow(End why, Tell when) {
  State& state = *state_;
  if (state.phase == State::Phase::Ended || state.phase == State::Phase::Released) return;
  StopWatching();
  state.loop.CancelTimer(state.connectTimer);
  state.loop.CancelTimer(state.lingerTimer);
  state.connectTimer = EventLoop::kNoTimer;
  state.lingerTimer = EventLoop::kNoTimer;
  state.phase = State::Phase::Ended;
  state.socket.Close();
  state.outbox.clear();
  state.sent = 0;
  state.endResult = why;
  TellOwner(when);
}

void LineConnection::TellOwner(Tell when) {
  State& state = *state_;
  if (when == Tell::Later) {
    state.loop.Post([weak = state.self] {
      if (auto self = weak.lock()) self->TellOwner(Tell::Now);
    });
    return;
  }
  // Each handler is taken out before it runs: it may end, close or let go of
  // the connection, and it is told once.
  std::shared_ptr<LineConnection> keep = state.self.lock();
  if (state.connectResult && state.onConnected) {
    ConnectHandler done = std::move(state.onConnected);
    state.onConnected = nullptr;
    const bool connected = *state.connectResult;
    state.connectResult.reset();
    done(connected);
  }
  if (state.endResult && state.started && state.onEnd) {
    EndHandler onEnd = std::move(state.onEnd);
    state.onEnd = nullptr;
    const End why = *state.endResult;
    DropHandlers();
    onEnd(why);
  }
}

void LineConnection::OnLoopStop() {
  State& state = *state_;
  state.atStop = 0;
  if (state.phase == State::Phase::Connecting) ConnectEnded(false, Tell::Now);
  EndNow(End::ClosedByUs, Tell::Now);
  TellOwner(Tell::Now);  // also what was left to be told later
}

void LineConnection::DropHandlers() {
  State& state = *state_;
  if (!state.onLine && !state.onEnd && !state.onPartial) return;
  // Not here: this may run inside one of them. The loop destroys them after
  // the round (or with what it holds at its end).
  state.loop.Post([onLine = std::move(state.onLine), onEnd = std::move(state.onEnd),
                   onPartial = std::move(state.onPartial)] {});
  state.onLine = nullptr;
  state.onEnd = nullptr;
  state.onPartial = nullptr;
}

void LineConnection::UpdateWatch() {
  State& state = *state_;
  uint32_t wanted = 0;
  switch (state.phase) {
    case State::Phase::Connecting:
      wanted = EventLoop::kWritable;
      break;
    case State::Phase::Open: {
      // A peer that does not take our lines is not read either, as a
      // blocking sender would not: what we would answer could not go out.
      const bool reading = state.started && state.outbox.size() - state.sent < kReadPauseQueued;
      wanted = (reading ? EventLoop::kReadable : 0) | (state.outbox.empty() ? 0 : EventLoop::kWritable);
      break;
    }
    case State::Phase::Closing:
      wanted = (state.peerClosed ? 0 : EventLoop::kReadable) | (state.outbox.empty() ? 0 : EventLoop::kWritable);
      break;
    case State::Phase::Unconnected:
    case State::Phase::Ended:
    case State::Phase::Released:
      break;
  }
  if (wanted == 0) {
    StopWatching();
    return;
  }
  if (state.watched) {
    if (wanted != state.watching && state.loop.Modify(state.socket.Handle(), wanted)) state.watching = wanted;
    return;
  }
  state.watched = state.loop.Watch(state.socket.Handle(), wanted, [weak = state.self](uint32_t events) {
    if (auto self = weak.lock()) self->OnEvents(events);
  });
  state.watching = state.watched ? wanted : 0;
  if (!state.watched) EndNow(End::Failed, Tell::Later);
}

void LineConnection::StopWatching() {
  State& state = *state_;
  if (state.watched) state.loop.Unwatch(state.socket.Handle());
  state.watched = false;
  state.watching = 0;
}

}  // namespace quorvil
