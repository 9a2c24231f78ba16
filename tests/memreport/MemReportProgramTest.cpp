// The report's text to the byte, case by case: each case is a run of the
// small program memreport_cases, tracked from its start as the client is,
// whose MemUInfo.log is compared with the text the case expects.

#include "tests/support/ChildProcess.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvil::memreport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvil::testing::ChildProcess;
using Facts = std::map<std::string, std::string>;

// Written out again here instead of being taken from ReportText.h, so a change of the report's own
// constant shows as a difference. The four blanks at the end belong to the text.
const std::string kHeading = "TID  Address    Bytes              Memory Dump     Allocated by    ";
const std::string kRule = "--- -------- -------- ------------------------ --------------------";

// "name value" lines of the program's output.
Facts ReadFacts(const std::vector<std::string>& lines) {
  // The first blank ends the name and the rest of the line is the value. A line without a blank is
  // skipped, and a name printed twice keeps its last value.
  Facts facts;
  for (const auto& line : lines) {
    const auto blank = line.find(' ');
    if (blank != std::string::npos) facts[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return facts;
}

// A name the program did not print gives 0, so the comparison built on it fails instead of the
// lookup. Addresses are printed as bare hexadecimal digits and need base 16.
uintmax_t Number(const Facts& facts, const std::string& name, int base = 10) {
  const auto found = facts.find(name);
  return found == facts.end() ? 0 : std::stoull(found->second, nullptr, base);
}

// Eight digits at least, with zeros in front: 0x1000 becomes 00001000. A longer address keeps all
// its digits.
std::string Hex(uintmax_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%08jX", value);
  return text;
}

// A record line as the report writes it.
std::string Line(uintmax_t tid, uintmax_t address, uintmax_t size, const std::string& columns) {
  // Room for the widest values: 20 digits, 16 hexadecimal digits, 20 digits, three blanks and the
  // closing zero make 60 characters.
  char start[64];
  std::snprintf(start, sizeof start, "%3ju %s %8ju ", tid, Hex(address).c_str(), size);
  return start + columns;
}

// A Memory Dump column: the text and blanks up to 24 characters.
std::string Padded(const std::string& text) { return text + std::string(24 - text.size(), ' '); }

// The program makes the allocation and prints __LINE__ on one source line, so the printed number
// is that of the call. The blank in front separates this column from the one before it.
std::string Located(int line) { return " [MemReportCases.cpp #" + std::to_string(line) + "]"; }

// The maximum comes in already padded to eight characters, as in "       5". The path is made
// canonical because the report is expected to show the executable's resolved path.
std::vector<std::string> General(const std::string& maximum) {
  return {"---- [ General Information ] ----", "",
          " Executable: " + fs::canonical(QUORVIL_MEMREPORT_CASES).string(),
          " Maximum used memory: " + maximum + " byte(s)", ""};
}

std::vector<std::string> NoLeaks(const std::string& maximum) {
  auto lines = General(maximum);
  lines.insert(lines.end(), {" No memory leakage detected.", "", "---- [ END OF FILE ] ----"});
  return lines;
}

// The records must be given in the report's order, newest first. The maximum and the sum are
// separate because blocks freed before the end count in the first but not in the second.
std::vector<std::string> Leaks(const std::string& maximum, const std::vector<std::string>& records,
                               const std::string& sum) {
  auto lines = General(maximum);
  lines.insert(lines.end(), {"---- [ Memory Leakage Information: ] ----", "",
                             "Leaked memory blocks (first is the youngest...) :", kHeading, kRule});
  lines.insert(lines.end(), records.begin(), records.end());
  lines.insert(lines.end(), {"", "Summary of leaked memory: " + sum + " byte(s)", "", "---- [ END OF FILE ] ----"});
  return lines;
}

// The last line ends with CR LF as well.
std::string Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// Each test has a fresh folder that is also the program's working directory, so the log of a run
// is found there and no test sees another's file.
class MemReportProgramTest : public ::testing::Test {
protected:
  void SetUp() override { folder_ = quorvil::testing::FreshTestFolder("quorvil-memreport"); }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs the case to its end; its facts, or nothing when it failed.
  std::optional<Facts> RunCase(const std::string& name, std::vector<std::string> arguments = {"-MEMUINFO"}) {
    ChildProcess::Options options;
    options.workingDirectory = folder_.string();
    options.closeInput = true;
    // The program takes its case from the first argument, so the name goes before the switches.
    arguments.insert(arguments.begin(), name);
    ChildProcess program(QUORVIL_MEMREPORT_CASES, arguments, options);
    // The report is written at the program's exit, so the log may be read only after this wait.
    const auto code = program.WaitForExit(30s);
    EXPECT_EQ(code, 0) << program.Output();
    // Tests assert on the result before they use it, so a failed run stops them here and not at a
    // missing value.
    if (code != 0) return std::nullopt;
    return ReadFacts(program.OutputLines());
  }
  std::string Log() { return quorvil::testing::FileBytes(folder_ / "MemUInfo.log"); }

  fs::path folder_;
};

TEST_F(MemReportProgramTest, EveryCaseToTheByte) {
  struct Case {
    std::string name;
    // A function, because addresses, thread id and line numbers are known only after the run.
    std::function<std::vector<std::string>(const Facts&)> expected;
  };
  // In resize-cycle the block goes from 100 to 300 to 50 bytes. The maximum of 300 shows that a
  // resize replaces the old size: counting both during the move would give 400.
  const Case cases[] = {
      {"nothing", [](const Facts&) { return NoLeaks("       0"); }},
      {"plain-leak",
       [](const Facts& f) {
         // The zero and the 7 after "abc" show as dots; with 19 blanks they fill the 24 characters
         // of the dump.
         return Leaks("       5",
                      {Line(Number(f, "tid"), Number(f, "block", 16), 5,
                            "abc.." + std::string(19, ' ') + Located(static_cast<int>(Number(f, "line"))))},
                      "       5");
       }},
      {"object-leak",
       [](const Facts& f) {
         const auto size = Number(f, "size");
         // Eight characters wide as in the report, so a size of 16 has six blanks in front.
         char bytes[16];
         std::snprintf(bytes, sizeof bytes, "%8ju", size);
         // The class name makes this column longer than 24 characters, so no padding follows it.
         return Leaks(bytes,
                      {Line(Number(f, "tid"), Number(f, "block", 16), size,
                            "(Class: quorvil::memreport::testing::(anonymous namespace)::Triangle)" +
                                Located(static_cast<int>(Number(f, "line"))))},
                      bytes);
       }},
      {"resize-cycle", [](const Facts&) { return NoLeaks("     300"); }},
      {"unknown-blocks",
       [](const Facts&) {
         // Misuse is logged when it happens, so both lines stand before the report, in the order
         // of the calls. The maximum stays 0 because the block resized to 64 bytes remains
         // untracked.
         auto lines = NoLeaks("       0");
         lines.insert(lines.begin(), {"WARNING: Freeing a non allocated memory address!",
                                      "ERROR: Reallocating a non allocated memory address!"});
         return lines;
       }},
      {"same-address",
       [](const Facts& f) {
         // The first record was never taken out, so both count: 40 and 40 make 80. The dump is
         // read at the end from the one shared address, so both records show the x's written
         // through the second pointer.
         const auto tid = Number(f, "tid");
         const auto address = Number(f, "second", 16);
         const std::string dump = "xxxxxxxxxxxxxxxxxxxxxxxx";
         auto lines = Leaks("      80",
                            {Line(tid, address, 40, dump + Located(static_cast<int>(Number(f, "second-line")))),
                             Line(tid, address, 40, dump + Located(static_cast<int>(Number(f, "first-line"))))},
                            "      80");
         lines.insert(lines.begin(), "ERROR: Multiple Allocation for the same address!");
         return lines;
       }},
      {"large",
       [](const Facts& f) {
         // The block of 100,000,000 bytes is freed before the second is allocated, so the maximum
         // is 123456789 and not the sum of both. Its nine digits exceed the column and are not
         // cut.
         return Leaks("123456789",
                      {Line(Number(f, "tid"), Number(f, "block", 16), 123456789,
                            std::string(24, 'L') + Located(static_cast<int>(Number(f, "line"))))},
                      "123456789");
       }},
      {"callers",
       [](const Facts& f) {
         // The block without line information is the younger and comes first. Both copies include
         // the closing zero, shown as a dot: 10 and 8 bytes, 18 together.
         const auto tid = Number(f, "tid");
         return Leaks("      18",
                      {Line(tid, Number(f, "unlocated", 16), 10,
                            Padded("unlocated.") + " [Addr = " + Hex(Number(f, "unlocated-caller", 16)) + "]"),
                       Line(tid, Number(f, "located", 16), 8,
                            Padded("located.") + Located(static_cast<int>(Number(f, "located-line"))))},
                      "      18");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto facts = RunCase(c.name);
    ASSERT_TRUE(facts);
    EXPECT_EQ(Log(), Text(c.expected(*facts)));
  }
}

TEST_F(MemReportProgramTest, TheSameAddressTwiceIsOneChunkHandedOutTwice) {
  const auto facts = RunCase("same-address");
  ASSERT_TRUE(facts);
  // EveryCaseToTheByte uses the second address for both records, which holds only if the heap
  // really reused the chunk.
  EXPECT_EQ(facts->at("first"), facts->at("second")) << "the heap did not give the chunk back at once";
}

TEST_F(MemReportProgramTest, TheCallerWithoutLineInformationIsInThatCode) {
  const auto facts = RunCase("callers");
  ASSERT_TRUE(facts);
  const auto function = Number(*facts, "unlocated-function", 16);
  const auto caller = Number(*facts, "unlocated-caller", 16);
  // A return address lies behind the call, so it is past the function's start, and the function is
  // short enough for 64 bytes to hold it.
  EXPECT_GT(caller, function);
  EXPECT_LT(caller, function + 64) << "the return address into AllocateWithoutLineInformation";
}

TEST_F(MemReportProgramTest, TheSwitchInAnyLetterCase) {
  for (const char* spelling : {"-MEMUINFO", "-memuinfo", "-MemUInfo"}) {
    SCOPED_TRACE(spelling);
    ASSERT_TRUE(RunCase("plain-leak", {spelling}));
    // Eight blanks stand before the 5: one from the text and seven from the padding to eight
    // characters.
    EXPECT_NE(Log().find("Summary of leaked memory:        5 byte(s)\r\n"), std::string::npos) << Log();
  }
}

TEST_F(MemReportProgramTest, WithoutTheSwitchTheFileIsLeftAsItWas) {
  const std::string bytes = "an older report\nwithout CR\r\n\0\7 and more";
  std::ofstream(folder_ / "MemUInfo.log", std::ios::binary) << bytes;
  // Equal bytes alone would not show a rewrite with the same content; the time of the last write
  // does.
  const auto before = fs::last_write_time(folder_ / "MemUInfo.log");
  // Two near misses, one with a letter too many and one without the dash: the switch must match as
  // a whole.
  ASSERT_TRUE(RunCase("plain-leak", {"-MEMUINFOX", "MEMUINFO"}));
  EXPECT_EQ(Log(), bytes);
  EXPECT_EQ(fs::last_write_time(folder_ / "MemUInfo.log"), before);
}

TEST_F(MemReportProgramTest, WithTheSwitchAnOlderFileIsReplaced) {
  std::ofstream(folder_ / "MemUInfo.log", std::ios::binary) << "an older report\r\n";
  ASSERT_TRUE(RunCase("nothing"));
  // Comparing the whole file shows that the older text is gone and the report was not appended to
  // it.
  EXPECT_EQ(Log(), Text(NoLeaks("       0")));
}

TEST_F(MemReportProgramTest, AFileThatCannotBeWrittenLosesOnlyTheReport) {
  fs::create_directory(folder_ / "MemUInfo.log");  // neither opened nor created as a file
  // The run must still end with code 0, although its report has nowhere to go.
  ASSERT_TRUE(RunCase("plain-leak"));
  EXPECT_TRUE(fs::is_directory(folder_ / "MemUInfo.log"));
}

// quick_exit, as the client ends while a game module's thread still runs:
// the report is written all the same, whole, while that thread allocates.
TEST_F(MemReportProgramTest, QuickExitWithAThreadStillAllocating) {
  const auto facts = RunCase("quick-exit");
  ASSERT_TRUE(facts);
  const std::string log = Log();
  // The running thread may have blocks of its own in the report, so the whole text cannot be
  // foretold. This one record is looked for between line ends, and the start and end of the file
  // are checked apart. The text's own full stop and the zero after it give the two dots.
  const std::string expected = Line(Number(*facts, "tid"), Number(*facts, "block", 16), 12,
                                    Padded("quick exit..") + Located(static_cast<int>(Number(*facts, "line"))));
  EXPECT_NE(log.find("\r\n" + expected + "\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.rfind("---- [ General Information ] ----\r\n", 0), 0u) << log;
  EXPECT_TRUE(log.ends_with("\r\n\r\n---- [ END OF FILE ] ----\r\n")) << log;
}

// A child forked while another thread holds the tracker's lock neither
// hangs nor writes a report; the parent's report is the one in the file.
TEST_F(MemReportProgramTest, ForkedChildrenWhileAnotherThreadAllocates) {
  const auto facts = RunCase("fork");
  ASSERT_TRUE(facts);
  // The program counts a child only if it ended by itself with code 0; one that hung is killed and
  // missing from the 50.
  EXPECT_EQ(Number(*facts, "children-ended"), 50u);
  const std::string log = Log();
  EXPECT_EQ(log.rfind("---- [ General Information ] ----\r\n", 0), 0u) << log;
  // The first heading has these words at position 7, so a search from 10 passes over it and finds
  // a second report if there is one.
  EXPECT_EQ(log.find("General Information", 10), std::string::npos) << "one report only";
  EXPECT_TRUE(log.ends_with("\r\n\r\n---- [ END OF FILE ] ----\r\n")) << log;
}

}  // namespace
}  // namespace quorvil::memreport
