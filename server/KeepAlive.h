#pragma once

#include <cstdint>

namespace quorvil::server {

// The client thread's wait for a line; a silent client is pinged after one
// such wait and dropped after the next.
constexpr int32_t kKeepAliveWaitMs = 20000;

}  // namespace quorvil::server
