#pragma once
// The tracked blocks by address: an open-addressing hash table (linear
// probing, deletion by backward shift) from a block's address to its newest
// record, so that finding a record costs the same with ten blocks as with a
// hundred thousand. Its slots come from the saved heap entries. Not locked
// itself: its owner holds the tracker's lock.

#include "client/memreport/AllocationRecord.h"

#include <cstddef>
#include <cstdint>

namespace quorvil::memreport {

class AddressIndex {
public:
  AddressIndex() = default;
  ~AddressIndex() { Clear(); }
  AddressIndex(const AddressIndex&) = delete;
  AddressIndex& operator=(const AddressIndex&) = delete;

  // The record for the address, or nullptr.
  AllocationRecord* Find(const void* address) const;
  // Sets the record for the address, adding the address when it is new;
  // false when the table could not grow (nothing changed).
  bool Set(const void* address, AllocationRecord* record);
  // Forgets the address; false when it was not there.
  bool Erase(const void* address);
  std::size_t Count() const { return count_; }
  // Forgets every address and gives the slots back.
  void Clear();

private:
  struct Slot {
    uintptr_t key;  // 0: empty (no block lives at address 0)
    AllocationRecord* record;
  };
  std::size_t Home(uintptr_t key) const;
  std::size_t FindSlot(uintptr_t key) const;  // the slot holding key, or capacity_
  bool Grow();

  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0;  // a power of two, or 0
  unsigned shift_ = 64;       // 64 - log2(capacity_)
  std::size_t count_ = 0;
};

}  // namespace quorvil::memreport
