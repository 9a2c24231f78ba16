#pragma once

#include <chrono>

namespace quorvil::server {

// A silent client is pinged after one such wait and dropped after the next.
// The programs keep the 20 s; tests give their own server shorter times.
struct KeepAliveTimes {
  std::chrono::milliseconds Wait{20000};
};

}  // namespace quorvil::server
