#pragma once
// Checks of what the user types into the main dialog's two entry fields.
// Pure functions.

#include <string_view>

namespace quorvil {

// Not empty, and neither a double quote nor an apostrophe anywhere.
bool IsValidUserName(std::string_view text);
// host ":" port: letters, digits and "." in the host (which may be empty), and
// behind the first ":" a decimal number of at most 2147483647.
bool IsValidServerAddress(std::string_view text);

}  // namespace quorvil
