/*
 * Runs a server as a child process and follows it through three things: its process id, a pipe to
 * its standard input and a temporary file that takes its output. Start polls that file for the
 * ready line, and Stop goes from a console command to ever harder signals. A pid_ above 0 means a
 * child that has not been reaped; whoever reaps it sets pid_ to -1, so that no later signal goes
 * to a reused id.
 */
#include "bench/ServerProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvil::bench {
namespace {
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kPollStep = std::chrono::milliseconds(10);
}  // namespace

uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0 for bind, which makes the kernel choose a free one; getsockname then tells
  // which. 0 is returned when either call fails.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool ServerProcess::Start(const std::string& binary, const std::vector<std::string>& extraArguments) {
  port_ = FreePort();
  // mkstemp writes the final name over the X characters, so this must be a writable array.
  char path[] = "/tmp/quorvil-bench-server.XXXXXX";
  int output = ::mkstemp(path);
  if (output < 0) return false;
  outputPath_ = path;
  int console[2];
  // Close-on-exec keeps the server from inheriting the pipe's write end; the copy that dup2 makes
  // as its standard input does not carry the flag.
  if (::pipe2(console, O_CLOEXEC) != 0) return false;

  std::vector<std::string> arguments{binary, "/P" + std::to_string(port_)};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  std::vector<char*> argv;
  // argv points into the strings of arguments, so that vector must not change from here until the
  // exec.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    // A load program that is killed takes its server with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(console[0], STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(console[0]);
  ::close(output);
  console_ = console[1];
  if (pid_ < 0) return false;

  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole file is read again at each step, and before the exit check.
    if (Output().find("Service is running.") != std::string::npos) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  // At the deadline the child still runs and pid_ stays set, so Stop or the destructor has to end
  // it.
  return false;
}

void ServerProcess::Console(const std::string& line) {
  if (console_ < 0) return;
  std::string text = line + "\n";
  [[maybe_unused]] auto written = ::write(console_, text.data(), text.size());
}

void ServerProcess::Signal(int signalNumber) {
  if (pid_ > 0) ::kill(pid_, signalNumber);
}

bool ServerProcess::WaitExit(std::chrono::milliseconds wait, int& exitCode) {
  if (pid_ <= 0) return false;
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    // The check comes before the deadline test, so a wait of 0 still polls once. exitCode is
    // written only when the child was reaped, and a further call then returns false.
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int ServerProcess::Stop(std::chrono::milliseconds wait) {
  // Stays -1 when there is no child left to wait for, for instance after WaitExit has already
  // reaped it.
  int exitCode = -1;
  if (pid_ > 0) {
    Console("QUIT");
    if (!WaitExit(wait, exitCode)) {
      Signal(SIGTERM);
      if (!WaitExit(std::chrono::seconds(5), exitCode)) {
        Signal(SIGKILL);
        WaitExit(std::chrono::seconds(5), exitCode);
        // Discards whatever the last wait stored, so a killed server always reports -1.
        exitCode = -1;
      }
    }
  }
  if (console_ >= 0) ::close(console_);
  console_ = -1;
  // After this, Output returns an empty string unless the environment variable keeps the file.
  if (!outputPath_.empty() && !std::getenv("QUORVIL_BENCH_KEEP_LOG")) ::unlink(outputPath_.c_str());
  return exitCode;
}

std::string ServerProcess::Output() const {
  std::ifstream file(outputPath_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace quorvil::bench
