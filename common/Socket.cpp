#include "common/Socket.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace quorvil {

// What the layer knows of one owned descriptor. Shared, so that a thread that
// looked it up keeps it alive while it waits.
struct SocketState {
  int wakeFd = -1;
  std::atomic<bool> cancelled{false};
  std::mutex sendMutex;
  ~SocketState() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
};

namespace {

class SocketTable {
public:
  static SocketTable& Instance() {
    static SocketTable* table = new SocketTable;  // outlives every static Socket
    return *table;
  }
  void Register(int fd) {
    auto state = std::make_shared<SocketState>();
    state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::scoped_lock lock(mutex_);
    states_[fd] = std::move(state);
  }
  void Unregister(int fd) {
    std::scoped_lock lock(mutex_);
    states_.erase(fd);
  }
  std::shared_ptr<SocketState> Find(int fd) {
    std::scoped_lock lock(mutex_);
    auto it = states_.find(fd);
    return it == states_.end() ? nullptr : it->second;
  }

private:
  std::mutex mutex_;
  std::unordered_map<int, std::shared_ptr<SocketState>> states_;
};

// Waits for events on the socket or for its cancel. The time-out counts from the call.
WaitResult WaitFor(SocketHandle socket, short events, int timeoutMs) {
  if (socket < 0) return WaitResult::Failed;
  auto state = SocketTable::Instance().Find(socket);
  if (state && state->cancelled) return WaitResult::Cancelled;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    pollfd fds[2] = {{socket, events, 0}, {state ? state->wakeFd : -1, POLLIN, 0}};
    int waitMs = timeoutMs < 0 ? -1 : RemainingMs(deadline);
    int ready = ::poll(fds, state ? 2 : 1, waitMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    if (state && (fds[1].revents || state->cancelled)) return WaitResult::Cancelled;
    if (ready == 0) return WaitResult::TimedOut;
    if (fds[0].revents & POLLNVAL) return WaitResult::Failed;
    return WaitResult::Ready;
  }
}

}  // namespace

Socket::Socket(SocketHandle fd) : fd_(fd) {
  if (fd_ >= 0) SocketTable::Instance().Register(fd_);
}

Socket Socket::CreateTcp() {
  return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

Socket Socket::Adopt(SocketHandle fd) { return Socket(fd); }

Socket::~Socket() { Close(); }

Socket::Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = kNoSocket; }

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = kNoSocket;
  }
  return *this;
}

void Socket::Close() {
  if (fd_ < 0) return;
  SocketTable::Instance().Unregister(fd_);
  ::close(fd_);
  fd_ = kNoSocket;
}

SocketHandle Socket::Release() {
  SocketHandle fd = fd_;
  if (fd >= 0) SocketTable::Instance().Unregister(fd);
  fd_ = kNoSocket;
  return fd;
}

void CloseAfterLastLines(Socket& socket, std::chrono::milliseconds linger) {
  if (!socket.IsOpen()) return;
  const SocketHandle fd = socket.Handle();
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + linger;
  char dropped[512];
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t count = ::recv(fd, dropped, sizeof dropped, MSG_DONTWAIT);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  socket.Close();
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

bool CancelSocket(SocketHandle socket) {
  auto state = socket < 0 ? nullptr : SocketTable::Instance().Find(socket);
  if (!state) return false;
  state->cancelled = true;
  uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(state->wakeFd, &one, sizeof one);
  return true;
}

bool IsCancelled(SocketHandle socket) {
  auto state = socket < 0 ? nullptr : SocketTable::Instance().Find(socket);
  return state && state->cancelled;
}

WaitResult WaitReadable(SocketHandle socket, int timeoutMs) { return WaitFor(socket, POLLIN, timeoutMs); }

long SendSome(SocketHandle socket, const char* data, size_t length) {
  if (socket < 0) return -1;
  for (;;) {
    ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<long>(sent);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (WaitFor(socket, POLLOUT, -1) != WaitResult::Ready) return -1;
  }
}

SendLock::SendLock(SocketHandle socket) : state_(socket < 0 ? nullptr : SocketTable::Instance().Find(socket)) {
  if (state_) state_->sendMutex.lock();
}

SendLock::~SendLock() {
  if (state_) state_->sendMutex.unlock();
}

bool ConnectSocket(SocketHandle socket, const sockaddr_in& address, int timeoutMs) {
  if (socket < 0 || IsCancelled(socket)) return false;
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
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        connected = error == 0;
        failure = error;
        break;
      }
      case WaitResult::TimedOut: failure = ETIMEDOUT; break;
      case WaitResult::Cancelled: failure = ECANCELED; break;
      case WaitResult::Failed: failure = EIO; break;
    }
  } else {
    failure = errno;
  }
  ::fcntl(socket, F_SETFL, flags);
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
      case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
        // Out of descriptors or memory for a moment: wait, do not give up listening.
        if (WaitFor(listener, 0, 100) == WaitResult::Cancelled) return kNoSocket;
        continue;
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

namespace {

// One lookup on a helper thread; shared by the helper and its asker, so the
// asker may leave at any time.
struct PendingLookup {
  std::string host;
  std::mutex mutex;
  in_addr address{};  // guarded by mutex
  bool found = false;  // guarded by mutex
  int doneFd = -1;  // written once the lookup has ended
  ~PendingLookup() {
    if (doneFd >= 0) ::close(doneFd);
  }
};

}  // namespace

bool ResolveIpv4(const std::string& host, in_addr* address, SocketHandle cancelOn) {
  if (host.empty()) return false;
  if (::inet_pton(AF_INET, host.c_str(), address) == 1) return true;
  const int cancelFd = CancelDescriptor(cancelOn);
  if (cancelFd < 0) return ResolveIpv4(host, address);
  if (IsCancelled(cancelOn)) return false;

  auto lookup = std::make_shared<PendingLookup>();
  lookup->host = host;
  lookup->doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (lookup->doneFd < 0) return false;
  try {
    std::thread([lookup] {
      // The program's signals are for its own threads, not for this one.
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      in_addr found{};
      const bool ok = ResolveIpv4(lookup->host, &found);
      {
        std::scoped_lock lock(lookup->mutex);
        lookup->address = found;
        lookup->found = ok;
      }
      const uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(lookup->doneFd, &one, sizeof one);
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  for (;;) {
    pollfd fds[2] = {{lookup->doneFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents || IsCancelled(cancelOn)) return false;
    if (fds[0].revents) break;
  }
  std::scoped_lock lock(lookup->mutex);
  if (!lookup->found) return false;
  *address = lookup->address;
  return true;
}

int CancelDescriptor(SocketHandle socket) {
  auto state = socket < 0 ? nullptr : SocketTable::Instance().Find(socket);
  return state ? state->wakeFd : -1;
}

uint32_t PrimaryHostAddress() {
  uint32_t result = htonl(INADDR_LOOPBACK);
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return result;
  for (ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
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
