/*
 * Tells what a heap block holds from its first word. PointsPastTypeInfoSlot tests the memory
 * before the address that the word gives, ClassOfVirtualTable turns a symbol into a class name,
 * and ClassifyObject combines both results, the name taking precedence.
 */
#include "client/memreport/BlockClassifier.h"

#include <cxxabi.h>

#include <cstdlib>
#include <sys/uio.h>
#include <typeinfo>
#include <unistd.h>

namespace quorvil::memreport {
namespace {

// One word of this process's memory, or false when it cannot be read.
bool ReadWord(uintptr_t address, uintptr_t* word) {
  // A type_info pointer and a table pointer are both aligned words, so a misaligned address is
  // refused without a system call.
  if (address == 0 || address % alignof(uintptr_t) != 0) return false;
  iovec local{word, sizeof *word};
  iovec remote{reinterpret_cast<void*>(address), sizeof *word};
  return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof *word);
}

// Classes of the three shapes whose type_info objects are of the three
// class kinds of the C++ ABI (no base, one base, several bases).
struct Root {
  virtual ~Root() = default;
};
struct OneBase : Root {};
struct Other {
  virtual ~Other() = default;
};
struct TwoBases : Root, Other {};

// A type_info object is itself polymorphic, so its first word points to the virtual table of its
// own kind.
uintptr_t DispatchTableOf(const std::type_info& type) { return *reinterpret_cast<const uintptr_t*>(&type); }

}  // namespace

std::string ClassOfVirtualTable(std::string_view symbol) {
  const auto at = symbol.find('@');
  if (at != std::string_view::npos) symbol = symbol.substr(0, at);
  if (!symbol.starts_with("_ZTV")) return {};
  int status = 0;
  char* text = abi::__cxa_demangle(std::string(symbol).c_str(), nullptr, nullptr, &status);
  std::string name = status == 0 && text ? text : "";
  // The demangler allocates its result with malloc; on failure text is null, which free accepts.
  std::free(text);
  constexpr std::string_view kPrefix = "vtable for ";
  return name.starts_with(kPrefix) ? name.substr(kPrefix.size()) : std::string();
}

Classification ClassifyObject(uintptr_t firstWord, bool pastTypeInfoSlot, std::string_view symbol) {
  if (std::string name = ClassOfVirtualTable(symbol); !name.empty()) return {BlockKind::ClassInstance, 0, name};
  if (pastTypeInfoSlot) return {BlockKind::ObjectWithDispatchTable, firstWord, {}};
  return {};
}

bool PointsPastTypeInfoSlot(uintptr_t address) {
  static const uintptr_t kClassTypeInfoTables[] = {
      DispatchTableOf(typeid(Root)), DispatchTableOf(typeid(OneBase)), DispatchTableOf(typeid(TwoBases))};
  uintptr_t typeInfo = 0, table = 0;
  // Two steps: the word before the address should be a type_info pointer, and that object's first
  // word its table. The size test keeps the subtraction from wrapping below zero.
  if (address < sizeof(uintptr_t) || !ReadWord(address - sizeof(uintptr_t), &typeInfo) || !ReadWord(typeInfo, &table))
    return false;
  for (uintptr_t known : kClassTypeInfoTables) {
    if (table == known) return true;
  }
  return false;
}

}  // namespace quorvil::memreport
