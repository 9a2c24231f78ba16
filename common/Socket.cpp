/*
 * Turns the system's socket calls into waits with deadlines and plain results, and closes
 * descriptors through a move-only owner. An outgoing connection goes from Socket::CreateTcp to
 * ConnectSocket; a server calls BindAnyAddress, ListenSocket and AcceptConnection in that order.
 * AcceptConnection returns a bare descriptor, which the caller must close or give to
 * Socket::Adopt. Functions that take a SocketHandle only borrow it. The one piece of state that
 * threads share here is the table of send locks.
 */
#include "common/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvil {

namespace {

// Waits for events on the socket. The time-out counts from the call.
WaitResult WaitFor(SocketHandle socket, short events, int timeoutMs) {
  if (socket < 0) return WaitResult::Failed;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    pollfd fds{socket, events, 0};
    int ready = ::poll(&fds, 1, timeoutMs < 0 ? -1 : RemainingMs(deadline));
    if (ready < 0) {
      // The loop works out the time left again, so signals cannot stretch the wait: 30 ms into a
      // 100 ms wait, poll restarts with about 70.
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    if (ready == 0) return WaitResult::TimedOut;
    // POLLERR and POLLHUP arrive even when not asked for and count as Ready, so the caller's next
    // call on the socket meets the actual error. POLLNVAL means the descriptor is not open.
    if (fds.revents & POLLNVAL) return WaitResult::Failed;
    return WaitResult::Ready;
  }
}

// The send locks, shared by descriptor number.
constexpr size_t kSendLocks = 64;
// Descriptors 64 apart share a mutex: 5 and 69 both take lock 5. The mutex is not recursive, so a
// thread holding one SendLock must not take a second.
std::mutex& SendMutexOf(SocketHandle socket) {
  static std::mutex* locks = new std::mutex[kSendLocks];  // outlives every thread that sends
  return locks[static_cast<size_t>(socket) % kSendLocks];
}

}  // namespace

Socket::Socket(SocketHandle fd) : fd_(fd) {}

Socket Socket::CreateTcp() {
  return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

Socket Socket::Adopt(SocketHandle fd) { return Socket(fd); }

Socket::~Socket() { Close(); }

Socket::Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = kNoSocket; }

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test a self-move would close the descriptor and lose it.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = kNoSocket;
  }
  return *this;
}

void Socket::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = kNoSocket;
}

SocketHandle Socket::Release() {
  SocketHandle fd = fd_;
  fd_ = kNoSocket;
  return fd;
}

void CloseAfterLastLines(Socket& socket, std::chrono::milliseconds linger) {
  if (!socket.IsOpen()) return;
  const SocketHandle fd = socket.Handle();
  ::shutdown(fd, SHUT_WR);
  // One deadline covers the whole loop, so a peer that keeps sending cannot hold the thread beyond
  // linger.
  const auto deadline = std::chrono::steady_clock::now() + linger;
  char dropped[512];
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // A count of 0 is the peer's own close. MSG_DONTWAIT keeps a false report of readiness from
    // blocking past the deadline.
    const ssize_t count = ::recv(fd, dropped, sizeof dropped, MSG_DONTWAIT);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  socket.Close();
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

WaitResult WaitReadable(SocketHandle socket, int timeoutMs) { return WaitFor(socket, POLLIN, timeoutMs); }

long SendSome(SocketHandle socket, const char* data, size_t length) {
  if (socket < 0) return -1;
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE, which
    // by default ends the process. The count may be below length; the caller then sends the rest
    // itself.
    ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<long>(sent);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (WaitFor(socket, POLLOUT, -1) != WaitResult::Ready) return -1;
  }
}

SendLock::SendLock(SocketHandle socket) : mutex_(socket < 0 ? nullptr : &SendMutexOf(socket)) {
  if (mutex_) mutex_->lock();
}

SendLock::~SendLock() {
  if (mutex_) mutex_->unlock();
}

bool ConnectSocket(SocketHandle socket, const sockaddr_in& address, int timeoutMs) {
  if (socket < 0) return false;
  int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  bool connected = false;
  int failure = 0;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS || errno == EINTR) {
    switch (WaitFor(socket, POLLOUT, timeoutMs)) {
      case WaitResult::Ready: {
        int error = 0;
        socklen_t size = sizeof error;
        // Writable only means the attempt is over; SO_ERROR holds its outcome, 0 for connected or
        // a reason such as ECONNREFUSED.
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        connected = error == 0;
        failure = error;
        break;
      }
      case WaitResult::TimedOut: failure = ETIMEDOUT; break;
      case WaitResult::Failed: failure = EIO; break;
    }
  } else {
    failure = errno;
  }
  ::fcntl(socket, F_SETFL, flags);
  // Set last, since restoring the flags may change errno.
  errno = failure;
  return connected;
}

int BindAnyAddress(SocketHandle socket, uint16_t port) {
  int reuse = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  return ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

bool ListenSocket(SocketHandle socket) {
  // A connection can vanish between poll and accept; a blocking listener could then hang in
  // accept4 instead of returning EAGAIN.
  int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  // The kernel caps the queue at net.core.somaxconn; asking for more takes the cap.
  return ::listen(socket, 65535) == 0;
}

SocketHandle AcceptConnection(SocketHandle listener, sockaddr_in* peer) {
  for (;;) {
    if (WaitReadable(listener, -1) != WaitResult::Ready) return kNoSocket;
    sockaddr_in address{};
    socklen_t size = sizeof address;
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
    if (fd >= 0) {
      if (peer) *peer = address;
      return fd;
    }
    switch (errno) {
      case EAGAIN: case EINTR: case ECONNABORTED: case EPROTO:
        continue;  // the connection went away before we took it
      // The waiting connection keeps the listener readable, so asking for POLLIN would spin. With
      // no events asked for, poll sleeps the full 100 ms unless the listener reports an error or
      // hang-up.
      case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
        // Out of descriptors or memory for a moment: wait, do not give up listening.
        if (WaitFor(listener, 0, 100) == WaitResult::Failed) return kNoSocket;
        continue;
      // A listener that was shut down polls as ready, and accept4 then fails with EINVAL, which
      // ends the loop here.
      default:
        return kNoSocket;
    }
  }
}

bool LocalAddress(SocketHandle socket, sockaddr_in* address) {
  socklen_t size = sizeof *address;
  return ::getsockname(socket, reinterpret_cast<sockaddr*>(address), &size) == 0 && address->sin_family == AF_INET;
}

bool ResolveIpv4(const std::string& host, in_addr* address) {
  if (host.empty()) return false;
  if (::inet_pton(AF_INET, host.c_str(), address) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

uint32_t PrimaryHostAddress() {
  uint32_t result = htonl(INADDR_LOOPBACK);
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return result;
  for (ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
    // getifaddrs can list an interface without an address, with a null ifa_addr.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    result = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
    break;
  }
  ::freeifaddrs(interfaces);
  return result;
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace quorvil
