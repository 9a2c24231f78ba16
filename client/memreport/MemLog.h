#pragma once
// MemUInfo.log, the memory report's file: lines ended by CR LF, each line
// appended on its own (opened, written in one call, closed), so that lines
// already written are on disk whatever happens to the process later. Only
// plain system calls, no allocation: the tracker writes its warning lines
// while it holds its lock, from inside the heap's own entry points. Any
// thread; the folder is chosen before the first line.

#include <string_view>

namespace quorvil::memreport {

inline constexpr char kMemLogName[] = "MemUInfo.log";

// The file is MemUInfo.log in this folder (the current one when empty or
// when it cannot be read). False when the name would not fit.
bool SetMemLogFolder(const char* folder);
// Deletes the file; a failure is ignored.
void DeleteMemLog();
// Appends the line and CR LF, creating the file when there is none; when it
// can be neither opened nor created the line is dropped.
void WriteMemLog(std::string_view line);

}  // namespace quorvil::memreport
