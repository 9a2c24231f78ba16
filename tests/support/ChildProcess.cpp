/*
 * Starts a program with its input and output on pipes, gathers what it writes and reaps it, and
 * picks TCP ports for test servers. One thread per child appends to the shared text and signals a
 * condition variable; the waiting calls test that text under the same mutex. The process id, exit
 * code and input descriptor are used without the mutex, so calls touching them belong on one
 * thread. Reaping sets the exit code, and from then on no signal is sent to that id.
 */
#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvil::testing {

// If a pipe cannot be made, pid_ stays -1 and no thread starts, so later calls find nothing to act
// on. The argument and environment arrays are built before the fork because the child of a
// threaded process must not allocate memory: another thread may have held the allocator's lock.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments, Options options) {
  int in[2], out[2];
  // Close-on-exec drops the original pipe ends in the new program, while the copies dup2 makes
  // lack the flag and survive. A write end of its own input left open there would keep it from
  // ever seeing end of input.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; *entry; ++entry) envp.push_back(*entry);
  for (auto& entry : options.environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(options.closeInput ? ::open("/dev/null", O_RDONLY) : in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    if (options.errorFile.empty()) ::dup2(out[1], STDERR_FILENO);
    else ::dup2(::open(options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    // Signals the test process blocks must not stay blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  if (options.closeInput) CloseInput();
  // The parent's copy of the output's write end is closed by now; otherwise the collector's read
  // would never report the end.
  collector_ = std::thread([this, fd = out[0]] { CollectOutput(fd); });
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exitCode_) {
    ::kill(pid_, SIGTERM);
    if (!WaitForExit(5s)) {
      ::kill(pid_, SIGKILL);
      WaitForExit(5s);
    }
  }
  CloseInput();
  // The collector uses the mutex and the text, so it must finish before these members are
  // destroyed.
  if (collector_.joinable()) collector_.join();
}

bool ChildProcess::Write(const std::string& text) {
  if (input_ < 0) return false;
  return ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::CloseInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void ChildProcess::Signal(int signal) {
  // Once the exit is collected, the system may give the id to another process, hence the exitCode_
  // test.
  if (pid_ > 0 && !exitCode_) ::kill(pid_, signal);
}

void ChildProcess::CollectOutput(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // Locked after the read, so a silent child does not block those who look at the output.
    std::scoped_lock lock(mutex_);
    if (count <= 0) {
      outputEnded_ = true;
      changed_.notify_all();
      break;
    }
    output_.append(buffer, static_cast<size_t>(count));
    changed_.notify_all();
  }
  ::close(fd);
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The whole text is searched again on each wake-up, so a match split over two reads is found, as
  // is one that came before the call.
  return changed_.wait_for(lock, timeout, [&] { return output_.find(text) != std::string::npos; });
}

bool ChildProcess::WaitForOutputCount(const std::string& text, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    size_t found = 0;
    // Matches do not overlap: "aa" is found twice in "aaaa", at 0 and 2.
    for (size_t at = 0; found < count && (at = output_.find(text, at)) != std::string::npos; at += text.size()) ++found;
    return found >= count;
  });
}

std::string ChildProcess::Output() {
  std::scoped_lock lock(mutex_);
  return output_;
}

std::vector<std::string> ChildProcess::OutputLines() {
  std::vector<std::string> lines;
  std::string text = Output();
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // A last line without a newline counts too: "a\nb" gives "a" and "b", while "a\n" gives just
  // "a".
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (exitCode_) return exitCode_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // waitpid yields a status just once, so it is kept for later calls. Death by signal follows
      // the shell's convention: SIGKILL, 9, becomes 137.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Everything it wrote is read before anyone looks at the output: the
      // pipe ends with the process, a moment after its exit is seen.
      std::unique_lock lock(mutex_);
      // The wait is bounded because a descendant of the program may still hold the pipe open.
      changed_.wait_for(lock, std::chrono::seconds(5), [this] { return outputEnded_; });
      return exitCode_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

int ServerPort() {
  int low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  // With low at 32768 the candidates are 16384 to 32767. With low at 1024 none are left below it,
  // and FreePort() steps in.
  const int first = std::max(1024, low / 2);
  if (low <= first) return FreePort();
  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(first, low - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    int port = pick(random);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Binding is the test for a free port; a taken one leads to another random pick, up to 100
    // times.
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (bound) return port;
  }
  return FreePort();
}


}  // namespace quorvil::testing
