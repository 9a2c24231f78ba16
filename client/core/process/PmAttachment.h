#pragma once
// The per-thread attachment to the window system. Every thread that touches
// a window attaches first and detaches as its last window action; the two ids
// it is given go into the records handed to game modules. Calling thread only.

#include <cstdint>

namespace quorvil {

void AttachThreadToPm();
void DetachThreadFromPm();

// The calling thread's ids; 0 while it is not attached.
int32_t ThreadAnchorBlock();
int32_t ThreadMessageQueue();

// How many threads are attached now (any thread).
int AttachedThreadCount();

}  // namespace quorvil
