/*
 * Derives the guide's path from the program's folder and maps Help commands to headings.
 */
#include "client/ui/UserGuide.h"

namespace quorvil {

std::filesystem::path DocumentationFolder(const std::filesystem::path& programFolder) {
  // Resolves ".." in the text of the path alone, without asking the disk.
  return (programFolder / QUORVIL_DOCUMENTATION_FROM_PROGRAM).lexically_normal();
}

std::filesystem::path FindUserGuide(const std::filesystem::path& programFolder) {
  std::filesystem::path guide = DocumentationFolder(programFolder) / kUserGuideFileName;
  std::error_code error;
  // With an error argument a failed lookup yields false instead of throwing.
  return std::filesystem::is_regular_file(guide, error) ? guide : std::filesystem::path();
}

std::string_view HelpSection(ItemId command) {
  switch (command) {
    case kGeneralHelpCommand: return "Playing a game";
    case kUsingHelpCommand: return "Using this help";
    default: return {};  // the index: the guide's contents, at its top
  }
}

}  // namespace quorvil
