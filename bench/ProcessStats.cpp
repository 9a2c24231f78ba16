/*
 * Turns kernel text under /proc into plain figures; only the caller's own CPU time comes from
 * getrusage. Each call reads afresh and keeps no state. A process is described by its stat file
 * for CPU time, its status file for memory and threads, and its fd directory for descriptors. What
 * cannot be found stays zero, so the figures have to be taken while the process still runs.
 */
#include "bench/ProcessStats.h"

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace quorvil::bench {
namespace {

uint64_t StatusField(const std::string& status, const std::string& key) {
  // The newline in front keeps the key from matching inside another one; ReadProcessStats puts one
  // before the first line for this reason.
  size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return 0;
  // The 2 skips the newline and the colon. stoull passes over blanks and stops at the unit, so
  // "VmRSS:   5120 kB" gives 5120.
  return std::stoull(status.substr(at + key.size() + 2));
}

int CountEntries(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return 0;
  int count = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

}  // namespace

ProcessStats ReadProcessStats(pid_t pid) {
  ProcessStats stats;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream statFile(base + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain blanks or ')', so fields are
  // counted from the last one.
  size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) values.push_back(value);
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    if (values.size() > 12) {
      double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
      // Field n is at values[n - 3]. With 100 ticks a second, 250 user and 50 system ticks give
      // 3.0 s.
      stats.CpuSeconds = (std::stod(values[11]) + std::stod(values[12])) / ticks;
    }
  }
  std::ifstream statusFile(base + "/status");
  std::string status = "\n" + std::string((std::istreambuf_iterator<char>(statusFile)), std::istreambuf_iterator<char>());
  stats.PeakKiB = StatusField(status, "VmHWM");
  stats.ResidentKiB = StatusField(status, "VmRSS");
  stats.AnonymousKiB = StatusField(status, "RssAnon") + StatusField(status, "VmSwap");
  stats.Threads = static_cast<int>(StatusField(status, "Threads"));
  stats.Descriptors = CountEntries(base + "/fd");
  return stats;
}

double OwnCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Seconds and microseconds are summed apart: 1.7 s user and 0.6 s system give 1 + 1300000 / 1e6
  // = 2.3.
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

ListenCounters ReadListenCounters() {
  // Two lines per group: the names, then the values.
  std::ifstream file("/proc/net/netstat");
  ListenCounters counters;
  std::string names, values;
  while (std::getline(file, names) && std::getline(file, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream nameFields(names), valueFields(values);
    std::string name, value;
    // Names and values match by position only, so both streams must advance together. The
    // "TcpExt:" that starts both lines is the first pair and matches none of the tests.
    while (nameFields >> name && valueFields >> value) {
      if (name == "ListenOverflows") counters.ListenOverflows = std::stoull(value);
      if (name == "ListenDrops") counters.ListenDrops = std::stoull(value);
      if (name == "SyncookiesSent") counters.SyncookiesSent = std::stoull(value);
    }
  }
  return counters;
}

uint64_t ReadTlbShootdowns() {
  // A row "TLB: <count per core> ... TLB shootdowns".
  std::ifstream file("/proc/interrupts");
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string label;
    if (!(fields >> label) || label != "TLB:") continue;
    uint64_t total = 0;
    // Extraction fails at the first word after the counts, which ends the sum: "TLB: 5 7 TLB
    // shootdowns" gives 12.
    for (uint64_t count; fields >> count;) total += count;
    return total;
  }
  return 0;
}

}  // namespace quorvil::bench
