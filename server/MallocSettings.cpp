#include "server/MallocSettings.h"

#include <cstdlib>
#include <malloc.h>
#include <string>
#include <string_view>
#include <sys/auxv.h>
#include <unistd.h>

namespace quorvil::server {
namespace {

constexpr std::string_view kNoThreadCaches = "glibc.malloc.tcache_count=0";
constexpr const char* kTunables = "GLIBC_TUNABLES";

}  // namespace

void RestartWithoutThreadCaches(char** argv) {
  const char* before = std::getenv(kTunables);
  std::string tunables = before ? before : "";
  if (tunables.find(kNoThreadCaches) != std::string::npos) return;
  // A program started with raised rights (setcap for a low port) has the
  // setting removed from its environment: it would start itself for ever.
  if (::getauxval(AT_SECURE) != 0) return;
  tunables += tunables.empty() ? "" : ":";
  tunables += kNoThreadCaches;
  if (::setenv(kTunables, tunables.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  if (before) {
    ::setenv(kTunables, before, 1);
  } else {
    ::unsetenv(kTunables);
  }
}

void SetMallocOptions() {
  // Left alone, malloc gives the loops up to eight arenas per core, and what
  // each arena keeps adds up; two cost no measurable speed.
  ::mallopt(M_ARENA_MAX, 2);
  // Blocks this large (a newcomer's every CLIENTINFO at once) are mapped and
  // unmapped on their own; left to malloc's own threshold, which grows with
  // the first such block freed, they came from the heap, and a join storm's
  // left the heap fragmented at several KiB per client that stayed.
  ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
}

void TrimHeap() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  ::malloc_trim(0);
#endif
}

}  // namespace quorvil::server
