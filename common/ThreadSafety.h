#pragma once
// clang's thread-safety attributes. Built with clang and -Wthread-safety, a
// field read without its lock, or a routine called without the lock it
// requires, is a compile error; other compilers ignore them.

#if defined(__clang__)
#define QUORVIL_TSA(x) __attribute__((x))
#else
#define QUORVIL_TSA(x)
#endif

#define CAPABILITY(x) QUORVIL_TSA(capability(x))
#define SCOPED_CAPABILITY QUORVIL_TSA(scoped_lockable)
#define GUARDED_BY(x) QUORVIL_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) QUORVIL_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QUORVIL_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QUORVIL_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) QUORVIL_TSA(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) QUORVIL_TSA(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) QUORVIL_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUORVIL_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QUORVIL_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QUORVIL_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) QUORVIL_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) QUORVIL_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QUORVIL_TSA(no_thread_safety_analysis)
