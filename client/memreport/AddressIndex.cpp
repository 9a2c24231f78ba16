#include "client/memreport/AddressIndex.h"

#include "client/memreport/SavedHeapEntries.h"

namespace quorvil::memreport {
namespace {

constexpr std::size_t kFirstCapacity = 4096;

}  // namespace

std::size_t AddressIndex::Home(uintptr_t key) const {
  // Fibonacci hashing: heap addresses share their low bits, the product's
  // top bits do not.
  return static_cast<std::size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_);
}

std::size_t AddressIndex::FindSlot(uintptr_t key) const {
  if (capacity_ == 0 || key == 0) return capacity_;  // 0 marks the empty slots, never a block
  const std::size_t mask = capacity_ - 1;
  for (std::size_t i = Home(key);; i = (i + 1) & mask) {
    if (slots_[i].key == key) return i;
    if (slots_[i].key == 0) return capacity_;
  }
}

AllocationRecord* AddressIndex::Find(const void* address) const {
  const std::size_t i = FindSlot(reinterpret_cast<uintptr_t>(address));
  return i < capacity_ ? slots_[i].record : nullptr;
}

bool AddressIndex::Set(const void* address, AllocationRecord* record) {
  const auto key = reinterpret_cast<uintptr_t>(address);
  if (key == 0) return false;
  const std::size_t found = FindSlot(key);
  if (found < capacity_) {
    slots_[found].record = record;
    return true;
  }
  // At most half full, so that probes stay short.
  if ((count_ + 1) * 2 > capacity_ && !Grow()) return false;
  const std::size_t mask = capacity_ - 1;
  std::size_t i = Home(key);
  while (slots_[i].key != 0) i = (i + 1) & mask;
  slots_[i] = {key, record};
  ++count_;
  return true;
}

bool AddressIndex::Erase(const void* address) {
  std::size_t hole = FindSlot(reinterpret_cast<uintptr_t>(address));
  if (hole >= capacity_) return false;
  // Backward shift: every entry after the hole that may move into it does,
  // so that no probe sequence is ever cut by an empty slot.
  const std::size_t mask = capacity_ - 1;
  for (std::size_t i = (hole + 1) & mask; slots_[i].key != 0; i = (i + 1) & mask) {
    const std::size_t home = Home(slots_[i].key);
    // The entry at i may fill the hole when its home is not in (hole, i].
    const bool homeBetween = hole < i ? (home > hole && home <= i) : (home > hole || home <= i);
    if (!homeBetween) {
      slots_[hole] = slots_[i];
      hole = i;
    }
  }
  slots_[hole] = {0, nullptr};
  --count_;
  return true;
}

bool AddressIndex::Grow() {
  const std::size_t capacity = capacity_ ? capacity_ * 2 : kFirstCapacity;
  auto* slots = static_cast<Slot*>(SavedHeapEntries::GetZeroedMem(capacity * sizeof(Slot)));
  if (!slots) return false;
  Slot* old = slots_;
  const std::size_t oldCapacity = capacity_;
  slots_ = slots;
  capacity_ = capacity;
  shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(capacity));
  const std::size_t mask = capacity_ - 1;
  for (std::size_t j = 0; j < oldCapacity; ++j) {
    if (old[j].key == 0) continue;
    std::size_t i = Home(old[j].key);
    while (slots_[i].key != 0) i = (i + 1) & mask;
    slots_[i] = old[j];
  }
  SavedHeapEntries::FreeMem(old);
  return true;
}

void AddressIndex::Clear() {
  SavedHeapEntries::FreeMem(slots_);
  slots_ = nullptr;
  capacity_ = 0;
  shift_ = 64;
  count_ = 0;
}

}  // namespace quorvil::memreport
