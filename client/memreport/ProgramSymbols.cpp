#include "client/memreport/ProgramSymbols.h"

#include <backtrace.h>

#include <string_view>
#include <vector>

namespace quorvil::memreport {
namespace {

// A library without line information is the common case, not an error.
void IgnoreError(void*, const char*, int) {}

struct Frames {
  std::vector<SourceLine> located;  // innermost first
  std::vector<bool> inSystemHeader;
};

int NoteFrame(void* data, uintptr_t, const char* file, int line, const char*) {
  if (!file || line <= 0) return 0;
  auto& frames = *static_cast<Frames*>(data);
  const std::string_view path = file;
  const auto slash = path.rfind('/');
  frames.located.push_back({std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)), line});
  frames.inSystemHeader.push_back(path.starts_with("/usr/"));
  return 0;
}

void NoteSymbol(void* data, uintptr_t, const char* name, uintptr_t, uintptr_t) {
  if (name) *static_cast<std::string*>(data) = name;
}

}  // namespace

ProgramSymbols::ProgramSymbols() { state_ = backtrace_create_state(nullptr, 1, IgnoreError, nullptr); }

ProgramSymbols& ProgramSymbols::Get() {
  static ProgramSymbols* symbols = new ProgramSymbols;  // libbacktrace's state is never released
  return *symbols;
}

std::optional<SourceLine> ProgramSymbols::CallSite(uintptr_t returnAddress) {
  if (!state_ || returnAddress == 0) return std::nullopt;
  Frames frames;
  // The call instruction ends just before the address it returns to.
  backtrace_pcinfo(state_, returnAddress - 1, NoteFrame, IgnoreError, &frames);
  if (frames.located.empty()) return std::nullopt;
  for (std::size_t i = 0; i < frames.located.size(); ++i) {
    if (!frames.inSystemHeader[i]) return frames.located[i];
  }
  return frames.located.front();
}

std::string ProgramSymbols::SymbolAt(uintptr_t address) {
  std::string name;
  if (state_ && address != 0) backtrace_syminfo(state_, address, NoteSymbol, IgnoreError, &name);
  return name;
}

}  // namespace quorvil::memreport
