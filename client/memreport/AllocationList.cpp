/*
 * Keeps tracked blocks in a doubly linked list and an index from each address to its newest
 * record. AddAllocation takes records from the spare list, which NewRecord refills a chunk at a
 * time, and RemoveAllocation puts them back there. Chunks are freed only by Clear, so a removed
 * record's memory stays mapped but may be handed out again.
 */
#include "client/memreport/AllocationList.h"

#include "client/memreport/SavedHeapEntries.h"

#include <new>

namespace quorvil::memreport {

struct AllocationList::Chunk {
  static constexpr std::size_t kRecords = 4096;
  Chunk* next;
  AllocationRecord records[kRecords];
};

AllocationRecord* AllocationList::NewRecord() {
  if (!spare_) {
    void* memory = SavedHeapEntries::GetMem(sizeof(Chunk));
    if (!memory) return nullptr;
    auto* chunk = new (memory) Chunk;
    chunk->next = chunks_;
    chunks_ = chunk;
    for (auto& record : chunk->records) ReleaseRecord(&record);
  }
  AllocationRecord* record = spare_;
  // Next must be read before the reset below wipes it.
  spare_ = record->Next;
  *record = AllocationRecord{};
  return record;
}

void AllocationList::ReleaseRecord(AllocationRecord* record) {
  record->Next = spare_;
  spare_ = record;
}

AllocationList::AddResult AllocationList::AddAllocation(std::size_t size, void* address, int32_t tid,
                                                        uintptr_t caller, Requester requester) {
  // Looked up before Set overwrites the entry: adding address A twice leaves the index on the
  // second record, whose OlderSameAddress is the first.
  AllocationRecord* older = index_.Find(address);
  AllocationRecord* record = NewRecord();
  if (!record) return AddResult::NoMemory;
  // The list and the counters are still untouched here, so giving the record back undoes
  // everything.
  if (!index_.Set(address, record)) {
    ReleaseRecord(record);
    return AddResult::NoMemory;
  }
  record->Size = size;
  record->Address = address;
  record->Tid = tid;
  record->Caller = caller;
  record->RequestedBy = requester;
  record->OlderSameAddress = older;
  record->Next = head_;
  if (head_) head_->Previous = record;
  head_ = record;
  ++count_;
  trackedBytes_ += static_cast<int64_t>(size);
  if (peakTrackedBytes_ < trackedBytes_) peakTrackedBytes_ = trackedBytes_;
  return older ? AddResult::AddedTwice : AddResult::Added;
}

bool AllocationList::RemoveAllocation(const void* address) {
  AllocationRecord* record = index_.Find(address);
  if (!record) return false;
  // With A listed twice, the first removal points the index back at the older record and the
  // second erases the key.
  if (record->OlderSameAddress) index_.Set(address, record->OlderSameAddress);  // an existing key: no growth
  else index_.Erase(address);
  if (record->Previous) record->Previous->Next = record->Next;
  else head_ = record->Next;
  if (record->Next) record->Next->Previous = record->Previous;
  --count_;
  // The peak stays as it is: adding 100 and 50 and then removing 100 leaves 50 tracked, peak 150.
  trackedBytes_ -= static_cast<int64_t>(record->Size);
  ReleaseRecord(record);
  return true;
}

void AllocationList::Clear() {
  while (chunks_) {
    Chunk* next = chunks_->next;
    SavedHeapEntries::FreeMem(chunks_);
    chunks_ = next;
  }
  spare_ = nullptr;
  head_ = nullptr;
  index_.Clear();
  count_ = 0;
  trackedBytes_ = 0;
  peakTrackedBytes_ = 0;
}

}  // namespace quorvil::memreport
