// Handing a connection to a game module, with a socket pair in place of the
// direct connection and fixture modules that write down what they were given.

#include "client/core/process/PmAttachment.h"
#include "client/core/process/Settings.h"
#include "client/games/GameLaunch.h"
#include "client/games/GameSession.h"
#include "client/games/ModuleFile.h"
#include "common/LineTransport.h"
#include "tests/games/GamesFixture.h"
#include "tests/support/SocketPair.h"

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvil {
namespace {

using GameLaunchTest = testing::GamesFolderTest;

// The record of a module as the scan makes it: its file name, and the file
// as it is now.
GameModuleRef Module(const std::string& fileName) {
  auto module = std::make_shared<GameModule>();
  module->FileName = fileName;
  module->Identity = IdentityOf("./" + fileName);
  return module;
}

// The inviting side: prepared, played, ended.
bool PlayClientMode(const GameModule& module, SocketHandle socket, std::string_view peerName,
                    MainDialogPort* dialog) {
  GameSession session(module, dialog);
  return session.Prepare() && session.Play(GameMode::Client, socket, peerName);
}

struct Box {
  std::string text, title;
  bool operator==(const Box&) const = default;
};
std::vector<Box> BoxesOf(testing::GamesDialog& dialog) {
  std::vector<Box> boxes;
  for (const auto& box : dialog.Boxes()) {
    EXPECT_EQ(box.owner, BoxOwner::Desktop) << box.text;
    EXPECT_EQ(box.icon, BoxIcon::Warning) << box.text;
    boxes.push_back({box.text, box.title});
  }
  return boxes;
}

// What a fixture module wrote down about its start: mode and the two sizes,
// the start record's bytes, and the line it received.
struct StartRecord {
  std::string header;
  GameStartInfo info{};
  std::string line;
};
StartRecord ReadStart(const std::string& fixture, SocketHandle socket) {
  const std::string text = testing::GamesFolderTest::FileText(fixture + ".start." + std::to_string(socket));
  StartRecord record;
  const size_t headerEnd = text.find('\n');
  if (headerEnd == std::string::npos || text.size() < headerEnd + 1 + sizeof(GameStartInfo) + 1) return record;
  record.header = text.substr(0, headerEnd);
  std::memcpy(&record.info, text.data() + headerEnd + 1, sizeof(GameStartInfo));
  record.line = text.substr(headerEnd + 2 + sizeof(GameStartInfo));
  if (!record.line.empty() && record.line.back() == '\n') record.line.pop_back();
  return record;
}

// The other side of the game: greeted by the module, it answers.
std::thread Peer(Socket& socket, std::string* hello) {
  return std::thread([&socket, hello] {
    *hello = ReceiveLineTimeout(socket.Handle(), 10000);
    SendLine(socket.Handle(), "hi");
  });
}

TEST_F(GameLaunchTest, ServerModeGivesTheModuleItsRecordsAndTheConnection) {
  Put("FixtureAlpha", "alpha.so");
  UserName.Set("Bob");
  testing::GamesDialog dialog;
  auto pair = testing::MakeSocketPair();
  std::string hello;
  std::thread peer = Peer(pair.Peer, &hello);
  AttachThreadToPm();
  EXPECT_TRUE(LaunchServerMode(*Module("alpha.so"), pair.Ours.Handle(), "Alice", &dialog));
  peer.join();
  EXPECT_EQ(hello, "HELLO Bob");
  const StartRecord start = ReadStart("FixtureAlpha", pair.Ours.Handle());
  EXPECT_EQ(start.header, "server 16 56") << "the line function table and the start record";
  EXPECT_EQ(start.line, "hi") << "ReceiveLineZ on the socket it was given";
  EXPECT_EQ(start.info.Socket, pair.Ours.Handle());
  EXPECT_EQ(start.info.AnchorBlock, ThreadAnchorBlock());
  EXPECT_EQ(start.info.MessageQueue, ThreadMessageQueue());
  EXPECT_NE(start.info.ModuleHandle, 0);
  EXPECT_EQ(std::string(start.info.OwnName, 20), std::string("Bob") + std::string(17, '\0'));
  EXPECT_EQ(std::string(start.info.PeerName, 20), std::string("Alice") + std::string(15, '\0'));
  EXPECT_TRUE(dialog.Boxes().empty());
  DetachThreadFromPm();
}

TEST_F(GameLaunchTest, NamesFillTheirFieldsAndAreCutAtTwentyBytes) {
  struct Case { std::string name, field; };
  const Case cases[] = {
      {"", std::string(20, '\0')},
      {"Ann", "Ann" + std::string(17, '\0')},
      {std::string(20, 'x'), std::string(20, 'x')},  // no terminating zero
      {std::string(25, 'y'), std::string(20, 'y')},
  };
  for (const auto& c : cases) {
    char field[20];
    std::memset(field, '#', sizeof field);
    FillNameField(field, c.name);
    EXPECT_EQ(std::string(field, sizeof field), c.field) << c.name;
  }
  // And through a real launch: a 25-character peer name arrives cut.
  Put("FixtureAlpha", "alpha.so");
  UserName.Set(std::string(20, 'o'));
  testing::GamesDialog dialog;
  auto pair = testing::MakeSocketPair();
  std::string hello;
  std::thread peer = Peer(pair.Peer, &hello);
  EXPECT_TRUE(PlayClientMode(*Module("alpha.so"), pair.Ours.Handle(), std::string(25, 'p'), &dialog));
  peer.join();
  const StartRecord start = ReadStart("FixtureAlpha", pair.Ours.Handle());
  EXPECT_EQ(start.header, "client 16 56");
  EXPECT_EQ(std::string(start.info.OwnName, 20), std::string(20, 'o'));
  EXPECT_EQ(std::string(start.info.PeerName, 20), std::string(20, 'p'));
  EXPECT_EQ(hello, "HELLO " + std::string(20, 'o'));
}

// Each failure, in either mode, and the boxes it shows, in order. What
// happens to the file after the scan made its record is the row's change.
TEST_F(GameLaunchTest, EveryFailureSaysWhatWentWrong) {
  const Box loadFailed{"Could not load game DLL!", "Error loading DLL"};
  enum class Change { None, Deleted, Replaced, Rewritten };
  struct Case {
    const char* what;
    std::string fixture;
    Change change;
    std::vector<Box> server, client;  // the boxes of each mode; a "rc" text stands for the load box
  };
  const Box changed{"The game module file FixtureAlpha.so has changed since the client listed it.\r\n"
                    "Restart the client to play with the new file.", "Game module changed"};
  const Case cases[] = {
      {"file deleted after the scan", "FixtureAlpha", Change::Deleted, {{"rc", ""}, loadFailed},
       {{"rc", ""}, loadFailed}},
      {"file replaced by another module after the scan", "FixtureAlpha", Change::Replaced, {changed, loadFailed},
       {changed, loadFailed}},
      {"file written over in place after the scan", "FixtureAlpha", Change::Rewritten, {changed, loadFailed},
       {changed, loadFailed}},
      {"no StartGame_ServerMode", "FixtureNoServerMode", Change::None, {loadFailed}, {loadFailed}},
      {"InitializeGameDLL answers 0", "FixtureInitFails", Change::None,
       {{"Error initializing game!", "Initialization error"}}, {{"Error initializing game!", "Initialization error"}}},
      {"a start export answers 0", "FixtureStartFails", Change::None,
       {{"Could not start game!", "Error starting game"}}, {{"Could not start game!", "Error starting game"}}},
  };
  // Each with a record made as the scan makes it, and with the scan's own,
  // whose module stays mapped meanwhile.
  for (const auto& c : cases) for (const bool scanned : {false, true}) {
    SCOPED_TRACE(std::string(c.what) + (scanned ? ", listed by the scan" : ""));
    const std::string file = c.fixture + ".so";
    Put(c.fixture, file);
    if (scanned) ScanGameModules(nullptr);
    const GameModuleRef record = scanned ? GameModuleAt(0) : Module(file);
    ASSERT_TRUE(record);
    if (c.change == Change::Deleted || c.change == Change::Replaced) std::filesystem::remove(folder_ / file);
    if (c.change == Change::Replaced) Put("FixtureGamma", file);
    if (c.change == Change::Rewritten) {
      // The same inode, a byte longer (still a module that loads): only the
      // size and the time tell.
      std::ofstream(folder_ / file, std::ios::binary | std::ios::app) << '\0';
      ASSERT_EQ(IdentityOf(file)->Inode, record->Identity->Inode);
    }
    const std::string rcText = "DosLoadModule rc=2\r\nfname: " + file + "\r\n";
    for (const bool serverMode : {true, false}) {
      testing::GamesDialog dialog;
      auto pair = testing::MakeSocketPair();
      std::string hello;
      std::thread peer = Peer(pair.Peer, &hello);
      const bool played = serverMode ? LaunchServerMode(*record, pair.Ours.Handle(), "Alice", &dialog)
                                     : PlayClientMode(*record, pair.Ours.Handle(), "Alice", &dialog);
      EXPECT_FALSE(played);
      pair.Ours.Close();  // a module that never read leaves the peer waiting otherwise
      peer.join();
      auto boxes = BoxesOf(dialog);
      for (auto& box : boxes) {
        if (box.text.rfind(rcText, 0) == 0) {
          EXPECT_GT(box.text.size(), rcText.size()) << "the loader's reason on a line of its own";
          box = {"rc", box.title == "Error loading DLL" ? "" : box.title};
        }
      }
      EXPECT_EQ(boxes, serverMode ? c.server : c.client) << (serverMode ? "server mode" : "client mode");
    }
    EXPECT_FALSE(std::filesystem::exists("FixtureGamma.mappings")) << "the new file's code ran";
    EmptyGameList(nullptr);
    std::filesystem::remove(folder_ / file);
  }
}

// The games of a listed module run the code that the scan loaded: a game's
// load maps nothing anew, and the code goes when the list lets go of it.
TEST_F(GameLaunchTest, AListedModulesGamesRunTheCodeThatTheScanLoaded) {
  Put("FixtureAlpha", "alpha.so");
  ScanGameModules(nullptr);
  const GameModuleRef record = FindGameModule("Alpha", 1, 3);
  ASSERT_TRUE(record);
  UserName.Set("Bob");
  for (const bool serverMode : {true, false}) {
    testing::GamesDialog dialog;
    auto pair = testing::MakeSocketPair();
    std::string hello;
    std::thread peer = Peer(pair.Peer, &hello);
    EXPECT_TRUE(serverMode ? LaunchServerMode(*record, pair.Ours.Handle(), "Alice", &dialog)
                           : PlayClientMode(*record, pair.Ours.Handle(), "Alice", &dialog));
    peer.join();
    EXPECT_EQ(hello, "HELLO Bob");
    EXPECT_EQ(ReadStart("FixtureAlpha", pair.Ours.Handle()).line, "hi");
    EXPECT_TRUE(dialog.Boxes().empty());
  }
  EXPECT_EQ(FileText("FixtureAlpha.mappings"), "mapped\n") << "mapped once, by the scan";
  EmptyGameList(nullptr);
  EXPECT_EQ(FileText("FixtureAlpha.mappings"), "mapped\nunmapped\n");
}

// The list's end while a game of a listed module runs: the code stays
// mapped for the game, and goes with it.
TEST_F(GameLaunchTest, AModulesCodeStaysForAGameThatOutlivesTheList) {
  Put("FixtureAlpha", "alpha.so");
  ScanGameModules(nullptr);
  const GameModuleRef record = FindGameModule("Alpha", 1, 3);
  ASSERT_TRUE(record);
  UserName.Set("Bob");
  testing::GamesDialog dialog;
  auto pair = testing::MakeSocketPair();
  bool played = false;
  std::thread game([&] { played = LaunchServerMode(*record, pair.Ours.Handle(), "Alice", &dialog); });
  // The module's greeting: it runs, and waits for the answer.
  const std::string hello = ReceiveLineTimeout(pair.Peer.Handle(), 10000);
  EmptyGameList(nullptr);
  EXPECT_EQ(FileText("FixtureAlpha.mappings"), "mapped\n") << "unmapped under a running game";
  SendLine(pair.Peer.Handle(), "hi");
  game.join();
  EXPECT_EQ(hello, "HELLO Bob");
  EXPECT_TRUE(played);
  EXPECT_EQ(ReadStart("FixtureAlpha", pair.Ours.Handle()).line, "hi");
  EXPECT_EQ(FileText("FixtureAlpha.mappings"), "mapped\nunmapped\n") << "the game's end takes the code";
  EXPECT_TRUE(dialog.Boxes().empty());
}

TEST_F(GameLaunchTest, TwoGamesOnTwoThreadsEachHaveTheirOwnModuleState) {
  Put("FixtureAlpha", "one.so");
  Put("FixtureGamma", "two.so");
  UserName.Set("Bob");
  testing::GamesDialog dialog;
  auto first = testing::MakeSocketPair(), second = testing::MakeSocketPair();
  // Both games greet before either is answered, so both modules are loaded at once.
  std::string helloOne, helloTwo;
  std::thread peers([&] {
    helloOne = ReceiveLineTimeout(first.Peer.Handle(), 10000);
    helloTwo = ReceiveLineTimeout(second.Peer.Handle(), 10000);
    SendLine(first.Peer.Handle(), "hi");
    SendLine(second.Peer.Handle(), "hi");
  });
  bool playedOne = false, playedTwo = false;
  std::thread gameOne([&] { playedOne = LaunchServerMode(*Module("one.so"), first.Ours.Handle(), "Ann", &dialog); });
  std::thread gameTwo([&] { playedTwo = PlayClientMode(*Module("two.so"), second.Ours.Handle(), "Cy", &dialog); });
  gameOne.join();
  gameTwo.join();
  peers.join();
  EXPECT_TRUE(playedOne);
  EXPECT_TRUE(playedTwo);
  EXPECT_EQ(ReadStart("FixtureAlpha", first.Ours.Handle()).header, "server 16 56");
  EXPECT_EQ(std::string(ReadStart("FixtureAlpha", first.Ours.Handle()).info.PeerName), "Ann");
  EXPECT_EQ(ReadStart("FixtureGamma", second.Ours.Handle()).header, "client 16 56");
  EXPECT_EQ(std::string(ReadStart("FixtureGamma", second.Ours.Handle()).info.PeerName), "Cy");
  EXPECT_NE(ReadStart("FixtureAlpha", first.Ours.Handle()).info.ModuleHandle,
            ReadStart("FixtureGamma", second.Ours.Handle()).info.ModuleHandle);
  EXPECT_TRUE(dialog.Boxes().empty());
}

// A session runs through its states in order, and the process knows it
// while it runs.
TEST_F(GameLaunchTest, ASessionGoesFromTheScanToItsEnd) {
  Put("FixtureAlpha", "alpha.so");
  testing::GamesDialog dialog;
  auto pair = testing::MakeSocketPair();
  std::string hello;
  std::thread peer = Peer(pair.Peer, &hello);
  GameSession session(*Module("alpha.so"), &dialog);
  EXPECT_EQ(session.State(), GameState::Scanned);
  ASSERT_TRUE(session.Prepare());
  EXPECT_EQ(session.State(), GameState::SetUp);
  EXPECT_FALSE(session.Prepare()) << "a session is prepared once";
  EXPECT_TRUE(session.Play(GameMode::Server, pair.Ours.Handle(), "Alice"));
  EXPECT_EQ(session.State(), GameState::Ended);
  EXPECT_FALSE(session.Play(GameMode::Server, pair.Ours.Handle(), "Alice")) << "and played once";
  session.End();
  EXPECT_EQ(session.State(), GameState::Ended);
  peer.join();
  EXPECT_EQ(hello, "HELLO " + UserName.Get());
  EXPECT_TRUE(dialog.Boxes().empty());
}

// The client's end while a game runs: the game's connection is shut, the
// module sees its peer gone and returns, and nothing is left running. The
// peer sees the connection end without a word from the client.
TEST_F(GameLaunchTest, TheEndAsksARunningGameToEndAndWaitsForIt) {
  Put("FixtureAlpha", "alpha.so");
  UserName.Set("Bob");
  testing::GamesDialog dialog;
  auto pair = testing::MakeSocketPair();
  bool played = false;
  std::thread game([&] { played = LaunchServerMode(*Module("alpha.so"), pair.Ours.Handle(), "Alice", &dialog); });
  // The module's greeting: it runs, and waits for the answer that never comes.
  ASSERT_EQ(ReceiveLineTimeout(pair.Peer.Handle(), 10000), "HELLO Bob");
  ASSERT_EQ(GameSessionsIn(GameState::Running), 1u);
  EXPECT_EQ(EndGameSessions(std::chrono::seconds(30)), 0u) << "the game returned within the grace";
  EXPECT_EQ(GameSessionsIn(GameState::Running), 0u);
  game.join();
  EXPECT_TRUE(played);
  EXPECT_EQ(ReadStart("FixtureAlpha", pair.Ours.Handle()).line, "") << "nothing arrived for the module";
  EXPECT_EQ(ReceiveLineTimeout(pair.Peer.Handle(), 10000), "") << "the peer sees the connection end";
  EXPECT_EQ(EndGameSessions(std::chrono::milliseconds(0)), 0u) << "with no game, the end has nothing to wait for";
}

// The client counts the uses of each module file, so that only the last
// one cleans up after the module, also while a hold keeps its code mapped;
// another file is another module.
TEST_F(GameLaunchTest, OnlyTheLastLoadOfAModuleFileIsTheLast) {
  Put("FixtureAlpha", "one.so");
  Put("FixtureAlpha", "two.so");
  ModuleFile held("one.so", std::nullopt, ModuleFile::Purpose::Hold);
  ModuleFile first("one.so"), second("one.so"), other("two.so");
  ASSERT_TRUE(held.IsLoaded() && first.IsLoaded() && second.IsLoaded() && other.IsLoaded());
  EXPECT_EQ(first.LoadsInProcess(), 2);
  EXPECT_EQ(other.LoadsInProcess(), 1);
  EXPECT_NE(first.ModuleHandle(), second.ModuleHandle()) << "each load has an id of its own";
  const std::pair<ModuleFile*, bool> steps[] = {{&first, false}, {&other, true}, {&second, true}};
  for (const auto& [file, last] : steps) {
    int calls = 0;
    file->Unload([&] { ++calls; });
    EXPECT_EQ(calls, last ? 1 : 0);
    EXPECT_FALSE(file->IsLoaded());
    file->Unload([&] { ++calls; });
    EXPECT_EQ(calls, last ? 1 : 0) << "an unloaded file is unloaded once";
  }
  EXPECT_TRUE(held.IsLoaded());
  int calls = 0;
  held.Unload([&] { ++calls; });
  EXPECT_EQ(calls, 0) << "a hold cleans up after nobody";
}

}  // namespace
}  // namespace quorvil
