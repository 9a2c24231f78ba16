/*
 * Keeps one process-wide set of durations behind a mutex. A scope swaps its own set in and its end
 * swaps the saved one back, so overlapping scopes must end in reverse order.
 */
#include "client/core/lobby/LinkTimings.h"

#include "common/Mutex.h"

#include <utility>

namespace quorvil {
namespace {

Mutex timingsMutex;
LinkTimings timings GUARDED_BY(timingsMutex);

LinkTimings Exchange(const LinkTimings& replacement) {
  MutexLock lock(timingsMutex);
  return std::exchange(timings, replacement);
}

}  // namespace

LinkTimings CurrentLinkTimings() {
  MutexLock lock(timingsMutex);
  return timings;
}

ScopedLinkTimings::ScopedLinkTimings(const LinkTimings& replacement) : previous_(Exchange(replacement)) {}

ScopedLinkTimings::~ScopedLinkTimings() { Exchange(previous_); }

}  // namespace quorvil
