#include "client/memreport/MemReport.h"

#include "client/core/process/CommandLine.h"
#include "client/memreport/AllocationList.h"
#include "client/memreport/BlockClassifier.h"
#include "client/memreport/MemLog.h"
#include "client/memreport/ProgramSymbols.h"
#include "client/memreport/ReportText.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace quorvil::memreport {

constinit std::atomic<bool> MemReportEnabled{false};

namespace {

constexpr std::size_t kDumpBytes = 24;

// For the whole process, never destroyed: the report runs after every
// static destructor of the program.
template <typename T>
union NeverDestroyed {
  constexpr NeverDestroyed() : value() {}
  ~NeverDestroyed() {}
  T value;
};

constinit std::recursive_mutex TrackerMutex;
constinit NeverDestroyed<AllocationList> trackedBlocks;  // TrackerMutex
AllocationList& TrackedBlocks() { return trackedBlocks.value; }

char executable[PATH_MAX] = "";  // set when tracking starts
pid_t trackingPid = 0;           // the process that tracks (a forked child writes no report)

// The system's id of the calling thread, asked once per thread.
[[gnu::tls_model("initial-exec")]] thread_local int32_t cachedTid = 0;
int32_t CurrentTid() {
  if (cachedTid == 0) cachedTid = static_cast<int32_t>(::syscall(SYS_gettid));
  return cachedTid;
}

void* Allocate(const HeapRequest& request) {
  if (request.zeroed) return SavedHeapEntries::GetZeroedMem(request.size);
  if (request.alignment != 0) return SavedHeapEntries::GetAlignedMem(request.alignment, request.size);
  return SavedHeapEntries::GetMem(request.size);
}

// TrackerMutex held.
void AddAllocation(std::size_t size, void* block, int32_t tid, uintptr_t caller, Requester requester) {
  if (TrackedBlocks().AddAllocation(size, block, tid, caller, requester) == AllocationList::AddResult::AddedTwice)
    WriteMemLog("ERROR: Multiple Allocation for the same address!");
}

// TrackerMutex held.
void RemoveAllocation(void* block) {
  if (!TrackedBlocks().RemoveAllocation(block)) WriteMemLog("WARNING: Freeing a non allocated memory address!");
}

// A fork while another thread holds the lock would leave the child's copy
// locked for good; so no fork happens in the middle of a tracked request,
// and the child starts with a lock of its own (its thread is not the owner).
void LockForFork() { TrackerMutex.lock(); }
void UnlockAfterFork() { TrackerMutex.unlock(); }
void RenewLockInChild() { new (&TrackerMutex) std::recursive_mutex; }

void WriteMemReportAtExit() {
  if (::getpid() == trackingPid) WriteMemReport();
}

// A leaked block as copied while its owner could not release it.
struct BlockCopy {
  TrackedBlock record;
  char firstBytes[kDumpBytes];
  std::size_t firstByteCount;
  uintptr_t firstWord;  // blocks of operator new of a word or more, else 0
  bool pastTypeInfoSlot;
};

LeakedBlock Describe(const BlockCopy& copy, ProgramSymbols& symbols,
                     std::unordered_map<uintptr_t, std::optional<SourceLine>>& callSites) {
  LeakedBlock block;
  block.Tid = copy.record.tid;
  block.Address = reinterpret_cast<uintptr_t>(copy.record.address);
  block.Size = copy.record.size;
  block.Caller = copy.record.caller;
  if (copy.firstWord != 0) {
    Classification kind = ClassifyObject(copy.firstWord, copy.pastTypeInfoSlot, symbols.SymbolAt(copy.firstWord));
    block.Kind = kind.kind;
    block.TypeRef = kind.typeRef;
    block.ClassName = std::move(kind.className);
  }
  if (block.Kind == BlockKind::Plain) block.FirstBytes.assign(copy.firstBytes, copy.firstByteCount);
  if (block.Caller != 0) {
    auto [site, added] = callSites.try_emplace(block.Caller);
    if (added) site->second = symbols.CallSite(block.Caller);
    if (site->second) {
      block.CallerFile = site->second->file;
      block.CallerLine = site->second->line;
    }
  }
  return block;
}

}  // namespace

bool StartTracking(const char* logFolder) {
  std::scoped_lock lock(TrackerMutex);
  if (Tracking()) return false;
  TrackedBlocks().Clear();
  SetMemLogFolder(logFolder);
  DeleteMemLog();
  const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
  executable[length > 0 ? length : 0] = '\0';
  trackingPid = ::getpid();
  MemReportEnabled.store(true);
  return true;
}

bool InitMemReport(int argc, const char* const* argv) {
  if (!ReadClientArguments(argc, argv).memoryReport) return false;
  // Registered before anything is tracked, so that the exit procedures
  // registered later, the program's static destructors among them, all run
  // before the report; and so that their own list's growth is not counted.
  std::atexit(WriteMemReportAtExit);
  std::at_quick_exit(WriteMemReportAtExit);
  ::pthread_atfork(LockForFork, UnlockAfterFork, RenewLockInChild);
  if (!StartTracking(nullptr)) return false;
  if (executable[0] == '\0' && argc > 0 && argv[0]) {
    std::strncpy(executable, argv[0], sizeof executable - 1);
  }
  return true;
}

void* TrackedGetMem(const HeapRequest& request) {
  const int32_t tid = CurrentTid();
  std::scoped_lock lock(TrackerMutex);
  void* block = Allocate(request);
  // The report may have begun while this thread waited for the lock.
  if (block && Tracking()) AddAllocation(request.size, block, tid, request.caller, request.requester);
  return block;
}

void TrackedFreeMem(void* block) {
  std::scoped_lock lock(TrackerMutex);
  if (Tracking()) RemoveAllocation(block);
  SavedHeapEntries::FreeMem(block);
}

void* TrackedReallocMem(void* block, std::size_t size, uintptr_t caller) {
  if (!block) return TrackedGetMem({.size = size, .caller = caller});  // realloc(NULL, n) is malloc(n)
  const int32_t tid = CurrentTid();
  std::scoped_lock lock(TrackerMutex);
  if (!Tracking()) return SavedHeapEntries::ReallocMem(block, size);
  if (!TrackedBlocks().FindAllocation(block)) {
    WriteMemLog("ERROR: Reallocating a non allocated memory address!");
    return SavedHeapEntries::ReallocMem(block, size);
  }
  void* resized = SavedHeapEntries::ReallocMem(block, size);
  // Failed: the block stays as it was, and so does its record.
  if (!resized && size != 0) return nullptr;
  RemoveAllocation(block);
  if (resized) AddAllocation(size, resized, tid, caller, Requester::HeapRoutine);
  return resized;
}

void WriteMemReport() {
  std::vector<BlockCopy, SavedHeapAllocator<BlockCopy>> leaked;
  int64_t peak = 0;
  {
    std::scoped_lock lock(TrackerMutex);
    if (!Tracking()) return;
    // Copied while tracking still runs: an owner that releases a block now
    // waits for the lock, so every block is still there to be read.
    AllocationList& list = TrackedBlocks();
    try {
      leaked.reserve(list.Count());
    } catch (const std::bad_alloc&) {
      // No memory for the copy: tracking ends without a report (a wrong
      // one would be worse).
      MemReportEnabled.store(false);
      list.Clear();
      return;
    }
    for (const AllocationRecord* record = list.Head(); record; record = record->Next) {
      BlockCopy& copy = leaked.emplace_back();
      copy.record = {record->Address, record->Size, record->Tid, record->Caller, record->RequestedBy};
      copy.firstByteCount = record->Size < kDumpBytes ? record->Size : kDumpBytes;
      std::memcpy(copy.firstBytes, record->Address, copy.firstByteCount);
      copy.firstWord = 0;
      copy.pastTypeInfoSlot = false;
      if (record->RequestedBy == Requester::NewOperator && record->Size >= sizeof(uintptr_t)) {
        std::memcpy(&copy.firstWord, record->Address, sizeof copy.firstWord);
        copy.pastTypeInfoSlot = PointsPastTypeInfoSlot(copy.firstWord);
      }
    }
    peak = list.PeakTrackedBytes();
    // The C library's entry points are the heap's again: from here on
    // nothing is tracked, and a thread that waited for the lock finds out.
    MemReportEnabled.store(false);
    list.Clear();
  }
  // The leaked blocks themselves stay: threads that the process leaves to
  // its end (a game module's, Qt's) may still use them.
  ProgramSymbols& symbols = ProgramSymbols::Get();
  std::unordered_map<uintptr_t, std::optional<SourceLine>> callSites;
  std::vector<LeakedBlock> blocks;
  blocks.reserve(leaked.size());
  for (const BlockCopy& copy : leaked) blocks.push_back(Describe(copy, symbols, callSites));
  for (const std::string& line : MemReportLines(executable, peak, blocks)) WriteMemLog(line);
}

TrackerState InspectTracker() {
  TrackerState state;
  std::scoped_lock lock(TrackerMutex);
  const AllocationList& list = TrackedBlocks();
  state.trackedBytes = list.TrackedBytes();
  state.peakTrackedBytes = list.PeakTrackedBytes();
  state.indexedAddresses = list.IndexedAddresses();
  state.blocks.reserve(list.Count());
  for (const AllocationRecord* record = list.Head(); record; record = record->Next)
    state.blocks.push_back({record->Address, record->Size, record->Tid, record->Caller, record->RequestedBy});
  return state;
}

namespace {

void StartAtLoad(int argc, char** argv, char**) { InitMemReport(argc, argv); }

// glibc calls the functions of .init_array with the program's arguments,
// after the libraries' own initialisation; priority 101 runs this one before
// every static object of the program.
[[gnu::used, gnu::section(".init_array.00101")]] void (*startAtLoad)(int, char**, char**) = StartAtLoad;

}  // namespace

}  // namespace quorvil::memreport
