#pragma once
// What the program's files say about its addresses: symbol names from the
// symbol tables and source lines from the line information of the program
// and of every library loaded now, read through GCC's libbacktrace (which
// takes its memory from mmap, not from the heap). Report time only: it
// allocates. Any thread.

#include <cstdint>
#include <optional>
#include <string>

struct backtrace_state;

namespace quorvil::memreport {

struct SourceLine {
  std::string file;  // the file's name, without its folders
  int line = 0;
};

class ProgramSymbols {
public:
  // One for the process, made at its first use.
  static ProgramSymbols& Get();

  // The source line of the call that returns to the address: of the
  // innermost inlined frame that is not in a system header, or of the
  // innermost one. Nothing without line information there.
  std::optional<SourceLine> CallSite(uintptr_t returnAddress);
  // The name of the symbol that covers the address as the symbol table
  // writes it (with a version suffix such as "@CXXABI_1.3"), or empty.
  std::string SymbolAt(uintptr_t address);

private:
  ProgramSymbols();
  backtrace_state* state_ = nullptr;
};

}  // namespace quorvil::memreport
