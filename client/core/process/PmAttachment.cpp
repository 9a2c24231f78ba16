/*
 * Gives each attaching thread two ids from one process-wide counter and keeps them in thread-local
 * variables. The first id also goes into a locked set, so that any thread can count the attached
 * ones.
 */
#include "client/core/process/PmAttachment.h"

#include <atomic>
#include <mutex>
#include <set>

namespace quorvil {
namespace {

thread_local int32_t anchorBlock = 0;
thread_local int32_t messageQueue = 0;

// Starts at 1 because 0 means not attached.
std::atomic<int32_t> nextId{1};

struct AttachedThreads {
  std::mutex mutex;
  std::set<int32_t> anchorBlocks;
};

AttachedThreads& Attached() {
  static AttachedThreads* attached = new AttachedThreads;  // used by threads that outlive main
  return *attached;
}

}  // namespace

void AttachThreadToPm() {
  if (anchorBlock != 0) return;  // attached already: keep the ids
  anchorBlock = nextId.fetch_add(1);
  messageQueue = nextId.fetch_add(1);
  std::scoped_lock lock(Attached().mutex);
  Attached().anchorBlocks.insert(anchorBlock);
}

void DetachThreadFromPm() {
  // Detaching twice, or without attaching, does nothing.
  if (anchorBlock == 0) return;
  {
    std::scoped_lock lock(Attached().mutex);
    // Must come before the ids are zeroed, as the id is the set's key.
    Attached().anchorBlocks.erase(anchorBlock);
  }
  anchorBlock = 0;
  messageQueue = 0;
}

int32_t ThreadAnchorBlock() { return anchorBlock; }
int32_t ThreadMessageQueue() { return messageQueue; }

int AttachedThreadCount() {
  std::scoped_lock lock(Attached().mutex);
  return static_cast<int>(Attached().anchorBlocks.size());
}

}  // namespace quorvil
