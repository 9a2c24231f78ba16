/*
 * Carries framed lines over one TCP socket and lets other threads post lines without blocking.
 * Outgoing bytes pass through queued_ under mutex_; what the socket does not take at once is sent
 * later by Send or WaitReadable. Both sleep in PollOnce, without the lock, on the socket, a cancel
 * descriptor and an eventfd that Post signals. Lines are accepted after Connect or Adopt and until
 * Close.
 */
#include "client/core/lobby/Connection.h"

#include "common/LineTransport.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvil {
namespace {

using Clock = std::chrono::steady_clock;

void Signal(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
}

// One read resets the whole counter, so it covers however many signals came before it.
void Drain(int fd) {
  uint64_t value = 0;
  [[maybe_unused]] auto read = ::read(fd, &value, sizeof value);
}

}  // namespace

std::shared_ptr<Connection> Connection::Create() {
  Socket socket = Socket::CreateTcp();
  if (!socket.IsOpen()) return nullptr;
  return std::shared_ptr<Connection>(new Connection(std::move(socket), false));
}

std::shared_ptr<Connection> Connection::Adopt(Socket socket) {
  if (!socket.IsOpen()) return nullptr;
  return std::shared_ptr<Connection>(new Connection(std::move(socket), true));
}

// Members are initialised in the order of their declaration: handle_ and cancelFd_ must be
// declared before socket_, or they would read a socket already moved from.
Connection::Connection(Socket socket, bool connected)
    : handle_(socket.Handle()),
      cancelFd_(CancelDescriptor(socket.Handle())),
      postedFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      socket_(std::move(socket)),
      connected_(connected) {}

Connection::~Connection() {
  {
    std::scoped_lock lock(mutex_);
    socket_.Close();
  }
  if (postedFd_ >= 0) ::close(postedFd_);
}

// Shares the lock with Close, so the handle cannot be closed, and its number reused, between the
// test and the cancel.
void Connection::Cancel() {
  std::scoped_lock lock(mutex_);
  if (socket_.IsOpen()) CancelSocket(socket_.Handle());
}

bool Connection::IsConnected() const {
  std::scoped_lock lock(mutex_);
  return connected_ && !failed_;
}

bool Connection::HasQueued() const {
  std::scoped_lock lock(mutex_);
  return !queued_.empty();
}

bool Connection::Post(std::string_view text) {
  std::scoped_lock lock(mutex_);
  if (!connected_ || failed_ || !socket_.IsOpen()) return false;
  const std::string line = FrameLine(text);
  // A line that does not fit is refused whole, so the queue never holds part of a refused one.
  if (queued_.size() + line.size() > kMaxQueued) return false;
  const bool ownerKnows = !queued_.empty();
  queued_ += line;
  // Wakes the owner when this post leaves bytes in a queue that was empty, as its current poll may
  // not be watching for POLLOUT.
  if (!FlushLocked() && !ownerKnows) Signal(postedFd_);
  return true;
}

// Needs mutex_ held, hence MSG_DONTWAIT: a blocking send would hold up Post and Cancel. Returns
// false when the socket is full; the unsent rest stays in order, so 4 of 10 bytes sent leave 6 at
// the front.
bool Connection::FlushLocked() {
  while (!queued_.empty() && !failed_) {
    const ssize_t sent = ::send(handle_, queued_.data(), queued_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      queued_.erase(0, static_cast<size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return false;
    } else {
      failed_ = true;  // the peer has gone: nothing queued can arrive any more
      queued_.clear();
    }
  }
  return queued_.empty();
}

Connection::Poll Connection::PollOnce(short events, int timeoutMs) {
  pollfd fds[3] = {{handle_, events, 0}, {cancelFd_, POLLIN, 0}, {postedFd_, POLLIN, 0}};
  const int ready = ::poll(fds, 3, timeoutMs);
  if (ready < 0) return errno == EINTR ? Poll::Woken : Poll::Failed;
  // Tested first, so a cancel wins over data that is ready too.
  if (fds[1].revents || IsCancelled(handle_)) return Poll::Cancelled;
  if (fds[0].revents & POLLNVAL) return Poll::Failed;
  // POLLHUP and POLLERR arrive unasked; they are reported as the direction the caller waits for,
  // so that its next socket call meets the end or the error.
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) return (events & POLLIN) ? Poll::Readable : Poll::Writable;
  if (fds[0].revents & POLLOUT) return Poll::Writable;
  // Drained only when the socket reported nothing; otherwise the signal stays for the next poll.
  if (fds[2].revents) {
    Drain(postedFd_);
    return Poll::Woken;
  }
  return ready == 0 ? Poll::TimedOut : Poll::Woken;
}

bool Connection::Resolve(const std::string& host, in_addr* address) {
  return ResolveIpv4(host, address, handle_);
}

bool Connection::Connect(const sockaddr_in& address, int timeoutMs) {
  // Waits without the lock, which Cancel needs to get through.
  if (!ConnectSocket(handle_, address, timeoutMs)) return false;
  std::scoped_lock lock(mutex_);
  connected_ = true;
  return true;
}

bool Connection::AbandonConnect() {
  // A TCP socket "connected" to no address family drops its attempt.
  sockaddr none{};
  none.sa_family = AF_UNSPEC;
  return ::connect(handle_, &none, sizeof none) == 0;
}

bool Connection::Send(std::string_view text) {
  {
    std::scoped_lock lock(mutex_);
    if (!connected_ || failed_) return false;
    queued_ += FrameLine(text);
    if (FlushLocked()) return true;
    if (failed_) return false;
  }
  for (;;) {
    // Lines posted during this wait join the same queue, and Send returns true only once that is
    // empty.
    switch (PollOnce(POLLOUT, -1)) {
      case Poll::Writable:
      case Poll::Woken: {
        std::scoped_lock lock(mutex_);
        if (FlushLocked()) return true;
        if (failed_) return false;
        break;
      }
      case Poll::Readable:
      case Poll::TimedOut:
        break;
      case Poll::Cancelled:
      case Poll::Failed:
        return false;
    }
  }
}

WaitResult Connection::WaitReadable(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    // POLLOUT is asked for only with bytes queued: an idle socket is usually writable, and the
    // loop would spin. Worked out anew each round, since a wake may mean a new post.
    const short events = POLLIN | (HasQueued() ? POLLOUT : 0);
    // Wakes do not extend the wait: with a limit of 500 ms, one after 200 ms leaves 300.
    switch (PollOnce(events, timeoutMs < 0 ? -1 : RemainingMs(deadline))) {
      case Poll::Readable:
        return WaitResult::Ready;
      case Poll::Writable: {
        std::scoped_lock lock(mutex_);
        FlushLocked();
        break;
      }
      case Poll::Woken:
        break;
      case Poll::TimedOut:
        return WaitResult::TimedOut;
      case Poll::Cancelled:
        return WaitResult::Cancelled;
      case Poll::Failed:
        return WaitResult::Failed;
    }
    if (timeoutMs >= 0 && RemainingMs(deadline) == 0) return WaitResult::TimedOut;
  }
}

// Drops what is still queued, so a last line has to go through Send first. Then it shuts the
// sending side and discards input until the peer closes, an error comes or linger runs out.
void Connection::Close(std::chrono::milliseconds linger) {
  bool wasConnected = false;
  {
    std::scoped_lock lock(mutex_);
    wasConnected = connected_;
    connected_ = false;  // from here on, posts are dropped
    queued_.clear();
  }
  if (wasConnected && ::shutdown(handle_, SHUT_WR) == 0) {
    const auto deadline = Clock::now() + linger;
    char block[4096];
    for (int left; (left = RemainingMs(deadline)) > 0;) {
      pollfd readable{handle_, POLLIN, 0};
      const int ready = ::poll(&readable, 1, left);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      const ssize_t received = ::recv(handle_, block, sizeof block, MSG_DONTWAIT);
      if (received == 0) break;
      if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    }
  }
  // Taken again only now, so that posts and cancels were not held up by the linger.
  std::scoped_lock lock(mutex_);
  socket_.Close();
}

}  // namespace quorvil
