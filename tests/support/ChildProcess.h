#pragma once
// A program started for a test, with its standard input and output on pipes.
// Output lines are collected by a thread of its own; the process is ended by
// its pid when the object goes (SIGTERM, then SIGKILL after a grace period).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvil::testing {

using namespace std::chrono_literals;

class ChildProcess {
public:
  struct Options {
    std::string workingDirectory;           // empty: the test's own
    std::vector<std::string> environment;   // extra NAME=value entries
    bool closeInput = false;                // start with standard input at its end
    std::string errorFile;                  // standard error into this file; empty: with the output
  };

  ChildProcess(const std::string& program, const std::vector<std::string>& arguments, Options options);
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
      : ChildProcess(program, arguments, Options{}) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int Pid() const { return pid_; }
  bool Write(const std::string& text);  // to standard input
  void CloseInput();
  void Signal(int signal);

  // Waits until the output holds text (from the start); true when it does.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = 10s);
  // Waits until the output holds the text at least count times.
  bool WaitForOutputCount(const std::string& text, size_t count, std::chrono::milliseconds timeout = 10s);
  std::string Output();
  std::vector<std::string> OutputLines();
  // Waits for the process to end; its exit code, or nothing on time-out.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 10s);

private:
  void CollectOutput(int fd);
  int pid_ = -1;
  int input_ = -1;
  std::optional<int> exitCode_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool outputEnded_ = false;
  std::thread collector_;
};

// A free TCP port on 127.0.0.1 at the moment of the call.
int FreePort();
// A free TCP port below the kernel's ephemeral range, for a server a test
// starts: FreePort() never hands one out, so a test beside it that connects
// where nobody listens, or to the port its own server has just left, cannot
// reach this server and register a stranger there.
int ServerPort();

}  // namespace quorvil::testing
