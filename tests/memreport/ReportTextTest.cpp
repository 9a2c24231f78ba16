// The report's lines from what the tracker found, as tables.

#include "client/memreport/ReportText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvil::memreport {
namespace {

// Size and bytes are set apart from each other, so a test can make them disagree. The kind keeps
// its default, which the tests below expect to be shown as a memory dump, and the caller gives "
// [Main.cpp #12]".
LeakedBlock Plain(std::string bytes, std::size_t size) {
  LeakedBlock block;
  block.Tid = 1;
  block.Address = 0x1000;
  block.Size = size;
  block.FirstBytes = std::move(bytes);
  block.Caller = 0x401000;
  block.CallerFile = "Main.cpp";
  block.CallerLine = 12;
  return block;
}

TEST(ReportTextTest, TheHeadingAndTheRuleAreSixtySevenCharacters) {
  EXPECT_EQ(std::string(kReportHeading), "TID  Address    Bytes              Memory Dump     Allocated by    ");
  // The columns are 3, 8, 8, 24 and 20 characters wide; with four blanks between them that makes
  // 67.
  EXPECT_EQ(std::string(kReportHeading).size(), 67u);
  EXPECT_EQ(std::string(kReportRule), "--- -------- -------- ------------------------ --------------------");
  EXPECT_EQ(std::string(kReportRule).size(), 67u);
}

TEST(ReportTextTest, TheMemoryDumpColumn) {
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t size;
    std::string column;
  };
  // Strings with a zero byte are given their length, since a plain literal would end at the zero.
  // The bounds are tested on both sides: 31 becomes a dot, while 32, 127, 128 and 255 stay as they
  // are.
  const Case cases[] = {
      {"five bytes with a zero and a 7", std::string("abc\0\7", 5), 5, "abc.." + std::string(19, ' ')},
      {"empty", "", 0, std::string(24, ' ')},
      {"every control byte a dot", std::string("\1\x1f\n\r\t\0", 6), 6, "......" + std::string(18, ' ')},
      {"32 and up as they are", " ~\x7f\x80\xff", 5, " ~\x7f\x80\xff" + std::string(19, ' ')},
      {"at most 24 bytes", std::string(40, 'a'), 40, std::string(24, 'a')},
      {"at most the size", "abcdef", 3, "abc" + std::string(21, ' ')},
      {"exactly 24", std::string(24, 'z'), 24, std::string(24, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LeakedBlock block = Plain(c.bytes, c.size);
    // Without a caller the last column is " [Unknown]", even though the file and line are still
    // set, which leaves the dump as the one thing that varies.
    block.Caller = 0;
    EXPECT_EQ(DescribeAllocation(block), c.column + " [Unknown]");
  }
}

TEST(ReportTextTest, ObjectsAndClassInstances) {
  LeakedBlock object = Plain("ignored", 16);
  object.Kind = BlockKind::ObjectWithDispatchTable;
  object.TypeRef = 0x7FC38EEB6848;
  // With twelve digits the text has 26 characters, more than the column's 24, so just the
  // separating blank follows.
  EXPECT_EQ(DescribeAllocation(object), "(Object vmt: 7FC38EEB6848) [Main.cpp #12]");
  object.TypeRef = 0x4010;
  // Padded to eight digits the text has 22 characters: two blanks fill the column and a third
  // separates.
  EXPECT_EQ(DescribeAllocation(object), "(Object vmt: 00004010)   [Main.cpp #12]");

  LeakedBlock instance = Plain("ignored", 16);
  instance.Kind = BlockKind::ClassInstance;
  instance.ClassName = "Dot";
  // The class text has 12 characters and gets 12 blanks; the longer name below makes 28 and gets
  // none.
  EXPECT_EQ(DescribeAllocation(instance), "(Class: Dot)" + std::string(12, ' ') + " [Main.cpp #12]");
  instance.ClassName = "quorvil::MainWindow";
  EXPECT_EQ(DescribeAllocation(instance), "(Class: quorvil::MainWindow) [Main.cpp #12]");
}

TEST(ReportTextTest, TheAllocatedByColumn) {
  struct Case {
    uintptr_t caller;
    std::string file;
    int line;
    std::string column;
  };
  // The caller's address decides first: at 0 the file and line are ignored. With an address the
  // file and line are shown, and without a file the address itself, in at least eight digits.
  const Case cases[] = {
      {0, "", 0, " [Unknown]"},
      {0, "Main.cpp", 3, " [Unknown]"},
      {0x401000, "Main.cpp", 3, " [Main.cpp #3]"},
      {0x401000, "", 0, " [Addr = 00401000]"},
      {0x7FC3925F8924, "", 0, " [Addr = 7FC3925F8924]"},
      {0xABC, "", 0, " [Addr = 00000ABC]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    LeakedBlock block = Plain("x", 1);
    block.Caller = c.caller;
    block.CallerFile = c.file;
    block.CallerLine = c.line;
    EXPECT_EQ(DescribeAllocation(block), "x" + std::string(23, ' ') + c.column);
  }
}

TEST(ReportTextTest, RecordLines) {
  struct Case {
    int32_t tid;
    uintptr_t address;
    std::size_t size;
    std::string line;
  };
  const std::string rest = "x" + std::string(23, ' ') + " [Main.cpp #12]";
  // In the last case the thread id is one character too wide, the address four and the size one,
  // so the rest starts six characters further right.
  const Case cases[] = {
      {1, 0x1000, 1, "  1 00001000        1 " + rest},
      {12, 0xABCDEF, 12345678, " 12 00ABCDEF 12345678 " + rest},
      // Wider numbers are not cut; they push the rest of the line right.
      {6628, 0x56222683BAC0, 123456789, "6628 56222683BAC0 123456789 " + rest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LeakedBlock block = Plain("x", c.size);
    block.Tid = c.tid;
    block.Address = c.address;
    EXPECT_EQ(RecordLine(block), c.line);
  }
}

TEST(ReportTextTest, ALineIsCutTo255Characters) {
  LeakedBlock block = Plain("", 8);
  block.Kind = BlockKind::ClassInstance;
  block.ClassName = std::string(300, 'N');
  const std::string line = RecordLine(block);
  EXPECT_EQ(line.size(), 255u);
  // The numbers take 22 characters and "(Class: " eight, so 225 of the 300 N's fit. The closing
  // bracket and the caller are cut off.
  EXPECT_EQ(line, ("  1 00001000        8 (Class: " + std::string(300, 'N')).substr(0, 255));
}

TEST(ReportTextTest, NoLeaksIsEightLines) {
  // An empty list of blocks selects the short form, without heading, rule or summary. The lines
  // carry no line ends.
  EXPECT_EQ(MemReportLines("/usr/bin/QuorvilClient", 1234, {}),
            (std::vector<std::string>{"---- [ General Information ] ----", "", " Executable: /usr/bin/QuorvilClient",
                                      " Maximum used memory:     1234 byte(s)", "", " No memory leakage detected.", "",
                                      "---- [ END OF FILE ] ----"}));
}

TEST(ReportTextTest, LeaksNewestFirstWithTheirSum) {
  LeakedBlock newer = Plain("new", 3);
  newer.Address = 0x2000;
  LeakedBlock older = Plain("old", 3);
  // The size far exceeds the three bytes at hand: the dump shows those three and pads, while the
  // sum takes the full size, 100,000,000 and 3.
  older.Size = 100'000'000;
  // The maximum is handed in, the sum is made from the records, and the blocks appear in the order
  // given, so the caller must pass the newest first.
  EXPECT_EQ(MemReportLines("/x", 100'000'003, {newer, older}),
            (std::vector<std::string>{
                "---- [ General Information ] ----",
                "",
                " Executable: /x",
                " Maximum used memory: 100000003 byte(s)",
                "",
                "---- [ Memory Leakage Information: ] ----",
                "",
                "Leaked memory blocks (first is the youngest...) :",
                "TID  Address    Bytes              Memory Dump     Allocated by    ",
                "--- -------- -------- ------------------------ --------------------",
                "  1 00002000        3 new                      [Main.cpp #12]",
                "  1 00001000 100000000 old                      [Main.cpp #12]",
                "",
                "Summary of leaked memory: 100000003 byte(s)",
                "",
                "---- [ END OF FILE ] ----",
            }));
}

}  // namespace
}  // namespace quorvil::memreport
