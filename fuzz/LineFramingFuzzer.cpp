// Line framing under arbitrary bytes: the assembler fed byte by byte, fed in
// blocks of any size, and ReceiveLine on a socket pair must all give the same
// lines, each non-empty, at most 255 characters and free of CR and LF, and
// ReceiveLine must never read past the end of a line.

#include "common/LineTransport.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using quorvil::LineAssembler;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The framing rule written out plainly.
std::vector<std::string> ModelLines(const uint8_t* data, size_t size, std::string& partial) {
  std::vector<std::string> lines;
  partial.clear();
  for (size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\r' || c == '\n') {
      if (!partial.empty()) lines.push_back(partial);
      partial.clear();
    } else if (partial.size() < quorvil::kMaxLineLength) {
      partial.push_back(c);
    }
  }
  return lines;
}

struct SocketPair {
  SocketPair() {
    int fds[2];
    Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    writer = fds[0];
    reader = fds[1];
    int size = 1 << 20;
    ::setsockopt(writer, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  int writer = -1, reader = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string partial;
  const std::vector<std::string> expected = ModelLines(data, size, partial);
  for (const auto& line : expected) {
    Check(!line.empty() && line.size() <= quorvil::kMaxLineLength);
    Check(line.find_first_of("\r\n") == std::string::npos);
  }

  // Byte by byte.
  {
    LineAssembler assembler;
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size; ++i) {
      if (assembler.Feed(static_cast<char>(data[i]), line)) lines.push_back(line);
    }
    Check(lines == expected);
    Check(assembler.Partial() == partial);
  }
  // In blocks whose sizes come from the input itself.
  {
    LineAssembler assembler;
    std::vector<std::string> lines;
    size_t offset = 0;
    size_t step = size ? 1 + data[0] % 97 : 1;
    while (offset < size) {
      size_t length = std::min(step, size - offset);
      assembler.FeedBlock(reinterpret_cast<const char*>(data) + offset, length,
                          [&](std::string line) { lines.push_back(std::move(line)); });
      offset += length;
      step = 1 + (step * 31 + 7) % 257;
    }
    Check(lines == expected);
    Check(assembler.TakePartial() == partial);
    Check(assembler.Partial().empty());
  }
  // ReceiveLine on a socket: the input, then one LF that ends a partial line.
  {
    static SocketPair pair;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bytes.push_back('\n');
    size_t offset = 0;
    while (offset < bytes.size()) {
      ssize_t sent = ::send(pair.writer, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      Check(sent > 0);
      offset += static_cast<size_t>(sent);
    }
    std::vector<std::string> wanted = expected;
    if (!partial.empty()) wanted.push_back(partial);
    for (const auto& line : wanted) Check(quorvil::ReceiveLine(pair.reader) == line);
    // Whatever is left are line ends only, and no byte was read ahead.
    char rest[65536 + 2];
    ssize_t left = ::recv(pair.reader, rest, sizeof rest, MSG_DONTWAIT);
    for (ssize_t i = 0; i < left; ++i) Check(rest[i] == '\r' || rest[i] == '\n');
    Check(quorvil::ReceiveLineTimeout(pair.reader, 0).empty());
  }
  return 0;
}
