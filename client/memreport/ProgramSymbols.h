#pragma once
// What the files of the process say about its addresses: symbol names from
// each module's symbol table, and source lines from the line information
// that a module's own file carries (the program's, built with it; a game
// module's when it was). Read through elfutils' libdwfl, one module at a
// time and only when an address in it is asked about. Separate debug files
// are not looked for, so nothing is fetched from anywhere. Report time only:
// it allocates. Any thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

struct Dwfl;

namespace quorvil::memreport {

struct SourceLine {
  std::string file;  // the file's name, without its folders
  int line = 0;
  bool operator==(const SourceLine&) const = default;
};

class ProgramSymbols {
public:
  // One for the process, made at its first use with the modules loaded then.
  static ProgramSymbols& Get();

  // The source line of the call that returns to the address: that of the
  // innermost inlined frame outside the system's headers (/usr/...), or of
  // the innermost frame when all are there. Nothing without line
  // information for the address.
  std::optional<SourceLine> CallSite(uintptr_t returnAddress);
  // The name of the symbol whose extent covers the address, or empty.
  std::string SymbolAt(uintptr_t address);

private:
  ProgramSymbols();
  std::mutex mutex_;
  Dwfl* dwfl_ = nullptr;  // mutex_
};

}  // namespace quorvil::memreport
