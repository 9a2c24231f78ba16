/*
 * Speaks a line protocol over one TCP socket, with a deadline on each wait for input. Received
 * bytes gather in a buffer from which ReadLine cuts lines; ReadUntil and WaitForClose are loops
 * over ReadLine and so consume what they pass. The peer's end of stream is remembered separately
 * from the descriptor, which stays open until Close or Reset.
 */
#include "tests/support/LineClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvil::testing {

LineClient::LineClient(int port, int receiveBuffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connecting because TCP settles the window scale in the handshake.
  if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connection leaves fd_ at -1, which is what Connected() reports.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
}

LineClient::LineClient(From from, int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.address, &source.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The source port is left 0, so the system picks one and just the address is fixed.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Close();
  }
}

LineClient::~LineClient() { Close(); }

bool LineClient::Send(const std::string& text) { return SendRaw(text + "\r\n"); }

bool LineClient::SendRaw(const std::string& bytes) {
  size_t offset = 0;
  while (fd_ >= 0 && offset < bytes.size()) {
    // send may take part of the bytes, hence the offset. MSG_NOSIGNAL turns a vanished peer into a
    // false result instead of a SIGPIPE that would end the test program.
    ssize_t sent = ::send(fd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    offset += static_cast<size_t>(sent);
  }
  return fd_ >= 0;
}

std::optional<std::string> LineClient::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines are served before the deadline or the closed state is looked at, so they can
    // still be read after either.
    size_t start = buffer_.find_first_not_of("\r\n");
    if (start == std::string::npos) {
      buffer_.clear();
    } else {
      size_t end = buffer_.find_first_of("\r\n", start);
      if (end != std::string::npos) {
        std::string line = buffer_.substr(start, end - start);
        // Takes one terminator away. From "PING\r\nX" the line is "PING" and "\nX" remains; the
        // next call skips the leading LF.
        buffer_.erase(0, end + 1);
        return line;
      }
    }
    // An unfinished line stays in the buffer and is not returned, even when the peer has closed.
    if (fd_ < 0 || closed_) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{fd_, POLLIN, 0};
    // A time-out or an interrupted poll goes round again, where the time left is worked out anew.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char block[65536];
    ssize_t count = ::recv(fd_, block, sizeof block, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      closed_ = true;
      continue;
    }
    buffer_.append(block, static_cast<size_t>(count));
  }
}

std::optional<std::vector<std::string>> LineClient::ReadUntil(const std::string& wanted,
                                                              std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> before;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped to zero, so past the deadline lines already buffered are still examined.
    auto line = ReadLine(std::max(left, std::chrono::milliseconds(0)));
    if (!line) return std::nullopt;
    if (*line == wanted) return before;
    before.push_back(*line);
  }
}

bool LineClient::WaitForClose(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // No line can mean a time-out or a close; closed_ tells them apart.
    if (!ReadLine(left) && closed_) return true;
  }
  return closed_;
}

void LineClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void LineClient::Reset() {
  if (fd_ < 0) return;
  // Lingering switched on with zero seconds makes close discard unsent data and send a reset.
  linger option{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  Close();
}

}  // namespace quorvil::testing
