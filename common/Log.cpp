#include "common/Log.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace quorvil {
namespace {

void WriteAll(const std::string& text) {
  size_t offset = 0;
  while (offset < text.size()) {
    ssize_t written = ::write(STDOUT_FILENO, text.data() + offset, text.size() - offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    offset += static_cast<size_t>(written);
  }
}

}  // namespace

void WriteLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  WriteAll(line);
}

void WriteText(std::string_view text) { WriteAll(std::string(text)); }

}  // namespace quorvil
