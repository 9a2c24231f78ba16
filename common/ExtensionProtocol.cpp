/*
 * Builds and takes apart the lines by which a client learns the server's extension words. The
 * writer puts one blank before each word, while the reader also accepts runs of blanks and a line
 * without words.
 */
#include "common/ExtensionProtocol.h"

#include "common/ErrorTable.h"

namespace quorvil::lobby {

std::string FeaturesLine(std::span<const std::string_view> words) {
  std::string line(kFeatures);
  for (std::string_view word : words) {
    line += ' ';
    line += word;
  }
  return line;
}

bool ReadFeaturesLine(std::string_view line, std::vector<std::string>* words) {
  if (line.substr(0, kFeatures.size()) != kFeatures) return false;
  std::string_view rest = line.substr(kFeatures.size());
  // The keyword must end here: "FEATURESX" fails, while "FEATURES" alone succeeds with no words.
  // Up to this point the caller's list is untouched.
  if (!rest.empty() && rest.front() != ' ') return false;
  words->clear();
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find(' ');
    words->emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  return true;
}

bool IsFeaturesRefusal(std::string_view line) {
  return ErrorReplyCode(line) == ERR_UNKNOWN_COMMAND && line.ends_with(std::string(" : ") + std::string(kGetFeatures));
}

}  // namespace quorvil::lobby
