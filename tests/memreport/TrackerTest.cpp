// The tracker in this test's own process, which carries the program's heap
// entry points as the client does: what each entry point records, and many
// threads allocating at once.

#include "client/memreport/MemReport.h"
#include "client/memreport/ProgramSymbols.h"
#include "client/memreport/SavedHeapEntries.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <new>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvil::memreport {
namespace {

namespace fs = std::filesystem;

template <typename T>
using SavedVector = std::vector<T, SavedHeapAllocator<T>>;

int32_t ThisThread() { return static_cast<int32_t>(::syscall(SYS_gettid)); }

// The records of the given blocks, by address; a block listed twice counts twice.
std::multimap<void*, TrackedBlock> RecordsOf(const TrackerState& state, const SavedVector<void*>& blocks) {
  SavedVector<void*> sorted = blocks;
  std::sort(sorted.begin(), sorted.end());
  std::multimap<void*, TrackedBlock> found;
  for (const TrackedBlock& block : state.blocks) {
    if (std::binary_search(sorted.begin(), sorted.end(), block.address)) found.emplace(block.address, block);
  }
  return found;
}

// The list and the counters agree with each other.
void ExpectConsistent(const TrackerState& state) {
  int64_t sum = 0;
  SavedVector<void*> addresses;
  for (const TrackedBlock& block : state.blocks) {
    sum += static_cast<int64_t>(block.size);
    addresses.push_back(block.address);
  }
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(state.trackedBytes, sum);
  EXPECT_GE(state.peakTrackedBytes, state.trackedBytes);
  EXPECT_EQ(state.indexedAddresses,
            static_cast<std::size_t>(std::unique(addresses.begin(), addresses.end()) - addresses.begin()));
}

class TrackerTest : public ::testing::Test {
protected:
  void SetUp() override { folder_ = quorvil::testing::FreshTestFolder("quorvil-tracker"); }
  void TearDown() override {
    WriteMemReport();  // ends tracking, whatever the test left
    fs::remove_all(folder_);
  }
  void Start() { ASSERT_TRUE(StartTracking(folder_.c_str())); }
  std::string Log() { return quorvil::testing::FileBytes(folder_ / "MemUInfo.log"); }
  fs::path folder_;
};

TEST_F(TrackerTest, NothingIsTrackedUntilItStarts) {
  ASSERT_FALSE(Tracking());
  void* block = std::malloc(77);
  EXPECT_TRUE(InspectTracker().blocks.empty());
  std::free(block);
  EXPECT_FALSE(fs::exists(folder_ / "MemUInfo.log"));
}

TEST_F(TrackerTest, EveryEntryPointIsTracked) {
  Start();
  EXPECT_FALSE(StartTracking(folder_.c_str())) << "once at a time";
  const int32_t tid = ThisThread();
  SavedVector<void*> blocks;
  struct Expected {
    std::size_t size;
    Requester requester;
  };
  SavedVector<Expected> expected;
  auto note = [&](void* block, std::size_t size, Requester requester) {
    blocks.push_back(block);
    expected.push_back({size, requester});
  };
  note(std::malloc(11), 11, Requester::HeapRoutine);
  note(std::calloc(3, 7), 21, Requester::HeapRoutine);
  note(std::realloc(nullptr, 13), 13, Requester::HeapRoutine);
  note(std::realloc(std::malloc(5), 500), 500, Requester::HeapRoutine);
  note(::memalign(64, 17), 17, Requester::HeapRoutine);
  note(std::aligned_alloc(128, 256), 256, Requester::HeapRoutine);
  void* aligned = nullptr;
  ASSERT_EQ(::posix_memalign(&aligned, 32, 19), 0);
  note(aligned, 19, Requester::HeapRoutine);
  note(::operator new(23), 23, Requester::NewOperator);
  note(::operator new[](29), 29, Requester::NewOperator);
  note(::operator new(31, std::nothrow), 31, Requester::NewOperator);
  note(::operator new(37, std::align_val_t{64}), 37, Requester::NewOperator);

  const TrackerState state = InspectTracker();
  ExpectConsistent(state);
  const auto records = RecordsOf(state, blocks);
  SavedVector<uintptr_t> callers;
  ASSERT_EQ(records.size(), blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    const TrackedBlock& record = records.find(blocks[i])->second;
    EXPECT_EQ(record.size, expected[i].size);
    EXPECT_EQ(record.requester, expected[i].requester);
    EXPECT_EQ(record.tid, tid);
    callers.push_back(record.caller);
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[5]) % 128, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[10]) % 64, 0u);

  std::free(blocks[0]);
  std::free(blocks[1]);
  std::free(blocks[2]);
  std::free(blocks[3]);
  std::free(blocks[4]);
  std::free(blocks[5]);
  std::free(blocks[6]);
  ::operator delete(blocks[7], std::size_t{23});
  ::operator delete[](blocks[8]);
  ::operator delete(blocks[9], std::nothrow);
  ::operator delete(blocks[10], std::align_val_t{64});
  EXPECT_TRUE(RecordsOf(InspectTracker(), blocks).empty());
  ExpectConsistent(InspectTracker());
  EXPECT_EQ(Log(), "") << "no misuse, no line";

  WriteMemReport();  // the symbols are read at report time, untracked
  for (uintptr_t caller : callers) {
    const auto site = ProgramSymbols::Get().CallSite(caller);
    ASSERT_TRUE(site) << "the caller is this test's own code";
    EXPECT_EQ(site->file, "TrackerTest.cpp");
  }
}

TEST_F(TrackerTest, MisuseIsLoggedAsItHappens) {
  Start();
  std::free(SavedHeapEntries::GetMem(8));
  EXPECT_EQ(Log(), "WARNING: Freeing a non allocated memory address!\r\n");
  SavedHeapEntries::FreeMem(std::realloc(SavedHeapEntries::GetMem(8), 80));
  EXPECT_EQ(Log(), "WARNING: Freeing a non allocated memory address!\r\n"
                   "ERROR: Reallocating a non allocated memory address!\r\n");
  std::free(nullptr);  // no block at all: nothing to say
  EXPECT_EQ(Log(), "WARNING: Freeing a non allocated memory address!\r\n"
                   "ERROR: Reallocating a non allocated memory address!\r\n");
}

// The position of the block in the list, newest first; the list's length
// when it is not there.
std::size_t PlaceOf(const TrackerState& state, const void* block) {
  std::size_t place = 0;
  while (place < state.blocks.size() && state.blocks[place].address != block) ++place;
  return place;
}

// realloc to more than any heap gives, so that it fails and the block stays;
// through a pointer, so that the compiler does not take the block for gone.
void* FailedResize(void* block) {
  void* (*volatile resize)(void*, std::size_t) = std::realloc;
  return resize(block, SIZE_MAX / 2);
}

// A resize that the heap cannot give leaves the block as it was: its record
// stays, in its place among the others, with its size and its caller.
TEST_F(TrackerTest, AFailedResizeLeavesTheRecordAsItWas) {
  Start();
  void* older = std::malloc(24);
  void* newer = std::malloc(8);
  const TrackerState before = InspectTracker();
  const std::size_t olderPlace = PlaceOf(before, older);
  ASSERT_LT(olderPlace, before.blocks.size());
  ASSERT_LT(PlaceOf(before, newer), olderPlace);
  ASSERT_EQ(FailedResize(older), nullptr);

  const TrackerState after = InspectTracker();
  ExpectConsistent(after);
  ASSERT_LT(PlaceOf(after, older), after.blocks.size());
  EXPECT_LT(PlaceOf(after, newer), PlaceOf(after, older)) << "the older block is not the newest";
  const TrackedBlock& record = after.blocks[PlaceOf(after, older)];
  EXPECT_EQ(record.size, 24u);
  EXPECT_EQ(record.caller, before.blocks[olderPlace].caller);
  EXPECT_EQ(after.trackedBytes, before.trackedBytes);
  std::free(newer);
  std::free(older);
  EXPECT_EQ(Log(), "") << "no misuse, no line";
}

// Nor does a failed resize of an address listed twice say that the address
// was handed out twice once more.
TEST_F(TrackerTest, AFailedResizeOfAnAddressListedTwiceLogsNothingMore) {
  Start();
  void* first = std::malloc(40);
  SavedHeapEntries::FreeMem(first);  // behind the tracker's back
  void* second = std::malloc(40);
  ASSERT_EQ(first, second) << "the heap did not give the chunk back at once";
  const std::string twice = "ERROR: Multiple Allocation for the same address!\r\n";
  EXPECT_EQ(Log(), twice);
  ASSERT_EQ(FailedResize(second), nullptr);
  EXPECT_EQ(Log(), twice);
  ExpectConsistent(InspectTracker());
  std::free(second);  // its newest record; the older one stays to the report
}

TEST_F(TrackerTest, AllocationsFromManyThreadsAtOnceStayExact) {
  constexpr int kThreads = 16;
  constexpr int kBlocks = 3000;
  Start();
  const TrackerState before = InspectTracker();
  struct Work {
    int32_t tid = 0;
    SavedVector<void*> kept;
    SavedVector<std::size_t> sizes;
  };
  std::vector<Work> work(kThreads);
  std::atomic<int> arrived{0};
  std::atomic<bool> go{false}, release{false};
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Work& mine = work[t];
      mine.tid = ThisThread();
      mine.kept.reserve(kBlocks);
      mine.sizes.reserve(kBlocks);
      ++arrived;
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kBlocks; ++i) {
        const std::size_t size = 1 + static_cast<std::size_t>((i * 31 + t * 7) % 300);
        void* block = nullptr;
        switch (i % 4) {
          case 0: block = std::malloc(size); break;
          case 1: block = ::operator new(size); break;
          case 2: block = std::realloc(std::malloc(size / 2 + 1), size); break;
          case 3: block = std::calloc(1, size); break;
        }
        std::free(std::malloc(size));  // one that comes and goes
        mine.kept.push_back(block);
        mine.sizes.push_back(size);
      }
      ++released;
      while (!release) std::this_thread::yield();
      for (std::size_t i = 0; i < mine.kept.size(); i += 2) {
        if (i % 4 == 1) ::operator delete(mine.kept[i]);
        else std::free(mine.kept[i]);
      }
    });
  }
  while (arrived < kThreads) std::this_thread::yield();
  go = true;
  while (released < kThreads) std::this_thread::yield();

  // Every thread's blocks are all there, once each, with their sizes and
  // their thread; the list and the counters agree.
  TrackerState state = InspectTracker();
  ExpectConsistent(state);
  int64_t ours = 0;
  for (const Work& mine : work) {
    const auto records = RecordsOf(state, mine.kept);
    ASSERT_EQ(records.size(), mine.kept.size());
    for (std::size_t i = 0; i < mine.kept.size(); ++i) {
      const TrackedBlock& record = records.find(mine.kept[i])->second;
      ASSERT_EQ(record.size, mine.sizes[i]);
      ASSERT_EQ(record.tid, mine.tid);
      ours += static_cast<int64_t>(mine.sizes[i]);
    }
  }
  EXPECT_GE(state.trackedBytes - before.trackedBytes, ours);

  // Half of them released from all threads at once.
  release = true;
  for (auto& thread : threads) thread.join();
  state = InspectTracker();
  ExpectConsistent(state);
  for (Work& mine : work) {
    SavedVector<void*> freed, kept;
    for (std::size_t i = 0; i < mine.kept.size(); ++i) (i % 2 == 0 ? freed : kept).push_back(mine.kept[i]);
    EXPECT_TRUE(RecordsOf(state, freed).empty());
    EXPECT_EQ(RecordsOf(state, kept).size(), kept.size());
    for (void* block : kept) std::free(block);
  }
  state = InspectTracker();
  ExpectConsistent(state);
  for (const Work& mine : work) EXPECT_TRUE(RecordsOf(state, mine.kept).empty());
  EXPECT_EQ(Log(), "") << "no misuse, no line";
}

}  // namespace
}  // namespace quorvil::memreport
