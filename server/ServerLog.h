#pragma once
// The server's log: plain lines on standard output. Debug lines appear only
// while DebugMessages is on, read at each line so the console can switch it
// while clients are connected. Any thread.

#include "common/Log.h"

#include <atomic>
#include <string_view>

namespace quorvil::server {

extern std::atomic<bool> DebugMessages;

inline void DebugLine(std::string_view text) {
  if (DebugMessages) WriteLine(text);
}

}  // namespace quorvil::server
