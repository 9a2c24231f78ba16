#pragma once
// The server's log: plain lines on standard output. Debug lines appear only
// while DebugMessages is on, read at each line so the console can switch it
// while clients are connected. Any thread.
//
// Every text part of a line goes through EscapeForLog: client names, command
// lines and whatever else came from the network cannot put control bytes on
// the operator's terminal or split one event over two lines. The server's own
// words have nothing in them to escape.

#include "common/Log.h"
#include "common/StringRoutines.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvil::server {

// Written by the main thread alone; read by every thread.
extern std::atomic<bool> DebugMessages;

inline void AppendLogPart(std::string& line, std::string_view part) { line += EscapeForLog(part); }
inline void AppendLogPart(std::string& line, int32_t number) { line += IntToStr(number); }

// A line that is always written.
template <typename... Parts>
void LogLine(const Parts&... parts) {
  std::string line;
  (AppendLogPart(line, parts), ...);
  WriteLine(line);
}

// The parts are joined only while debug messages are on, so a server that
// runs without them builds no log text for every line it handles.
template <typename... Parts>
void DebugLine(const Parts&... parts) {
  if (!DebugMessages) return;
  std::string line;
  (AppendLogPart(line, parts), ...);
  WriteLine(line);
}

}  // namespace quorvil::server
