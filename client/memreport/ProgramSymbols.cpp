/*
 * Turns addresses in the running process into source lines and symbol names by asking libdwfl
 * about the modules mapped into it. The constructor reports those modules once, and the lookups
 * then search that fixed set, so an address in a module loaded afterwards finds nothing. Both
 * lookups hold the mutex while they use the shared libdwfl session, and answer with an empty
 * result when the session could not be set up.
 */
#include "client/memreport/ProgramSymbols.h"

#include <dwarf.h>
#include <elfutils/libdwfl.h>

#include <cstdlib>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace quorvil::memreport {
namespace {

// A module's own file only: no separate debug file, and so never a
// debuginfod server (which a system may name in DEBUGINFOD_URLS).
int NoSeparateDebugFile(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word, char**) {
  return -1;
}

// libdwfl keeps a pointer to this table, so it must live as long as the session.
const Dwfl_Callbacks kCallbacks = {
    .find_elf = dwfl_linux_proc_find_elf,
    .find_debuginfo = NoSeparateDebugFile,
    .section_address = nullptr,
    .debuginfo_path = nullptr,
};

struct Frame {
  std::string_view path;
  int line;
};

// Copies the name out of the view, without folders: "/src/game/Heap.cpp" gives "Heap.cpp", and a
// path without a slash stays whole.
SourceLine FileAndLine(const Frame& frame) {
  const auto slash = frame.path.rfind('/');
  return {std::string(slash == std::string_view::npos ? frame.path : frame.path.substr(slash + 1)), frame.line};
}

}  // namespace

ProgramSymbols::ProgramSymbols() {
  dwfl_ = dwfl_begin(&kCallbacks);
  if (dwfl_ && (dwfl_linux_proc_report(dwfl_, ::getpid()) != 0 || dwfl_report_end(dwfl_, nullptr, nullptr) != 0)) {
    dwfl_end(dwfl_);
    dwfl_ = nullptr;
  }
}

ProgramSymbols& ProgramSymbols::Get() {
  static ProgramSymbols* symbols = new ProgramSymbols;  // for the rest of the process
  return *symbols;
}

std::optional<SourceLine> ProgramSymbols::CallSite(uintptr_t returnAddress) {
  std::scoped_lock lock(mutex_);
  if (!dwfl_ || returnAddress == 0) return std::nullopt;
  // The call instruction ends just before the address it returns to.
  const Dwarf_Addr pc = returnAddress - 1;
  Dwfl_Module* module = dwfl_addrmodule(dwfl_, pc);
  if (!module) return std::nullopt;
  Dwarf_Addr bias = 0;
  Dwarf_Die* unit = dwfl_module_addrdie(module, pc, &bias);
  Dwfl_Line* located = unit ? dwfl_module_getsrc(module, pc) : nullptr;
  int lineNumber = 0;
  const char* file = located ? dwfl_lineinfo(located, nullptr, &lineNumber, nullptr, nullptr, nullptr) : nullptr;
  if (!file || lineNumber <= 0) return std::nullopt;

  // The instruction's own line, then the call site of each inlined frame
  // around it, innermost first.
  std::vector<Frame> frames = {{file, lineNumber}};
  Dwarf_Die* scopes = nullptr;
  // libdwfl takes process addresses, but the DWARF data holds the module's own, hence the bias is
  // subtracted. The scopes come in an array from malloc, freed below.
  const int count = dwarf_getscopes(unit, pc - bias, &scopes);
  Dwarf_Files* files = nullptr;
  std::size_t fileCount = 0;
  if (count > 0 && dwarf_getsrcfiles(unit, &files, &fileCount) == 0) {
    for (int i = 0; i < count; ++i) {
      if (dwarf_tag(&scopes[i]) != DW_TAG_inlined_subroutine) continue;
      Dwarf_Attribute attribute;
      Dwarf_Word fileIndex = 0, callLine = 0;
      // A missing attribute makes dwarf_formudata fail too; the frames gathered so far still
      // count.
      if (dwarf_formudata(dwarf_attr(&scopes[i], DW_AT_call_file, &attribute), &fileIndex) != 0 ||
          dwarf_formudata(dwarf_attr(&scopes[i], DW_AT_call_line, &attribute), &callLine) != 0)
        break;
      const char* callFile = fileIndex < fileCount ? dwarf_filesrc(files, fileIndex, nullptr, nullptr) : nullptr;
      if (!callFile) break;
      frames.push_back({callFile, static_cast<int>(callLine)});
    }
  }
  std::free(scopes);
  for (const Frame& frame : frames) {
    if (!frame.path.starts_with("/usr/")) return FileAndLine(frame);
  }
  return FileAndLine(frames.front());
}

std::string ProgramSymbols::SymbolAt(uintptr_t address) {
  std::scoped_lock lock(mutex_);
  if (!dwfl_ || address == 0) return {};
  Dwfl_Module* module = dwfl_addrmodule(dwfl_, address);
  if (!module) return {};
  GElf_Off offset = 0;
  GElf_Sym symbol;
  const char* name = dwfl_module_addrinfo(module, address, &offset, &symbol, nullptr, nullptr, nullptr);
  // libdwfl may offer the nearest symbol before the address. One of 32 bytes covers offsets 0 to
  // 31; one of size 0 covers none.
  return name && offset < symbol.st_size ? name : "";
}

}  // namespace quorvil::memreport
