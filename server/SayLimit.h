#pragma once
// The chat's flood limit of one client: at most kLines lines in any
// kWindow. The caller reads the clock and passes it in. The client's own
// thread only.

#include <array>
#include <chrono>
#include <cstddef>

namespace quorvil::server {

class SayLimit {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kLines = 5;
  static constexpr std::chrono::seconds kWindow{10};

  // True, and the line counted, when it keeps within the limit; a refused
  // line does not count.
  bool Allow(Clock::time_point now) {
    if (count_ == kLines && now - said_[next_] < kWindow) return false;
    said_[next_] = now;
    next_ = (next_ + 1) % kLines;
    if (count_ < kLines) ++count_;
    return true;
  }

private:
  std::array<Clock::time_point, kLines> said_{};  // a ring; said_[next_] is the oldest once full
  size_t next_ = 0;
  size_t count_ = 0;
};

}  // namespace quorvil::server
