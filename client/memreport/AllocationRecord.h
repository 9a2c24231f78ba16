#pragma once
// One live heap block as the memory report keeps it.

#include <cstddef>
#include <cstdint>

namespace quorvil::memreport {

// What the block was asked for by: plain heap routines (malloc and its kin)
// give plain blocks; only a block from operator new can be an object, which
// the report tells from its first word when it is written.
enum class Requester : uint8_t { HeapRoutine, NewOperator };

struct AllocationRecord {
  std::size_t Size = 0;           // bytes requested
  void* Address = nullptr;        // the block
  int32_t Tid = 0;                // the requesting thread's id (the system's)
  uintptr_t Caller = 0;           // return address into the requesting code; 0 if none
  Requester RequestedBy = Requester::HeapRoutine;
  AllocationRecord* Next = nullptr;              // the next older record
  AllocationRecord* Previous = nullptr;          // the next newer record
  AllocationRecord* OlderSameAddress = nullptr;  // an older record of the same address
};

}  // namespace quorvil::memreport
