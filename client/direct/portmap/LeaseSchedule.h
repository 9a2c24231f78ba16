#pragma once
// When the mapper next talks to the router about the mapping it holds: the
// renewal at half the lease the router granted, and between renewals, every
// check interval, a look whether the router still holds it (a router that
// restarted has forgotten it). Pure; one thread.

#include <chrono>
#include <cstdint>

namespace quorvil {

class LeaseSchedule {
public:
  using Clock = std::chrono::steady_clock;
  enum class Due { Nothing, Check, Renewal };

  explicit LeaseSchedule(std::chrono::seconds checkInterval) : checkInterval_(checkInterval) {}

  // A mapping made or renewed at now for lifetime.
  void Granted(Clock::time_point now, std::chrono::seconds lifetime);
  void Checked(Clock::time_point now) { checkAt_ = now + checkInterval_; }

  Due WhatIsDue(Clock::time_point now) const;
  Clock::time_point Next() const { return checkAt_ < renewAt_ ? checkAt_ : renewAt_; }

private:
  std::chrono::seconds checkInterval_;
  Clock::time_point renewAt_{};
  Clock::time_point checkAt_{};
};

// NAT-PMP's and PCP's sign of a router's restart: its epoch (seconds since it
// started) is behind what the time elapsed since its last answer makes
// expected, allowing for a slower clock there (7/8) and two seconds.
bool EpochShowsRestart(uint32_t previousEpoch, uint32_t epoch, std::chrono::seconds elapsed);

}  // namespace quorvil
