#pragma once
// The tracked blocks: TrackedBlocks, the list of records newest first, with
// TrackedBytes and PeakTrackedBytes, and an index by address beside the
// list. The list keeps the order of the report and lists an address twice
// when it was handed out twice; the index finds the newest record of an
// address at once. Records and index come from the saved heap entries. Not
// locked itself: the tracker holds TrackerMutex around every call.

#include "client/memreport/AddressIndex.h"
#include "client/memreport/AllocationRecord.h"

#include <cstddef>
#include <cstdint>

namespace quorvil::memreport {

class AllocationList {
public:
  AllocationList() = default;
  ~AllocationList() { Clear(); }
  AllocationList(const AllocationList&) = delete;
  AllocationList& operator=(const AllocationList&) = delete;

  enum class AddResult { Added, AddedTwice, NoMemory };

  // The newest record whose Address is the address, or nullptr.
  AllocationRecord* FindAllocation(const void* address) const { return index_.Find(address); }
  // A new record at the head of the list. AddedTwice: the address was
  // tracked already, and is now listed twice. NoMemory: nothing was added.
  AddResult AddAllocation(std::size_t size, void* address, int32_t tid, uintptr_t caller, Requester requester);
  // Takes the newest record of the address off the list; false when there
  // is none.
  bool RemoveAllocation(const void* address);

  const AllocationRecord* Head() const { return head_; }
  std::size_t Count() const { return count_; }
  std::size_t IndexedAddresses() const { return index_.Count(); }
  int64_t TrackedBytes() const { return trackedBytes_; }
  int64_t PeakTrackedBytes() const { return peakTrackedBytes_; }
  // Empties the list, sets both counters to 0 and gives every record back.
  void Clear();

private:
  AllocationRecord* NewRecord();
  void ReleaseRecord(AllocationRecord* record);

  // Records are carved from chunks, and released ones kept for reuse, so
  // that a tracked allocation costs no second trip to the heap.
  struct Chunk;
  Chunk* chunks_ = nullptr;
  AllocationRecord* spare_ = nullptr;  // released records, through Next

  AllocationRecord* head_ = nullptr;  // newest
  AddressIndex index_;                // address -> newest record of it
  std::size_t count_ = 0;
  int64_t trackedBytes_ = 0;
  int64_t peakTrackedBytes_ = 0;
};

}  // namespace quorvil::memreport
