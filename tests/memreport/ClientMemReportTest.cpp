// The real QuorvilClient with -MEMUINFO, started offscreen in a folder of its
// own and ended by SIGTERM: it ends as always, and MemUInfo.log holds a
// whole, well-formed report. Without the switch the file is not touched.

#include "tests/client/ClientProgram.h"
#include "tests/server/LobbyServerFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LineClient.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvil::memreport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvil::testing::ChildProcess;
using quorvil::testing::LineClient;

// A report read back: its leaked blocks' lines and what they add up to.
struct Report {
  std::vector<std::string> misuse;   // the error and warning lines before it
  std::vector<std::string> records;  // one line per leaked block, newest first
  uint64_t peak = 0;
  uint64_t summary = 0;
};

// The report when the text is a whole, well-formed one; else nothing, and why.
std::optional<Report> ReadReport(const std::string& text, std::string* why) {
  auto fail = [why](const std::string& reason) -> std::optional<Report> {
    *why = reason;
    return std::nullopt;
  };
  if (!text.ends_with("\r\n")) return fail("the last line has no CR LF");
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  for (const auto& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos) return fail("a lone CR or LF in: " + line);
  }
  Report report;
  std::size_t i = 0;
  const std::set<std::string> misuse = {"ERROR: Multiple Allocation for the same address!",
                                        "WARNING: Freeing a non allocated memory address!",
                                        "ERROR: Reallocating a non allocated memory address!"};
  while (i < lines.size() && misuse.count(lines[i])) report.misuse.push_back(lines[i++]);
  auto expect = [&](const std::string& line) { return i < lines.size() && lines[i++] == line; };
  if (!expect("---- [ General Information ] ----") || !expect("")) return fail("no general information at line " + std::to_string(i));
  if (!expect(" Executable: " + fs::canonical(QUORVIL_CLIENT_PATH).string())) return fail("executable: " + lines[i - 1]);
  std::smatch match;
  const std::regex maximum(R"( Maximum used memory: ( {0,7}\d+) byte\(s\))");
  if (i >= lines.size() || !std::regex_match(lines[i], match, maximum)) return fail("maximum: " + lines[i]);
  report.peak = std::stoull(match[1]);
  ++i;
  if (!expect("")) return fail("no empty line after the maximum");
  if (i < lines.size() && lines[i] == " No memory leakage detected.") {
    ++i;
  } else {
    if (!expect("---- [ Memory Leakage Information: ] ----") || !expect("") ||
        !expect("Leaked memory blocks (first is the youngest...) :") ||
        !expect("TID  Address    Bytes              Memory Dump     Allocated by    ") ||
        !expect("--- -------- -------- ------------------------ --------------------"))
      return fail("leak heading at line " + std::to_string(i));
    const std::regex start(R"( {0,2}\d+ [0-9A-F]{8,} +\d+ )");
    const std::regex allocatedBy(R"(.* (\[Unknown\]|\[Addr = [0-9A-F]{8,}\]|\[[^ \[\]]+ #\d+\])$)");
    uint64_t sum = 0;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
      const std::string& line = lines[i];
      if (!std::regex_search(line, match, start, std::regex_constants::match_continuous))
        return fail("record: " + line);
      if (line.size() > 255) return fail("longer than 255: " + line);
      const auto columns = static_cast<std::size_t>(match.length(0)) + 24;  // past the Memory Dump column
      if (line.size() < 255 && (line.size() < columns || !std::regex_match(line.substr(columns), allocatedBy)))
        return fail("columns: " + line);
      unsigned tid = 0;
      unsigned long long address = 0, size = 0;
      if (std::sscanf(line.c_str(), "%u %llX %llu", &tid, &address, &size) != 3) return fail("fields: " + line);
      sum += size;
      report.records.push_back(line);
    }
    if (!expect("")) return fail("no empty line after the records");
    const std::regex summary(R"(Summary of leaked memory: ( {0,7}\d+) byte\(s\))");
    if (i >= lines.size() || !std::regex_match(lines[i], match, summary)) return fail("summary: " + lines[i]);
    report.summary = std::stoull(match[1]);
    ++i;
    if (report.summary != sum) return fail("the summary is not the sum of the blocks");
    if (report.peak < report.summary) return fail("less at the peak than leaked");
  }
  if (!expect("") || !expect("---- [ END OF FILE ] ----")) return fail("no end of file");
  if (i != lines.size()) return fail("lines after the end");
  return report;
}

// The file names of the client's own code: the project's sources, and the
// headers of the C++ library and of Qt, whose templates the client's code
// holds inlined. Everything else that has line information here is the C
// library's (when its debug information is installed).
std::set<std::string> OwnSourceNames() {
  std::set<std::string> names;
  const std::vector<fs::path> folders = {fs::path(QUORVIL_SOURCE_DIR) / "client", fs::path(QUORVIL_SOURCE_DIR) / "common",
                                         "/usr/include/c++/" + std::to_string(__GNUC__),
                                         "/usr/include/x86_64-linux-gnu/qt6"};
  for (const auto& folder : folders) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file()) names.insert(it->path().filename().string());
    }
  }
  return names;
}

// The leaked blocks that the client's own code allocated.
std::vector<std::string> OwnBlocks(const Report& report) {
  static const std::set<std::string> own = OwnSourceNames();
  static const std::regex located(R"(\[([^ \[\]]+) #\d+\]$)");
  std::vector<std::string> lines;
  for (const auto& line : report.records) {
    std::smatch match;
    if (std::regex_search(line, match, located) && own.count(match[1])) lines.push_back(line);
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class ClientMemReportTest : public quorvil::testing::LobbyServerFixture {
protected:
  void SetUp() override {
    folder_ = quorvil::testing::FreshTestFolder("quorvil-client-memreport");
    fs::create_directories(folder_ / "runtime");
    fs::permissions(folder_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    client_.reset();
    LobbyServerFixture::TearDown();
    fs::remove_all(folder_);
  }
  // The client with its lobby server and arguments, up to "Waiting for shutdown".
  ChildProcess& StartClient(const std::string& serverAddress, const std::vector<std::string>& arguments) {
    std::ofstream(folder_ / "Settings.cli", std::ios::binary) << "Bob\r\n" << serverAddress << "\r\n";
    ChildProcess::Options options;
    options.workingDirectory = folder_.string();
    options.closeInput = true;
    options.errorFile = (folder_ / "errors.txt").string();  // the output holds the run's lines alone
    options.environment.push_back("XDG_RUNTIME_DIR=" + (folder_ / "runtime").string());
    client_ = std::make_unique<ChildProcess>(QUORVIL_CLIENT_PATH, arguments, options);
    EXPECT_TRUE(client_->WaitForOutput("Waiting for shutdown\n", 60s)) << client_->Output();
    return *client_;
  }
  // SIGTERM; the client must end as always.
  void EndClient() {
    client_->Signal(SIGTERM);
    const auto code = client_->WaitForExit(60s);
    EXPECT_EQ(code, 0) << client_->Output();
    EXPECT_EQ(client_->OutputLines(), testing::kClientRunLines);
  }
  std::string Log() { return quorvil::testing::FileBytes(folder_ / "MemUInfo.log"); }
  // A run against the real lobby server with players coming, renaming and
  // going meanwhile; the client's report.
  std::optional<Report> RunWithPlayers(int players) {
    auto& client = StartClient("127.0.0.1:" + std::to_string(port), {"-MEMUINFO"});
    // The client is in the lobby before the others come, so it hears of each.
    auto watcher = ConnectAndRegister();
    bool inLobby = false;
    for (int attempt = 0; attempt < 200 && !inLobby; ++attempt) {
      watcher->Send("GET CLIENTINFO ALL");
      inLobby = Joined(LinesBeforePong(*watcher)).find("\"Bob\"") != std::string::npos;
      if (!inLobby) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(inLobby) << client.Output();
    std::vector<std::unique_ptr<LineClient>> lobby;
    for (int p = 0; p < players; ++p) {
      lobby.push_back(Connect());
      lobby.back()->Send("SET NAME \"Player" + std::to_string(p) + "\"");
      lobby.back()->Send("SET TYPE 1");
    }
    for (int p = 0; p < players; ++p) lobby[p]->Send("SET NAME \"Renamed" + std::to_string(p) + "\"");
    for (auto& player : lobby) LinesBeforePong(*player);  // the server has sent every change
    lobby.clear();
    LinesBeforePong(*watcher);
    std::this_thread::sleep_for(500ms);  // the client has taken the last lines in
    watcher.reset();
    EndClient();
    std::string why;
    auto report = ReadReport(Log(), &why);
    EXPECT_TRUE(report) << why << "\n" << client.Output();
    return report;
  }

  fs::path folder_;
  std::unique_ptr<ChildProcess> client_;
};

TEST_F(ClientMemReportTest, TheSwitchInAnyCaseGivesAWholeReport) {
  for (const char* spelling : {"-MEMUINFO", "-memuinfo"}) {
    SCOPED_TRACE(spelling);
    std::ofstream(folder_ / "MemUInfo.log", std::ios::binary) << "an older report\r\n";
    StartClient("127.0.0.1:" + std::to_string(quorvil::testing::FreePort()), {spelling});
    EndClient();
    const std::string log = Log();
    std::string why;
    const auto report = ReadReport(log, &why);
    ASSERT_TRUE(report) << why;
    EXPECT_EQ(log.find("an older report"), std::string::npos) << "the file is new for the run";
    EXPECT_GT(report->peak, 100000u) << "Qt's blocks are counted: it was tracked from the start";
    RecordProperty(std::string("leaked_blocks") + spelling, static_cast<int>(report->records.size()));
  }
}

TEST_F(ClientMemReportTest, WithoutTheSwitchAnExistingFileIsLeftByteForByte) {
  const std::string bytes = std::string("an older report\r\n\0\1\xff", 20) + "no end";
  std::ofstream(folder_ / "MemUInfo.log", std::ios::binary) << bytes;
  const auto written = fs::last_write_time(folder_ / "MemUInfo.log");
  StartClient("127.0.0.1:" + std::to_string(quorvil::testing::FreePort()), {"-MEMUINFOX", "-memuinfo=1"});
  EndClient();
  EXPECT_EQ(quorvil::testing::FileBytes(folder_ / "errors.txt"),
            "QuorvilClient: ignored: -MEMUINFOX\nQuorvilClient: ignored: -memuinfo=1\n");
  EXPECT_EQ(Log(), bytes);
  EXPECT_EQ(fs::last_write_time(folder_ / "MemUInfo.log"), written);
}

// A report that cannot be written is lost alone: the client ends as always.
TEST_F(ClientMemReportTest, AReportThatCannotBeWrittenIsLostAlone) {
  fs::create_directory(folder_ / "MemUInfo.log");
  StartClient("127.0.0.1:" + std::to_string(quorvil::testing::FreePort()), {"-MEMUINFO"});
  EndClient();
  EXPECT_TRUE(fs::is_directory(folder_ / "MemUInfo.log"));
}

// The client's own blocks that are still there at its end do not grow
// with use: fifty players coming, renaming and going leave no more of them
// than an empty lobby.
TEST_F(ClientMemReportTest, TheClientsOwnBlocksDoNotGrowWithALobby) {
  StartServer();
  const auto empty = RunWithPlayers(0);
  ASSERT_TRUE(empty);
  const auto busy = RunWithPlayers(50);
  ASSERT_TRUE(busy);
  const auto own = OwnBlocks(*empty), ownAfterUse = OwnBlocks(*busy);
  EXPECT_LE(ownAfterUse.size(), own.size()) << "empty lobby:\n" << Joined(own) << "with 50 players:\n" << Joined(ownAfterUse);
  RecordProperty("own_blocks_empty_lobby", static_cast<int>(own.size()));
  RecordProperty("own_blocks_after_50_players", static_cast<int>(ownAfterUse.size()));
}

}  // namespace
}  // namespace quorvil::memreport
