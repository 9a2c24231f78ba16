#pragma once
// Standard output, a whole line per write call, so that lines of different
// threads never mix and every line is on its way at once. Any thread.

#include <string_view>

namespace quorvil {

void WriteLine(std::string_view text);
void WriteText(std::string_view text);  // no line end (a prompt)

}  // namespace quorvil
