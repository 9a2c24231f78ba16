// Telling objects from plain blocks: by the symbol that covers a block's
// first word, and by the type-information slot before it.

#include "client/memreport/BlockClassifier.h"
#include "client/memreport/ProgramSymbols.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sys/mman.h>

namespace quorvil::memreport {
namespace {

// Having virtual functions, an Animal begins with a pointer to its class's virtual table. Bird
// overrides one of them and has a table of its own.
struct Animal {
  virtual ~Animal() = default;
  virtual int Legs() const { return 4; }
};
struct Bird : Animal {
  int Legs() const override { return 2; }
};

// Reads a word from the start of the object, so at least that many bytes must be readable there.
uintptr_t FirstWord(const void* object) { return *static_cast<const uintptr_t*>(object); }

TEST(BlockClassifierTest, TheClassOfAVirtualTableSymbol) {
  struct Case {
    std::string symbol;
    std::string name;
  };
  // A name comes back only for a _ZTV symbol that can be demangled. A version suffix such as
  // @CXXABI_1.3 is dropped first, and a bare _ZTV gives an empty name.
  const Case cases[] = {
      {"_ZTV6Circle", "Circle"},
      {"_ZTVN7quorvil10MainWindowE", "quorvil::MainWindow"},
      {"_ZTVN10__cxxabiv120__si_class_type_infoE@CXXABI_1.3", "__cxxabiv1::__si_class_type_info"},
      {"_ZTVN12_GLOBAL__N_16HiddenE", "(anonymous namespace)::Hidden"},
      {"_ZTI6Circle", ""},  // its type information, not its table
      {"_ZN7QObject4sizeEv", ""},
      {"malloc", ""},
      {"_ZTV", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    EXPECT_EQ(ClassOfVirtualTable(c.symbol), c.name);
  }
}

TEST(BlockClassifierTest, KindsFromTheSymbolAndTheSlot) {
  struct Case {
    bool pastSlot;
    std::string symbol;
    Classification expected;
  };
  // A symbol that names a class decides alone, whatever the slot says. Without such a name, a slot
  // gives an object known only by its table's address, here 0x5000, and with neither the result is
  // the default one. _ZTVgarbage has the right prefix but yields no class, so it counts as no
  // name.
  const Case cases[] = {
      {true, "_ZTV6Circle", {BlockKind::ClassInstance, 0, "Circle"}},
      {false, "_ZTV6Circle", {BlockKind::ClassInstance, 0, "Circle"}},  // built without type information
      {true, "", {BlockKind::ObjectWithDispatchTable, 0x5000, ""}},
      {true, "_ZTVgarbage", {BlockKind::ObjectWithDispatchTable, 0x5000, ""}},
      {false, "", {}},
      {false, "some_data", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol + (c.pastSlot ? " past a slot" : ""));
    EXPECT_EQ(ClassifyObject(0x5000, c.pastSlot, c.symbol), c.expected);
  }
}

TEST(BlockClassifierTest, TheTypeInformationSlotOfRealObjects) {
  auto bird = std::make_unique<Bird>();
  EXPECT_TRUE(PointsPastTypeInfoSlot(FirstWord(bird.get())));
  auto animal = std::make_unique<Animal>();
  EXPECT_TRUE(PointsPastTypeInfoSlot(FirstWord(animal.get())));

  auto number = std::make_unique<long>(12345);
  EXPECT_FALSE(PointsPastTypeInfoSlot(static_cast<uintptr_t>(*number)));
  EXPECT_FALSE(PointsPastTypeInfoSlot(0));
  // 8 is aligned, but the slot before it would be at address 0.
  EXPECT_FALSE(PointsPastTypeInfoSlot(8));
  EXPECT_FALSE(PointsPastTypeInfoSlot(reinterpret_cast<uintptr_t>(number.get()) + 1));  // not aligned
  // A page that cannot be read is a plain no, not a crash.
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  // The offset of 64 keeps the address aligned and the slot before it inside the same page, so the
  // answer depends on the failed read.
  EXPECT_FALSE(PointsPastTypeInfoSlot(reinterpret_cast<uintptr_t>(page) + 64));
  ::munmap(page, 4096);
}

TEST(BlockClassifierTest, TheProgramsOwnSymbolsAndLines) {
  auto bird = std::make_unique<Bird>();
  // The object's pointer leads past the start of the table's symbol, so the lookup must find the
  // symbol that covers an address, not just one that begins there. Bird is in an unnamed
  // namespace, so its symbol is local and not among the exported ones.
  const std::string symbol = ProgramSymbols::Get().SymbolAt(FirstWord(bird.get()));
  EXPECT_EQ(ClassOfVirtualTable(symbol), "quorvil::memreport::(anonymous namespace)::Bird") << symbol;

  EXPECT_TRUE(ProgramSymbols::Get().SymbolAt(0).empty());
  // One byte past the start is still inside FirstWord, even for a lookup that steps back a byte as
  // is usual for return addresses.
  const auto site = ProgramSymbols::Get().CallSite(reinterpret_cast<uintptr_t>(&FirstWord) + 1);
  ASSERT_TRUE(site);
  // The file is given without its folders. This needs a test program built with line information.
  EXPECT_EQ(site->file, "BlockClassifierTest.cpp");
}

}  // namespace
}  // namespace quorvil::memreport
