// QuorvilMemReportStartup [ROUNDS] [--client FILE] [--plain FILE] [--server FILE]
//
// What the memory report costs the real client: its start-up (from exec to
// the line "Waiting for shutdown") and its shutdown (from SIGTERM to its
// exit, the report included) in three builds of the same client, run side by
// side in ROUNDS rounds (5 by default), the order turned each round:
//   plain       QuorvilClientWithoutReport: the client without the tracker
//               linked in at all;
//   no switch   QuorvilClient as shipped, started without -MEMUINFO;
//   -MEMUINFO   QuorvilClient with the switch, tracking every block and
//               writing MemUInfo.log at its end.
// Every client is offscreen in a fresh folder of its own and connects to a
// real QuorvilServer on 127.0.0.1 (started here, stopped by its process id at
// the end), registers there and is in the lobby when it is ended. Printed
// per build: the median, min and max of start-up, shutdown and both, and the
// ratio of the medians to the plain build's; and what the reports held.
//
// Target: with -MEMUINFO within 3 times the plain build's start-up plus
// shutdown (the exit code is 1 when the median ratio is above 3); without
// the switch no difference beyond the noise that the plain build shows from
// round to round. Every wait is bounded (60 s); a client that does not end is
// killed by its process id.

#include "bench/Percentiles.h"
#include "bench/ServerProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvil::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(60);

struct Build {
  std::string name;
  std::string program;
  std::vector<std::string> arguments;
  std::vector<double> startup, shutdown, total;  // ms
  std::vector<std::size_t> reportLines;
};

double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// One client from exec to exit; false when it did not get through.
bool RunOnce(Build& build, const fs::path& folder, uint16_t serverPort) {
  fs::remove_all(folder);
  fs::create_directories(folder / "runtime");
  fs::create_directories(folder / "config");
  fs::permissions(folder / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(folder / "Settings.cli", std::ios::binary) << "Bench\r\n127.0.0.1:" << serverPort << "\r\n";

  std::vector<std::string> argvText{build.program};
  argvText.insert(argvText.end(), build.arguments.begin(), build.arguments.end());
  std::vector<char*> argv;
  for (auto& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (folder / "runtime").string(),
                                          "XDG_CONFIG_HOME=" + (folder / "config").string()};
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view variable = *entry;
    if (!variable.starts_with("QT_QPA_PLATFORM=") && !variable.starts_with("XDG_RUNTIME_DIR=") &&
        !variable.starts_with("XDG_CONFIG_HOME="))
      environment.emplace_back(variable);
  }
  std::vector<char*> envp;
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execve(build.program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return false;
  }

  // Reads output until the text has come or the output ends; false at the deadline.
  std::string output;
  auto readUntil = [&](const std::string& text, Clock::time_point deadline) {
    char buffer[4096];
    while (text.empty() || output.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd readable{out[0], POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(left)) <= 0) continue;
      const ssize_t count = ::read(out[0], buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return text.empty();
      output.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
  };
  const bool running = readUntil("Waiting for shutdown\n", started + kLimit);
  const auto ready = Clock::now();
  // In the lobby: the server has its registration (ServerComm_Ready comes
  // before the connection); a short settle keeps the end from racing it.
  ::usleep(200 * 1000);
  const auto signalled = Clock::now();
  ::kill(pid, SIGTERM);
  readUntil("", signalled + kLimit);  // to the end of its output
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < signalled + kLimit) ::usleep(1000);
  const auto ended = Clock::now();
  ::close(out[0]);
  if (done != pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    std::fprintf(stderr, "%s: did not end within %lld s\n", build.name.c_str(), static_cast<long long>(kLimit.count()));
    return false;
  }
  if (!running || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s: did not run through (status %d): %s\n", build.name.c_str(), status, output.c_str());
    return false;
  }
  build.startup.push_back(Ms(ready - started));
  build.shutdown.push_back(Ms(ended - signalled));
  build.total.push_back(Ms(ready - started) + Ms(ended - signalled));
  if (fs::exists(folder / "MemUInfo.log")) {
    std::ifstream log(folder / "MemUInfo.log", std::ios::binary);
    build.reportLines.push_back(static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>(), '\n')));
  }
  return true;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string Figures(const std::vector<double>& values) {
  if (values.empty()) return "-";
  return Format("%7.1f (%6.1f..%6.1f)", Median(values), *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
}

}  // namespace
}  // namespace quorvil::bench

int main(int argc, char** argv) {
  using namespace quorvil::bench;
  int rounds = 5;
  std::string client = QUORVIL_CLIENT, plain = QUORVIL_PLAIN_CLIENT, server = QUORVIL_SERVER;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--client" && i + 1 < argc) client = argv[++i];
    else if (argument == "--plain" && i + 1 < argc) plain = argv[++i];
    else if (argument == "--server" && i + 1 < argc) server = argv[++i];
    else if (std::atoi(argv[i]) > 0) rounds = std::atoi(argv[i]);
    else {
      std::fprintf(stderr, "usage: %s [ROUNDS] [--client FILE] [--plain FILE] [--server FILE]\n", argv[0]);
      return 2;
    }
  }
  ServerProcess lobby;
  if (!lobby.Start(server)) {
    std::fprintf(stderr, "the server did not start\n");
    return 2;
  }
  std::vector<Build> builds = {{"plain", plain, {}, {}, {}, {}, {}},
                               {"no switch", client, {}, {}, {}, {}, {}},
                               {"-MEMUINFO", client, {"-MEMUINFO"}, {}, {}, {}, {}}};
  const auto folder = std::filesystem::temp_directory_path() / ("quorvil-memreport-bench-" + std::to_string(::getpid()));
  bool allRan = true;
  for (int round = 0; round < rounds && allRan; ++round) {
    for (std::size_t i = 0; i < builds.size() && allRan; ++i) {
      allRan = RunOnce(builds[(i + static_cast<std::size_t>(round)) % builds.size()], folder, lobby.Port());
    }
  }
  std::filesystem::remove_all(folder);
  const int serverExit = lobby.Stop();
  if (!allRan) return 1;

  std::printf("%d rounds, ms: median (min..max)\n", rounds);
  std::printf("%-10s %-26s %-26s %-26s %s\n", "build", "start-up", "shutdown", "both", "ratio");
  const double plainTotal = Median(builds[0].total);
  for (const auto& build : builds) {
    std::printf("%-10s %-26s %-26s %-26s %5.2fx\n", build.name.c_str(), Figures(build.startup).c_str(),
                Figures(build.shutdown).c_str(), Figures(build.total).c_str(), Median(build.total) / plainTotal);
  }
  if (!builds[2].reportLines.empty()) {
    std::printf("-MEMUINFO reports: %zu lines (last run)\n", builds[2].reportLines.back());
  }
  const double ratio = Median(builds[2].total) / plainTotal;
  std::printf("target: -MEMUINFO within 3x of plain: %s (%.2fx)\n", ratio <= 3 ? "met" : "MISSED", ratio);
  if (serverExit != 0) std::fprintf(stderr, "the server ended with %d\n", serverExit);
  return ratio <= 3 && serverExit == 0 ? 0 : 1;
}
