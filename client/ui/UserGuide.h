#pragma once
// Where the client's user guide is, and where in it each Help item opens it.
// The guide is installed beside the README in the documentation folder below
// the program's prefix; the build tree keeps a copy at the same place
// relative to the program, so one rule finds both. Any thread.

#include "client/core/window/DialogIds.h"

#include <filesystem>
#include <string_view>

namespace quorvil {

constexpr std::string_view kUserGuideFileName = "user-guide.md";

// The documentation folder of a program that lies in programFolder.
std::filesystem::path DocumentationFolder(const std::filesystem::path& programFolder);

// The guide of a program in programFolder; empty when it is not there.
std::filesystem::path FindUserGuide(const std::filesystem::path& programFolder);

// The heading of the guide that a Help command opens it at; empty for its top.
std::string_view HelpSection(ItemId command);

}  // namespace quorvil
