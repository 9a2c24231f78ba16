#pragma once
// Which kind a leaked block from operator new is, told from its first word
// as the report is written: a class instance when that word is an address
// inside a virtual table that a symbol table names (the class's name comes
// from the symbol), an object with a dispatch table when it points just
// past a C++ type-information slot but no symbol names the table, a plain
// block otherwise. Any thread.

#include "client/memreport/ReportText.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvil::memreport {

struct Classification {
  BlockKind kind = BlockKind::Plain;
  uintptr_t typeRef = 0;  // kind 7: the table's address
  std::string className;  // kind 8
  bool operator==(const Classification&) const = default;
};

// The class whose virtual table the symbol is ("_ZTV6Circle", also with a
// version suffix, gives "Circle"); empty for any other symbol.
std::string ClassOfVirtualTable(std::string_view symbol);

// From the block's first word, whether that word points past a
// type-information slot, and the symbol that covers the word (or empty).
Classification ClassifyObject(uintptr_t firstWord, bool pastTypeInfoSlot, std::string_view symbol);

// Whether the word before address holds a pointer to a C++ type_info of a
// class, as the word before a virtual table's address point does. Reads
// through the system (process_vm_readv), so an address that is not mapped
// is a plain no; no allocation, so the tracker may call it under its lock.
bool PointsPastTypeInfoSlot(uintptr_t address);

}  // namespace quorvil::memreport
