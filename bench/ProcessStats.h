#pragma once
// Figures of a running process from /proc, and the kernel's listen-queue
// counters, read before and after a load so that their change shows.

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace quorvil::bench {

struct ProcessStats {
  double CpuSeconds = 0;  // user + system
  uint64_t PeakKiB = 0;   // VmHWM
  uint64_t ResidentKiB = 0;  // VmRSS
  // RssAnon + VmSwap: the process's private anonymous memory (heap, stacks),
  // resident or swapped out; no pages of the program or its libraries, which
  // are shared with every other process that maps them, and no kernel socket
  // buffers. What the process costs the machine beyond its files.
  uint64_t AnonymousKiB = 0;
  int Threads = 0;
  int Descriptors = 0;
};
ProcessStats ReadProcessStats(pid_t pid);
// CPU time of the calling process (the load generator itself).
double OwnCpuSeconds();

// TcpExt counters that show an overflowing accept queue.
struct ListenCounters {
  uint64_t ListenOverflows = 0;
  uint64_t ListenDrops = 0;
  uint64_t SyncookiesSent = 0;
  ListenCounters operator-(const ListenCounters& before) const {
    return {ListenOverflows - before.ListenOverflows, ListenDrops - before.ListenDrops,
            SyncookiesSent - before.SyncookiesSent};
  }
};
ListenCounters ReadListenCounters();

// The TLB shootdown interrupts taken so far, summed over every core: the
// whole machine's, so read on an otherwise idle one. 0 where the kernel
// does not count them.
uint64_t ReadTlbShootdowns();

}  // namespace quorvil::bench
