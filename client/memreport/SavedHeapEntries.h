#pragma once
// The C library's own heap entry points. The program's replacements of
// malloc and operator new hand every request to them; while the memory
// report runs, the tracker's own records and tables come from them too, so
// they are never tracked themselves. Any thread.

#include <cstddef>
#include <new>

extern "C" {
// Exported by glibc under these names for programs that replace malloc.
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace quorvil::memreport::SavedHeapEntries {

inline void* GetMem(std::size_t size) { return __libc_malloc(size); }
inline void FreeMem(void* block) { __libc_free(block); }
inline void* ReallocMem(void* block, std::size_t size) { return __libc_realloc(block, size); }
inline void* GetZeroedMem(std::size_t size) { return __libc_calloc(1, size); }
inline void* GetAlignedMem(std::size_t alignment, std::size_t size) { return __libc_memalign(alignment, size); }

}  // namespace quorvil::memreport::SavedHeapEntries

namespace quorvil::memreport {

// A standard allocator on the saved entries, for containers that the tracker
// or a test fills while the report runs.
template <typename T>
struct SavedHeapAllocator {
  using value_type = T;
  SavedHeapAllocator() = default;
  template <typename U>
  SavedHeapAllocator(const SavedHeapAllocator<U>&) {}
  T* allocate(std::size_t count) {
    if (void* block = SavedHeapEntries::GetMem(count * sizeof(T))) return static_cast<T*>(block);
    throw std::bad_alloc();
  }
  void deallocate(T* block, std::size_t) { SavedHeapEntries::FreeMem(block); }
  template <typename U>
  bool operator==(const SavedHeapAllocator<U>&) const { return true; }
};

}  // namespace quorvil::memreport
