#pragma once
// A real QuorvilServer started by a load program: on a free port of
// 127.0.0.1, its console on a pipe, its output in a file. Stopped by its own
// process id only: QUIT on the console, then SIGTERM, then SIGKILL, each with
// a deadline. One thread only.

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvil::bench {

class ServerProcess {
public:
  ServerProcess() = default;
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the binary with /P<port> and extra arguments; waits until it
  // reports "Service is running.". False when it did not come up in time.
  bool Start(const std::string& binary, const std::vector<std::string>& extraArguments = {});
  // QUIT on the console; waits for the exit, then forces it. The exit code,
  // or -1 when the process had to be killed.
  int Stop(std::chrono::milliseconds wait = std::chrono::seconds(10));
  void Signal(int signalNumber);
  // Waits for the process to end; the exit code, -1 for a signal, or
  // nothing at the deadline (the process still runs).
  bool WaitExit(std::chrono::milliseconds wait, int& exitCode);
  // Sends a console line.
  void Console(const std::string& line);

  pid_t Pid() const { return pid_; }
  uint16_t Port() const { return port_; }
  bool Running() const { return pid_ > 0; }
  // Everything the server has written so far.
  std::string Output() const;

private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  int console_ = -1;
  std::string outputPath_;
};

// A port that was free a moment ago on 127.0.0.1.
uint16_t FreePort();

}  // namespace quorvil::bench
