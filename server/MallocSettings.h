#pragma once
// How the server's heap is set up for crowds of clients that come and go:
// no per-thread caches, few arenas, large blocks mapped on their own. Main
// thread, before any other thread starts.

namespace quorvil::server {

// glibc keeps up to seven freed blocks of each small size per thread, and
// after a storm those blocks, scattered over the heap it grew, keep their
// pages from going back to the system (about 3 MB after 2,000 clients).
// The caches can be turned off only from the environment at start
// (GLIBC_TUNABLES), so the program starts itself once more with them off.
// Returns when that is not done: already off, a privileged start (where
// glibc drops the setting), or the start failed; the server then keeps
// the caches, which costs memory only.
void RestartWithoutThreadCaches(char** argv);

// Fewer arenas and a lower threshold for mapped blocks (mallopt).
void SetMallocOptions();

// Gives the freed heap back to the system (malloc_trim). Any thread. Does
// nothing in a sanitizer build: its allocator is its own, and glibc's heap,
// never used, would be set up by the first trim, unguarded, on whichever
// loops trim at that moment.
void TrimHeap();

}  // namespace quorvil::server
