#pragma once
// A scripted lobby server's listening end on 127.0.0.1: accepts connections
// with deadlines and hands each over as a LineClient.

#include "tests/support/LineClient.h"

#include <chrono>
#include <memory>

namespace quorvil::testing {

class LineListener {
public:
  // port 0: a free port, chosen by the system.
  explicit LineListener(int port = 0);
  ~LineListener();
  LineListener(const LineListener&) = delete;
  LineListener& operator=(const LineListener&) = delete;

  bool Listening() const { return fd_ >= 0; }
  int Port() const { return port_; }
  // The next connection, or nullptr when none arrives within the time.
  std::unique_ptr<LineClient> Accept(std::chrono::milliseconds timeout = 10s);
  void Close();

private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace quorvil::testing
