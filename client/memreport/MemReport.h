#pragma once
// The memory report: with -MEMUINFO among the client's arguments, every
// heap block of the process is tracked from the moment the program is
// loaded (before its own static objects and before QApplication exist),
// misuse of the heap is logged to MemUInfo.log as it happens, and at the end
// of the process, after every other exit step, the report of the peak heap
// use and of every block never released is appended to it. Without the
// switch the heap entry points go straight to the C library's and no file is
// touched.
//
// TrackerMutex (recursive) guards the list and both counters; the heap entry
// points below take it for every tracked request, so requests of all threads
// are serialised while tracking runs. Any thread.

#include "client/memreport/AllocationRecord.h"
#include "client/memreport/SavedHeapEntries.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvil::memreport {

// True from the start of tracking until the report begins. The heap entry
// points read it on every call, so it is the only cost without the switch.
extern std::atomic<bool> MemReportEnabled;

inline bool Tracking() { return MemReportEnabled.load(std::memory_order_relaxed); }

// What a heap entry point was asked for.
struct HeapRequest {
  std::size_t size = 0;        // bytes requested, as the record keeps them
  std::size_t alignment = 0;   // 0: the heap's own alignment
  bool zeroed = false;         // calloc
  uintptr_t caller = 0;        // return address into the requesting code
  Requester requester = Requester::HeapRoutine;
};

// Run first thing in the process, with its arguments: tracks the heap and
// registers the report for the process's end (exit and quick_exit) when the
// client's arguments hold -MEMUINFO. True when tracking began.
bool InitMemReport(int argc, const char* const* argv);

// The tracker's heap entry points, for the program's malloc, free, realloc
// and operator new and delete while Tracking().
void* TrackedGetMem(const HeapRequest& request);
void TrackedFreeMem(void* block);
void* TrackedReallocMem(void* block, std::size_t size, uintptr_t caller);

// Ends tracking and appends the report; the exit procedure. Does nothing
// when nothing is tracked.
void WriteMemReport();

// What InitMemReport starts, without the switch and without an exit
// procedure, with MemUInfo.log in the folder (the current one when null):
// for tests, which end it with WriteMemReport. False when tracking runs
// already.
bool StartTracking(const char* logFolder);

// A copy of the tracker's state, taken under its lock, in memory of the
// saved heap entries. For tests.
struct TrackedBlock {
  void* address;
  std::size_t size;
  int32_t tid;
  uintptr_t caller;
  Requester requester;
};
struct TrackerState {
  int64_t trackedBytes = 0;
  int64_t peakTrackedBytes = 0;
  std::size_t indexedAddresses = 0;  // distinct addresses in the index
  std::vector<TrackedBlock, SavedHeapAllocator<TrackedBlock>> blocks;  // the list, newest first
};
TrackerState InspectTracker();

}  // namespace quorvil::memreport
