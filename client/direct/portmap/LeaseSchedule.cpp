/*
 * Keeps the two due times, renewal winning over a check, and judges from epochs whether a router
 * restarted.
 */
#include "client/direct/portmap/LeaseSchedule.h"

#include <algorithm>

namespace quorvil {

void LeaseSchedule::Granted(Clock::time_point now, std::chrono::seconds lifetime) {
  // A lease of 0 or 1 s would halve to 0 and be renewed without pause.
  renewAt_ = now + std::max(std::chrono::seconds(1), lifetime / 2);
  checkAt_ = now + checkInterval_;
}

LeaseSchedule::Due LeaseSchedule::WhatIsDue(Clock::time_point now) const {
  if (now >= renewAt_) return Due::Renewal;
  if (now >= checkAt_) return Due::Check;
  return Due::Nothing;
}

bool EpochShowsRestart(uint32_t previousEpoch, uint32_t epoch, std::chrono::seconds elapsed) {
  // From epoch 1000, 80 s later 1070 is expected: 1067 shows a restart, 1068 does not.
  uint64_t expected = uint64_t{previousEpoch} + static_cast<uint64_t>(elapsed.count()) * 7 / 8;
  return uint64_t{epoch} + 2 < expected;
}

}  // namespace quorvil
