/*
 * Drives many non-blocking loopback connections from one thread over an edge-triggered epoll set
 * and cuts what arrives into lines for a LineSink. Send only queues text; Flush and writable
 * events put it on the wire. RunUntil repeats HandleEvents until its condition holds or time is
 * up, and the sink's callbacks run inside that call, where they may send or close. Connection
 * objects live as long as the loop, because the epoll set and the list of dirty connections hold
 * plain pointers to them.
 */
#include "bench/LoadLoop.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvil::bench {
namespace {
constexpr size_t kReadBlock = 256 * 1024;
constexpr int kMaxEvents = 1024;
}  // namespace

LoadLoop::LoadLoop(LineSink& sink) : sink_(sink), epoll_(::epoll_create1(EPOLL_CLOEXEC)), buffer_(kReadBlock) {}

LoadLoop::~LoadLoop() {
  for (auto& connection : connections_) {
    // A connection the peer ended keeps its descriptor until here; one ended through Close has -1.
    if (connection->Fd >= 0) ::close(connection->Fd);
  }
  if (epoll_ >= 0) ::close(epoll_);
}

LoadConnection* LoadLoop::Connect(uint16_t port, int receiveBuffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Set before connect, because TCP settles the window scale during the handshake.
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  auto connection = std::make_unique<LoadConnection>();
  connection->Index = static_cast<int>(connections_.size());
  connection->Fd = fd;
  connection->Connected = result == 0;
  if (result != 0 && errno != EINPROGRESS) {
    // Failed at once: it keeps its index but never enters the epoll set, and the sink gets no
    // OnClosed.
    connection->Closed = true;
  } else {
    epoll_event event{};
    // Edge-triggered, so an idle writable socket does not wake every wait. In return, reads and
    // writes must go on until the socket would block.
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.ptr = connection.get();
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    ++openCount_;
  }
  connections_.push_back(std::move(connection));
  return connections_.back().get();
}

void LoadLoop::Send(LoadConnection& connection, std::string_view text) {
  if (connection.Closed) return;
  // Text already pending means the connection is listed or waits for EPOLLOUT, so it is listed
  // once and several lines can share one send.
  if (connection.Pending.empty()) dirty_.push_back(&connection);
  connection.Pending.append(text);
  connection.Pending.append("\r\n");
  ++LinesOut;
}

void LoadLoop::Flush() {
  std::vector<LoadConnection*> dirty;
  dirty.swap(dirty_);
  for (auto* connection : dirty) WriteTo(*connection);
}

void LoadLoop::Close(LoadConnection& connection, CloseMode mode) {
  if (connection.Fd < 0) return;
  if (mode == CloseMode::HalfClose) {
    ::shutdown(connection.Fd, SHUT_WR);
    return;
  }
  if (mode == CloseMode::Reset) {
    // Lingering for zero seconds makes close send a reset instead of an orderly end.
    linger reset{1, 0};
    ::setsockopt(connection.Fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  ::close(connection.Fd);  // also leaves the epoll set
  connection.Fd = -1;
  connection.Pending.clear();
  if (!connection.Closed) {
    connection.Closed = true;
    --openCount_;
  }
}

void LoadLoop::SetReading(LoadConnection& connection, bool reading) {
  connection.Reading = reading;
  if (reading && connection.Fd >= 0) ReadFrom(connection);  // edge-triggered: catch up
}

void LoadLoop::MarkClosed(LoadConnection& connection) {
  if (connection.Closed) return;
  // Set before the callback, so a Send from OnClosed is dropped.
  connection.Closed = true;
  --openCount_;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection.Fd, nullptr);
  sink_.OnClosed(connection);
}

void LoadLoop::WriteTo(LoadConnection& connection) {
  if (!connection.Connected || connection.Closed || connection.Fd < 0) return;
  size_t offset = 0;
  while (offset < connection.Pending.size()) {
    ssize_t sent = ::send(connection.Fd, connection.Pending.data() + offset, connection.Pending.size() - offset,
                          MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      offset += static_cast<size_t>(sent);
      BytesOut += static_cast<uint64_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    break;  // full (EPOLLOUT resumes) or failed (the read side sees it)
  }
  connection.Pending.erase(0, offset);
}

void LoadLoop::ReadFrom(LoadConnection& connection) {
  // Checked again for each block, since the sink may change both. Turning reading off still
  // delivers the lines left in the current block.
  while (connection.Reading && !connection.Closed) {
    ssize_t received = ::recv(connection.Fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (received <= 0) {
      MarkClosed(connection);
      return;
    }
    lastArrival_ = Clock::now();
    connection.BytesIn += static_cast<uint64_t>(received);
    BytesIn += static_cast<uint64_t>(received);
    const char* data = buffer_.data();
    const char* end = data + received;
    const char* start = data;
    for (const char* p = data; p < end; ++p) {
      // Either character ends a line, and the empty piece between CR and LF is skipped. If "PI"
      // ends one block and "NG" starts the next, Partial joins them to "PING".
      if (*p != '\r' && *p != '\n') continue;
      if (!connection.Partial.empty()) {
        connection.Partial.append(start, p);
        std::string line = std::move(connection.Partial);
        connection.Partial.clear();
        ++connection.LinesIn;
        ++LinesIn;
        sink_.OnLine(connection, line);
      } else if (p > start) {
        ++connection.LinesIn;
        ++LinesIn;
        // This view points into the shared read buffer and is valid only during the call.
        sink_.OnLine(connection, std::string_view(start, static_cast<size_t>(p - start)));
      }
      start = p + 1;
      if (connection.Closed) return;  // the sink closed it
    }
    connection.Partial.append(start, end);
  }
}

void LoadLoop::HandleEvents(int timeoutMs) {
  Flush();  // what was queued between events goes out before the wait
  epoll_event events[kMaxEvents];
  int count = ::epoll_wait(epoll_, events, kMaxEvents, timeoutMs);
  for (int i = 0; i < count; ++i) {
    auto& connection = *static_cast<LoadConnection*>(events[i].data.ptr);
    // A callback for an earlier event of this batch may have closed it.
    if (connection.Closed) continue;
    if (!connection.Connected && (events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(connection.Fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        MarkClosed(connection);
        continue;
      }
      connection.Connected = true;
    }
    if (events[i].events & EPOLLOUT) WriteTo(connection);
    // Hangups and errors go through the read as well, so data received before the end reaches the
    // sink before OnClosed.
    if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) ReadFrom(connection);
  }
  Flush();
}

bool LoadLoop::RunUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  Flush();
  while (!done()) {
    auto now = Clock::now();
    if (now >= deadline) return false;
    auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // The cast drops fractions, so 0.4 ms left would become 0 and spin; adding 1 prevents that.
    // The cap of 50 ms lets conditions that depend on time be checked without traffic.
    HandleEvents(static_cast<int>(std::min<long long>(leftMs + 1, 50)));
  }
  return true;
}

void LoadLoop::RunUntilQuiet(std::chrono::milliseconds quiet, Clock::time_point deadline) {
  // Silence is counted from this call, not from an arrival long before it.
  lastArrival_ = Clock::now();
  RunUntil([&] { return Clock::now() - lastArrival_ >= quiet; }, deadline);
}

}  // namespace quorvil::bench
