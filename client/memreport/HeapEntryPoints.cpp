// The program's own heap entry points: malloc and its kin, and the global
// operator new and delete in all their forms. Every library of the process
// allocates through them. While the memory report is off they go straight to
// the C library's own functions; while it runs they are the tracker's.
// Built without the compiler's knowledge of these functions (see
// CMakeLists.txt), so that it turns none of them into a call of another.

#include "client/memreport/MemReport.h"
#include "client/memreport/SavedHeapEntries.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <unistd.h>

namespace {

using quorvil::memreport::HeapRequest;
using quorvil::memreport::Requester;
using quorvil::memreport::TrackedFreeMem;
using quorvil::memreport::TrackedGetMem;
using quorvil::memreport::TrackedReallocMem;
using quorvil::memreport::Tracking;
namespace Saved = quorvil::memreport::SavedHeapEntries;

// The return address of the entry point, in the code that called it.
#define QUORVIL_CALLER() reinterpret_cast<uintptr_t>(__builtin_return_address(0))

bool IsPowerOfTwo(std::size_t value) { return value != 0 && (value & (value - 1)) == 0; }

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

void* GetMem(std::size_t size, std::size_t alignment, uintptr_t caller, Requester requester) {
  if (__builtin_expect(!Tracking(), 1))
    return alignment ? Saved::GetAlignedMem(alignment, size) : Saved::GetMem(size);
  return TrackedGetMem({.size = size, .alignment = alignment, .caller = caller, .requester = requester});
}

void FreeMem(void* block) {
  if (!block) return;
  if (__builtin_expect(!Tracking(), 1)) return Saved::FreeMem(block);
  TrackedFreeMem(block);
}

// operator new: the heap, then the new-handler, until there is a block or
// no handler; then std::bad_alloc, or nullptr for the nothrow forms.
void* NewBlock(std::size_t size, std::size_t alignment, uintptr_t caller, bool mayThrow) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* block = GetMem(size, alignment, caller, Requester::NewOperator)) return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) {
      if (mayThrow) throw std::bad_alloc();
      return nullptr;
    }
    if (mayThrow) {
      handler();
    } else {
      try {
        handler();
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
  }
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept { return GetMem(size, 0, QUORVIL_CALLER(), Requester::HeapRoutine); }

void free(void* block) noexcept { FreeMem(block); }

void* calloc(std::size_t count, std::size_t size) noexcept {
  std::size_t bytes = 0;
  if (__builtin_expect(!Tracking(), 1) || __builtin_mul_overflow(count, size, &bytes))
    return __libc_calloc(count, size);
  return TrackedGetMem({.size = bytes, .zeroed = true, .caller = QUORVIL_CALLER()});
}

void* realloc(void* block, std::size_t size) noexcept {
  if (__builtin_expect(!Tracking(), 1)) return Saved::ReallocMem(block, size);
  return TrackedReallocMem(block, size, QUORVIL_CALLER());
}

void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  if (__builtin_expect(!Tracking(), 1)) return Saved::ReallocMem(block, bytes);
  return TrackedReallocMem(block, bytes, QUORVIL_CALLER());
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return GetMem(size, alignment, QUORVIL_CALLER(), Requester::HeapRoutine);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return GetMem(size, alignment, QUORVIL_CALLER(), Requester::HeapRoutine);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
  if (!IsPowerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  const int saved = errno;
  void* block = GetMem(size, alignment, QUORVIL_CALLER(), Requester::HeapRoutine);
  errno = saved;
  if (!block) return ENOMEM;
  *result = block;
  return 0;
}

void* valloc(std::size_t size) noexcept { return GetMem(size, PageSize(), QUORVIL_CALLER(), Requester::HeapRoutine); }

void* pvalloc(std::size_t size) noexcept {
  const std::size_t page = PageSize();
  std::size_t rounded = 0;
  if (__builtin_add_overflow(size, page - 1, &rounded)) {
    errno = ENOMEM;
    return nullptr;
  }
  rounded &= ~(page - 1);
  return GetMem(rounded ? rounded : page, page, QUORVIL_CALLER(), Requester::HeapRoutine);
}

}  // extern "C"

// The global operators. The caller recorded is the code with the new
// expression, one frame above the heap routine that operator new calls.

void* operator new(std::size_t size) { return NewBlock(size, 0, QUORVIL_CALLER(), true); }
void* operator new[](std::size_t size) { return NewBlock(size, 0, QUORVIL_CALLER(), true); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return NewBlock(size, 0, QUORVIL_CALLER(), false);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return NewBlock(size, 0, QUORVIL_CALLER(), false);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return NewBlock(size, static_cast<std::size_t>(alignment), QUORVIL_CALLER(), true);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return NewBlock(size, static_cast<std::size_t>(alignment), QUORVIL_CALLER(), true);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return NewBlock(size, static_cast<std::size_t>(alignment), QUORVIL_CALLER(), false);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return NewBlock(size, static_cast<std::size_t>(alignment), QUORVIL_CALLER(), false);
}

void operator delete(void* block) noexcept { FreeMem(block); }
void operator delete[](void* block) noexcept { FreeMem(block); }
void operator delete(void* block, std::size_t) noexcept { FreeMem(block); }
void operator delete[](void* block, std::size_t) noexcept { FreeMem(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { FreeMem(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { FreeMem(block); }
void operator delete(void* block, std::align_val_t) noexcept { FreeMem(block); }
void operator delete[](void* block, std::align_val_t) noexcept { FreeMem(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { FreeMem(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { FreeMem(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { FreeMem(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { FreeMem(block); }
