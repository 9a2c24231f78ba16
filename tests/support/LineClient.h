#pragma once
// A test's end of a TCP line conversation on 127.0.0.1: sends raw lines and
// reads them back with deadlines, so a test never hangs on a silent peer.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvil::testing {

using namespace std::chrono_literals;

class LineClient {
public:
  // receiveBuffer > 0 shrinks the socket's receive buffer before connecting.
  explicit LineClient(int port, int receiveBuffer = 0);
  // From another address of the loopback network (127.x.y.z), as peers on
  // several hosts would come.
  struct From { const char* address; };
  LineClient(From from, int port);
  // The test's end of a connection that a LineListener accepted.
  struct Accepted { int fd; };
  explicit LineClient(Accepted accepted) : fd_(accepted.fd) {}
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  bool Send(const std::string& text);     // text + CR LF
  bool SendRaw(const std::string& bytes);
  // The next line (CR or LF ends it, empty lines skipped), or nothing within the time.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 5s);
  // Reads lines until one equals the text; the lines before it, or nothing on time-out.
  std::optional<std::vector<std::string>> ReadUntil(const std::string& line, std::chrono::milliseconds timeout = 10s);
  // True when the server closes the connection within the time (lines before it are skipped).
  bool WaitForClose(std::chrono::milliseconds timeout = 5s);
  void Close();
  // Closes with a reset instead of a normal close.
  void Reset();

private:
  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

}  // namespace quorvil::testing
