#pragma once
// Threads that run a game module's code, which may never return (a set-up,
// a game). The client never waits for them: when its own shutdown is done
// and one still runs, the process ends at once instead of running the
// destructors that could pull objects from under it. Any thread.

#include <atomic>

namespace quorvil {

// Counts the calling thread as running foreign code for its lifetime. Put
// it first in the thread, so that it goes last.
class ForeignCodeScope {
public:
  ForeignCodeScope();
  ~ForeignCodeScope();
  ForeignCodeScope(const ForeignCodeScope&) = delete;
  ForeignCodeScope& operator=(const ForeignCodeScope&) = delete;
};

// How many threads run foreign code now.
int ForeignCodeThreads();

}  // namespace quorvil
