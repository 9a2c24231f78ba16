// The list of tracked blocks and its index by address, on their own.

#include "client/memreport/AddressIndex.h"
#include "client/memreport/AllocationList.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace quorvil::memreport {
namespace {

// The addresses are invented and no memory lies behind them, so these tests hold only while the
// index and the list use an address as a key and never read through it.
void* At(uintptr_t address) { return reinterpret_cast<void*>(address); }

// Follows Next from the head, so the result has the list's own order, newest first, and an address
// that is listed twice appears twice.
std::vector<uintptr_t> Addresses(const AllocationList& list) {
  std::vector<uintptr_t> addresses;
  for (const AllocationRecord* record = list.Head(); record; record = record->Next)
    addresses.push_back(reinterpret_cast<uintptr_t>(record->Address));
  return addresses;
}

TEST(AddressIndexTest, AgreesWithAMapThroughGrowthAndErasure) {
  AddressIndex index;
  // Every change is made to this map as well, so at any step it says what the index should hold.
  std::map<uintptr_t, AllocationRecord*> model;
  // The fixed seed gives the same steps on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  // The index is given pointers into this vector, so it must not grow during the test. Many
  // addresses share one of the 64 records.
  std::vector<AllocationRecord> records(64);
  for (int step = 0; step < 200000; ++step) {
    // Heap-like addresses: 16-byte steps in a few narrow ranges, so that
    // clusters form and erasure has to shift them.
    const uintptr_t address = 0x10000 + (random() % 3) * 0x100000 + (random() % 20000) * 16;
    AllocationRecord* record = &records[random() % records.size()];
    // About one step in three erases. With 3 * 20000 = 60000 possible addresses, erasing hits both
    // present and absent ones, and Set also meets addresses that already have a record, which it
    // must replace as the map does.
    if (random() % 3 == 0) {
      EXPECT_EQ(index.Erase(At(address)), model.erase(address) == 1);
    } else {
      ASSERT_TRUE(index.Set(At(address), record));
      model[address] = record;
    }
    // A full comparison looks up every address in the model, so it is made only once in 1000
    // steps.
    if (step % 1000 == 0) {
      ASSERT_EQ(index.Count(), model.size());
      for (const auto& [key, value] : model) ASSERT_EQ(index.Find(At(key)), value) << key;
    }
  }
  for (const auto& [key, value] : model) EXPECT_EQ(index.Find(At(key)), value);
  // 0x8 lies below the lowest address used above, 0x10000, so it was never set.
  EXPECT_EQ(index.Find(At(0x8)), nullptr);
  index.Clear();
  EXPECT_EQ(index.Count(), 0u);
  EXPECT_EQ(index.Find(At(model.begin()->first)), nullptr);
}

TEST(AddressIndexTest, AddressZeroIsNeverABlock) {
  AddressIndex index;
  AllocationRecord record;
  EXPECT_FALSE(index.Set(nullptr, &record));
  EXPECT_FALSE(index.Erase(nullptr));
  EXPECT_EQ(index.Find(nullptr), nullptr);
  // Nor with blocks in it, whose empty slots hold 0.
  ASSERT_TRUE(index.Set(At(0x100), &record));
  EXPECT_FALSE(index.Set(nullptr, &record));
  EXPECT_FALSE(index.Erase(nullptr));
  EXPECT_EQ(index.Find(nullptr), nullptr);
  EXPECT_EQ(index.Count(), 1u);
  EXPECT_EQ(index.Find(At(0x100)), &record);
}

TEST(AllocationListTest, NewestFirstWithTheCounters) {
  AllocationList list;
  EXPECT_EQ(list.AddAllocation(10, At(0x100), 1, 0x401000, Requester::HeapRoutine), AllocationList::AddResult::Added);
  EXPECT_EQ(list.AddAllocation(20, At(0x200), 2, 0x402000, Requester::NewOperator), AllocationList::AddResult::Added);
  EXPECT_EQ(list.AddAllocation(30, At(0x300), 3, 0, Requester::HeapRoutine), AllocationList::AddResult::Added);
  EXPECT_EQ(Addresses(list), (std::vector<uintptr_t>{0x300, 0x200, 0x100}));
  // 10 + 20 + 30 = 60. Nothing has been removed yet, so the peak is the same.
  EXPECT_EQ(list.TrackedBytes(), 60);
  EXPECT_EQ(list.PeakTrackedBytes(), 60);
  const AllocationRecord* found = list.FindAllocation(At(0x200));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Size, 20u);
  EXPECT_EQ(found->Tid, 2);
  EXPECT_EQ(found->Caller, 0x402000u);
  EXPECT_EQ(found->RequestedBy, Requester::NewOperator);

  EXPECT_TRUE(list.RemoveAllocation(At(0x200)));  // from the middle
  EXPECT_EQ(Addresses(list), (std::vector<uintptr_t>{0x300, 0x100}));
  EXPECT_TRUE(list.RemoveAllocation(At(0x300)));  // the head
  EXPECT_TRUE(list.RemoveAllocation(At(0x100)));  // the last
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_EQ(list.TrackedBytes(), 0);
  // Removing blocks lowers the current sum but not the peak, which stays at 60.
  EXPECT_EQ(list.PeakTrackedBytes(), 60);
  EXPECT_EQ(list.Count(), 0u);
}

TEST(AllocationListTest, AnUnknownAddressIsNotRemoved) {
  AllocationList list;
  list.AddAllocation(10, At(0x100), 1, 0, Requester::HeapRoutine);
  EXPECT_FALSE(list.RemoveAllocation(At(0x180)));
  EXPECT_EQ(list.FindAllocation(At(0x180)), nullptr);
  // A refused removal must leave both counters as they were.
  EXPECT_EQ(list.TrackedBytes(), 10);
  EXPECT_EQ(list.Count(), 1u);
}

TEST(AllocationListTest, AnAddressHandedOutTwiceIsListedTwiceAndTheNewestGoesFirst) {
  AllocationList list;
  list.AddAllocation(10, At(0x100), 1, 0xA, Requester::HeapRoutine);
  list.AddAllocation(5, At(0x500), 1, 0xB, Requester::HeapRoutine);
  // The new record becomes the head and the one that a lookup finds, while the older record for
  // 0x100 stays in the list behind 0x500.
  EXPECT_EQ(list.AddAllocation(20, At(0x100), 1, 0xC, Requester::HeapRoutine), AllocationList::AddResult::AddedTwice);
  EXPECT_EQ(Addresses(list), (std::vector<uintptr_t>{0x100, 0x500, 0x100}));
  EXPECT_EQ(list.TrackedBytes(), 35);
  // Three records, 10 + 5 + 20 = 35 bytes, but only two different addresses, since the index holds
  // one entry per address.
  EXPECT_EQ(list.IndexedAddresses(), 2u);
  EXPECT_EQ(list.FindAllocation(At(0x100))->Caller, 0xCu);

  EXPECT_TRUE(list.RemoveAllocation(At(0x100)));
  // Removing the newest record must point the index back at the older one. Dropping the entry
  // instead would leave that record listed but impossible to find.
  EXPECT_EQ(list.FindAllocation(At(0x100))->Caller, 0xAu) << "the older record is found next";
  EXPECT_EQ(Addresses(list), (std::vector<uintptr_t>{0x500, 0x100}));
  EXPECT_EQ(list.TrackedBytes(), 15);
  EXPECT_TRUE(list.RemoveAllocation(At(0x100)));
  EXPECT_FALSE(list.RemoveAllocation(At(0x100)));
  EXPECT_EQ(list.IndexedAddresses(), 1u);
}

TEST(AllocationListTest, ManyBlocksKeepTheirOrderAndTheirSum) {
  AllocationList list;
  constexpr uintptr_t kBlocks = 50000;
  // Block i has size i and address i * 16, so one number gives both. Counting starts at 1 because
  // the index refuses address 0.
  for (uintptr_t i = 1; i <= kBlocks; ++i) list.AddAllocation(i, At(i * 16), 1, 0, Requester::HeapRoutine);
  // Every other one goes, oldest first.
  for (uintptr_t i = 1; i <= kBlocks; i += 2) ASSERT_TRUE(list.RemoveAllocation(At(i * 16)));
  int64_t sum = 0;
  // The even blocks remain, so the walk from the newest should meet 50000, 49998 and so on down to
  // 2.
  uintptr_t expected = kBlocks;
  for (const AllocationRecord* record = list.Head(); record; record = record->Next, expected -= 2) {
    ASSERT_EQ(record->Address, At(expected * 16));
    sum += static_cast<int64_t>(record->Size);
  }
  // The step after block 2 brings this to 0. A list cut short would leave it higher.
  EXPECT_EQ(expected, 0u);
  EXPECT_EQ(list.TrackedBytes(), sum);
  EXPECT_EQ(list.Count(), kBlocks / 2);
  // The peak was reached before the first removal: 50000 * 50001 / 2 = 1250025000 bytes.
  EXPECT_EQ(list.PeakTrackedBytes(), static_cast<int64_t>(kBlocks * (kBlocks + 1) / 2));
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.TrackedBytes(), 0);
  // Clear resets the peak too, unlike removing the blocks one by one.
  EXPECT_EQ(list.PeakTrackedBytes(), 0);
  // Address 32 is block 2, which was still tracked until Clear.
  EXPECT_EQ(list.FindAllocation(At(32)), nullptr);
}

}  // namespace
}  // namespace quorvil::memreport
