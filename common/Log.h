#pragma once
// Standard output, a whole line per write call, so that lines of different
// threads never mix and every line is on its way at once. Any thread.

#include <string>
#include <string_view>

namespace quorvil {

void WriteLine(std::string_view text);
void WriteText(std::string_view text);  // no line end (a prompt)

// Text from the network made safe for a log line: every byte below 32 and
// 127 becomes \xHH (upper-case hex) and a backslash becomes \\, so that no
// terminal control sequence and no line end reaches the log, and the escaped
// text reads back unambiguously. Bytes from 128 up stay (Latin-1 names).
std::string EscapeForLog(std::string_view text);

}  // namespace quorvil
