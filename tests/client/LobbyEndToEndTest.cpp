// The real QuorvilServer with real QuorvilClient programs (offscreen) and the
// server link in the test's process, all on 127.0.0.1. The test's own link
// shows what a client's players list holds; the programs are watched through
// the server's view of the lobby, their settings file and their lines.

#include "client/core/window/SettingsFields.h"
#include "common/LobbyProtocol.h"
#include "tests/client/ClientProgram.h"
#include "tests/client/LinkRunner.h"
#include "tests/server/LobbyServerFixture.h"
#include "tests/support/LineListener.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace quorvil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::FakeMainDialog;
using testing::LineClient;
using testing::LineListener;
using testing::LinkRunner;

// A QuorvilClient in a folder of its own, with the settings it starts with.
class ClientProgram {
public:
  ClientProgram(const std::string& tag, const std::string& userName, const std::string& serverAddress) {
    folder_ = fs::temp_directory_path() / ("quorvil-lobby-" + std::to_string(::getpid()) + "-" + tag);
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "runtime");
    fs::permissions(folder_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(folder_ / "Settings.cli", std::ios::binary) << userName << "\r\n" << serverAddress << "\r\n";
    ChildProcess::Options options;
    options.workingDirectory = folder_.string();
    options.closeInput = true;
    options.environment.push_back("XDG_RUNTIME_DIR=" + (folder_ / "runtime").string());
    process_ = std::make_unique<ChildProcess>(QUORVIL_CLIENT_PATH, std::vector<std::string>{}, options);
  }
  ~ClientProgram() {
    process_.reset();
    fs::remove_all(folder_);
  }
  bool Started() { return process_->WaitForOutput("Waiting for shutdown\n", 30s); }
  // Closes it as a user's Ctrl+C does; its exit code.
  std::optional<int> Close() {
    process_->Signal(SIGTERM);
    return process_->WaitForExit(30s);
  }
  std::string SettingsFile() {
    std::ifstream in(folder_ / "Settings.cli", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Output() { return process_->Output(); }

private:
  fs::path folder_;
  std::unique_ptr<ChildProcess> process_;
};

class LobbyEndToEndTest : public testing::LobbyServerFixture {
protected:
  // The server's view of the lobby: every client's last CLIENTINFO, by id.
  std::map<int32_t, lobby::ClientInfo> Lobby(LineClient& watcher) {
    watcher.Send("GET CLIENTINFO ALL");
    std::map<int32_t, lobby::ClientInfo> clients;
    for (const auto& line : LinesBeforePong(watcher)) {
      const auto read = lobby::ReadServerLine(line);
      if (read.message == lobby::ServerMessage::ClientInfo) clients[read.info.id] = read.info;
      if (read.message == lobby::ServerMessage::RemoveUser) clients.erase(read.id);
    }
    return clients;
  }
  // Waits until the server lists a client of type 1 under the name; its entry.
  std::optional<lobby::ClientInfo> WaitForPlayer(LineClient& watcher, const std::string& name,
                                                 std::chrono::seconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& [id, info] : Lobby(watcher)) {
        if (info.name == name && info.type == 1) return info;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  static std::string Tag() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
  // The players list box holds these names, in this order, whatever their
  // direct addresses (a real client's listener picks its port).
  static bool Lists(FakeMainDialog& dialog, std::vector<std::string> names) {
    return dialog.WaitFor([&](FakeMainDialog& d) {
      std::vector<std::string> held;
      for (const auto& item : d.PlayersHeld()) {
        const size_t address = item.text.rfind(" <");
        if (address == std::string::npos) return false;
        held.push_back(item.text.substr(0, address));
      }
      return held == names;
    });
  }
  // Another player, registered as a client of ours would.
  std::unique_ptr<LineClient> Player(const std::string& name) {
    auto player = ConnectAndRegister();
    player->Send("SET NAME \"" + name + "\"");
    player->Send("SET TYPE 1");
    LinesBeforePong(*player);
    return player;
  }

  FakeMainDialog dialog;
};

TEST_F(LobbyEndToEndTest, TwoClientsSeeEachOtherUnderTheirNamesAndAddresses) {
  StartServer();
  auto watcher = ConnectAndRegister();
  ClientProgram alice(Tag(), "Alice Cooper", Address());
  ASSERT_TRUE(alice.Started()) << alice.Output();
  LinkRunner link(dialog, "Bob", Address());
  OwnDirectIp = 16777343;  // 127.0.0.1
  OwnDirectPort = 34835;   // 5000
  link.Start();
  EXPECT_TRUE(Lists(dialog, {"Alice Cooper"}));  // the watcher has type 0
  // What the program is told about us, from the same server: Bob with his address.
  const auto bob = WaitForPlayer(*watcher, "Bob");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->ip, 16777343);
  EXPECT_EQ(bob->port, 34835);
  ASSERT_TRUE(WaitForPlayer(*watcher, "Alice Cooper"));
  EXPECT_EQ(dialog.Text(kUserNameField), "Bob");
  EXPECT_EQ(alice.Close(), 0);
}

TEST_F(LobbyEndToEndTest, ARenameMovesThePlayerToItsSortedPlace) {
  StartServer();
  auto watcher = ConnectAndRegister();
  ClientProgram alice(Tag(), "Alice", Address());
  ASSERT_TRUE(alice.Started()) << alice.Output();
  ASSERT_TRUE(WaitForPlayer(*watcher, "Alice"));
  auto cid = Player("Cid");
  LinkRunner link(dialog, "Bob", Address());
  link.Start();
  ASSERT_TRUE(Lists(dialog, {"Alice", "Cid"}));
  cid->Send("SET NAME \"Aaron\"");
  EXPECT_TRUE(Lists(dialog, {"Aaron", "Alice"}));
  watcher->Send("SET NAME \"Zoe\"");
  EXPECT_TRUE(Lists(dialog, {"Aaron", "Alice"}));
  watcher->Send("SET TYPE 1");
  EXPECT_TRUE(Lists(dialog, {"Aaron", "Alice", "Zoe"}));
  EXPECT_EQ(alice.Close(), 0);
}

TEST_F(LobbyEndToEndTest, ADepartingClientDisappearsAtOnce) {
  StartServer({"/DEBUG"});  // its account of the departure, should it fail
  LinkRunner link(dialog, "Bob", Address());
  link.Start();
  {
    ClientProgram alice(Tag(), "Alice", Address());
    ASSERT_TRUE(alice.Started()) << alice.Output();
    ASSERT_TRUE(Lists(dialog, {"Alice"}));
    EXPECT_EQ(alice.Close(), 0) << alice.Output();
  }
  // Before the server's keep-alive would drop a client that just went away
  // (about 40 s): the program said DISCONNECT.
  EXPECT_TRUE(dialog.WaitFor([](FakeMainDialog& d) { return d.PlayersHeld().empty(); }, 30s)) << server->Output();
  EXPECT_EQ(PlayerCount(), 1u);  // our own entry
}

TEST_F(LobbyEndToEndTest, ARefusedNameSpringsBackAndTheChosenOneIsSaved) {
  StartServer();
  auto watcher = ConnectAndRegister();
  auto holder = Player("Alice");
  ClientProgram second(Tag(), "Alice", Address());
  ASSERT_TRUE(second.Started()) << second.Output();
  // The program keeps the name the server gave it.
  std::optional<lobby::ClientInfo> kept;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!kept && std::chrono::steady_clock::now() < deadline) {
    for (const auto& [id, info] : Lobby(*watcher)) {
      if (info.type == 1 && info.name.rfind("Unnamed", 0) == 0) kept = info;
    }
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(second.Close(), 0);
  // The name the user chose stays in the file, to be asked for next time.
  EXPECT_EQ(second.SettingsFile(), "Alice\r\n" + Address() + "\r\n");

  // And in our own link: the field goes back to the name the server keeps.
  LinkRunner link(dialog, "Bob", Address());
  link.Start();
  ASSERT_TRUE(dialog.WaitFor([](FakeMainDialog& d) { return d.TextHeld(kUserNameField) == "Bob"; }));
  SettingsFields fields(dialog, &link.Link());
  fields.UserNameFocused();
  dialog.SetText(kUserNameField, "Alice");
  fields.UserNameFocusLost();
  EXPECT_TRUE(dialog.WaitFor([](FakeMainDialog& d) {
    return d.StatusCount("Alice is taken; you are Bob.") >= 1;
  }));
  // Told once, with the server's answer to Alice: the field went back just before.
  EXPECT_TRUE(dialog.WaitFor([](FakeMainDialog& d) {
    return d.StatusCount("Alice is taken; you are Bob.") == 1 && d.TextHeld(kUserNameField) == "Bob";
  }));
  EXPECT_EQ(UserName.Get(), "Bob");
  fields.UserNameFocused();
  dialog.SetText(kUserNameField, "Carol");
  fields.UserNameFocusLost();
  EXPECT_TRUE(WaitForPlayer(*watcher, "Carol"));
  EXPECT_TRUE(testing::WaitUntil([] { return UserName.Get() == "Carol"; }));
  // The field follows the confirmed name in a call of its own, just after.
  EXPECT_TRUE(dialog.WaitFor([](FakeMainDialog& d) { return d.TextHeld(kUserNameField) == "Carol"; }));
}

TEST_F(LobbyEndToEndTest, AServerStoppedAndStartedAgainIsReconnected) {
  StartServer();
  ClientProgram alice(Tag(), "Alice", Address());
  ASSERT_TRUE(alice.Started()) << alice.Output();
  {
    auto watcher = ConnectAndRegister();
    ASSERT_TRUE(WaitForPlayer(*watcher, "Alice"));
  }
  server->Write("quit\n");
  ASSERT_EQ(server->WaitForExit(20s), 0);
  server = std::make_unique<ChildProcess>(QUORVIL_SERVER_BINARY, std::vector<std::string>{"/P" + std::to_string(port)});
  ASSERT_TRUE(server->WaitForOutput("Console>")) << server->Output();
  auto watcher = ConnectAndRegister();
  EXPECT_TRUE(WaitForPlayer(*watcher, "Alice"));
  EXPECT_EQ(alice.Close(), 0);
}

TEST_F(LobbyEndToEndTest, ANewServerAddressReconnectsToTheNewServer) {
  StartServer();
  const int otherPort = testing::FreePort();
  ChildProcess other(QUORVIL_SERVER_BINARY, {"/P" + std::to_string(otherPort)});
  ASSERT_TRUE(other.WaitForOutput("Console>")) << other.Output();
  {
    auto watcher = ConnectAndRegister();
    LineClient otherWatcher(otherPort);
    ASSERT_EQ(otherWatcher.ReadLine(), "QuorvilServer v1.0");
    auto otherPlayer = std::make_unique<LineClient>(otherPort);
    otherPlayer->ReadUntil("READY");
    otherPlayer->Send("SET NAME \"Elsewhere\"");
    otherPlayer->Send("SET TYPE 1");

    LinkRunner link(dialog, "Bob", Address());
    link.Start();
    ASSERT_TRUE(WaitForPlayer(*watcher, "Bob"));
    SettingsFields fields(dialog, &link.Link());
    dialog.SetText(kServerField, Address());
    fields.ServerFocused();
    dialog.SetText(kServerField, "127.0.0.1:" + std::to_string(otherPort));
    fields.ServerFocusLost();
    EXPECT_TRUE(Lists(dialog, {"Elsewhere"}));
    // Gone from the first server at once: the link said DISCONNECT there.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < deadline) {
      gone = true;
      for (const auto& [id, info] : Lobby(*watcher)) gone = gone && info.name != "Bob";
    }
    EXPECT_TRUE(gone);
  }
  other.Write("quit\n");
  EXPECT_EQ(other.WaitForExit(20s), 0);
}

TEST_F(LobbyEndToEndTest, ShuttingDownWhileConnectedSendsDisconnect) {
  LineListener scripted;
  ASSERT_TRUE(scripted.Listening());
  ClientProgram alice(Tag(), "Alice", "127.0.0.1:" + std::to_string(scripted.Port()));
  ASSERT_TRUE(alice.Started()) << alice.Output();
  auto connection = scripted.Accept();
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->ReadLine(), "SET NAME \"Alice\"");
  EXPECT_EQ(connection->ReadLine(), "SET TYPE 1");
  EXPECT_TRUE(testing::IsDirectAddressLine(connection->ReadLine().value_or("")));
  EXPECT_EQ(connection->ReadLine(), "GET FEATURES");
  EXPECT_EQ(connection->ReadLine(), "GET CLIENTINFO ALL");
  connection->Send("QuorvilServer v1.0");
  connection->Send("YOURID 4");
  connection->Send("CLIENTINFO 4 1 \"Al\" -1 -1");
  connection->Send("PING");
  EXPECT_TRUE(connection->ReadUntil("PONG"));  // after the listener's address, if it came late
  EXPECT_EQ(alice.Close(), 0);
  // The field's text at focus was the stored name, so leaving it on the way
  // out may first ask once more for the name the server has confirmed.
  EXPECT_TRUE(connection->ReadUntil("DISCONNECT")) << alice.Output();
  EXPECT_TRUE(connection->WaitForClose());
  // The name the user chose, not the one this server had her under.
  EXPECT_EQ(alice.SettingsFile(), "Alice\r\n127.0.0.1:" + std::to_string(scripted.Port()) + "\r\n");
}

TEST_F(LobbyEndToEndTest, ShuttingDownWhileRetryingEndsTheProgram) {
  LineListener scripted;
  ClientProgram alice(Tag(), "Alice", "127.0.0.1:" + std::to_string(scripted.Port()));
  ASSERT_TRUE(alice.Started()) << alice.Output();
  auto connection = scripted.Accept();
  ASSERT_TRUE(connection);
  connection->Close();  // closes at once, so the program pauses and retries
  scripted.Close();
  EXPECT_EQ(alice.Close(), 0);
}

// The reach extensions from the real program: with a server that names
// them, the client tells its LAN address (the listener's own, on 127.0.0.1
// the announced one) and asks for the check of its announced address; with
// a server of the original conversation it sends neither.
TEST_F(LobbyEndToEndTest, TheReachExtensionsGoOnlyToAServerThatNamesThem) {
  struct Case { const char* name; const char* answer; bool extensions; };
  const Case cases[] = {
      {"a server with the extensions", "FEATURES DIRECTCHECK LANADDR", true},
      {"a server of the original conversation", "ERROR 002 Unknown command! : GET FEATURES", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineListener scripted;
    ASSERT_TRUE(scripted.Listening());
    ClientProgram ivy(Tag(), "Ivy", "127.0.0.1:" + std::to_string(scripted.Port()));
    ASSERT_TRUE(ivy.Started()) << ivy.Output();
    auto connection = scripted.Accept();
    ASSERT_TRUE(connection);
    auto registration = connection->ReadUntil("GET CLIENTINFO ALL");
    ASSERT_TRUE(registration);
    std::string directAddress;
    for (const auto& line : *registration) {
      if (testing::IsDirectAddressLine(line, true)) directAddress = line.substr(std::string("SET DIRECTADDR ").size());
    }
    connection->Send("QuorvilServer v1.0");
    connection->Send("YOURID 4");
    connection->Send(c.answer);
    // The listener's address may come after the registration; the lines
    // of the extensions follow it and the features.
    std::vector<std::string> lines;
    bool lanAddress = false, checkAsked = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline && !(lanAddress && checkAsked)) {
      auto line = connection->ReadLine(500ms);
      if (!line) {
        if (!c.extensions && !directAddress.empty()) break;  // nothing more comes
        continue;
      }
      lines.push_back(*line);
      if (testing::IsDirectAddressLine(*line, true)) directAddress = line->substr(std::string("SET DIRECTADDR ").size());
      if (line->rfind("SET LANADDR ", 0) == 0) {
        lanAddress = true;
        EXPECT_EQ(line->substr(std::string("SET LANADDR ").size()), directAddress) << "on 127.0.0.1 the same";
      }
      if (*line == "CHECK DIRECTADDR") checkAsked = true;
    }
    EXPECT_EQ(lanAddress, c.extensions) << ::testing::PrintToString(lines);
    EXPECT_EQ(checkAsked, c.extensions) << ::testing::PrintToString(lines);
    if (c.extensions) connection->Send("DIRECTADDR REACHABLE");
    connection->Send("PING");
    EXPECT_TRUE(connection->ReadUntil("PONG"));
    EXPECT_EQ(ivy.Close(), 0);
  }
}

}  // namespace
}  // namespace quorvil
