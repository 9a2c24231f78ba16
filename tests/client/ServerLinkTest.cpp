// The server link's thread against scripted lobby servers on 127.0.0.1: what
// it sends, what it shows, and how it recovers from servers that misbehave.

#include "client/core/lobby/LinkTimings.h"
#include "client/core/window/SettingsFields.h"
#include "common/LineTransport.h"
#include "client/core/window/DialogControls.h"
#include "tests/client/LinkRunner.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LineListener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace quorvil {
namespace {

using namespace std::chrono_literals;
using testing::FakeMainDialog;
using testing::LineClient;
using testing::LineListener;
using testing::LinkRunner;

constexpr const char* kConnecting = "Connecting to server...";
constexpr const char* kConnected = "Connected to server.";
constexpr const char* kCouldNotConnect = "Could not connect to server!";
constexpr const char* kDisconnecting = "Disconnecting...";

std::string Address(int port) { return "127.0.0.1:" + std::to_string(port); }

// Reads the four registration lines.
std::vector<std::string> ReadRegistration(LineClient& server) {
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i) lines.push_back(server.ReadLine().value_or("(nothing)"));
  return lines;
}

bool ShowsStatus(FakeMainDialog& dialog, const std::string& text, int times = 1) {
  return dialog.WaitFor([&](FakeMainDialog& d) { return d.StatusCount(text) >= times; });
}

class ServerLinkTest : public ::testing::Test {
protected:
  // Starts the link and takes its connection once its registration lines
  // have come; null when it does not connect.
  std::unique_ptr<LineClient> Registered(LinkRunner& link) {
    link.Start();
    auto connection = server.Accept();
    if (connection) ReadRegistration(*connection);
    return connection;
  }

  FakeMainDialog dialog;
  LineListener server;
};

TEST_F(ServerLinkTest, RegistersAndShowsTheStatesWithTheirColours) {
  ASSERT_TRUE(server.Listening());
  LinkRunner link(dialog, "Bob Lee", Address(server.Port()));
  OwnDirectIp = 16777343;
  OwnDirectPort = 34835;
  link.Start();
  auto connection = server.Accept();
  ASSERT_TRUE(connection);
  EXPECT_EQ(ReadRegistration(*connection),
            (std::vector<std::string>{"SET NAME \"Bob Lee\"", "SET TYPE 1", "SET DIRECTADDR 16777343 34835", "GET FEATURES",
                                      "GET CLIENTINFO ALL"}));
  // A port that takes the connection is not yet a server that answers.
  EXPECT_EQ(dialog.StatusCount(kConnected), 0);
  connection->Send("QuorvilServer v1.0");
  ASSERT_TRUE(ShowsStatus(dialog, kConnected));
  const auto history = dialog.StatusHistory();
  ASSERT_GE(history.size(), 2u);
  EXPECT_EQ(history[0].text, kConnecting);
  EXPECT_EQ(history[0].background, Rgb(0, 0, 160));
  EXPECT_EQ(history[1].text, kConnected);
  EXPECT_EQ(history[1].background, Rgb(0, 128, 0));

  connection->Close();
  ASSERT_TRUE(ShowsStatus(dialog, kDisconnecting));
  for (const auto& status : dialog.StatusHistory()) {
    if (status.text == kDisconnecting && status.background != 0) {
      EXPECT_EQ(status.background, Rgb(96, 96, 96));
    }
  }
  auto again = server.Accept();  // about a second later
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ReadLine(), "SET NAME \"Bob Lee\"");
}

TEST_F(ServerLinkTest, FollowsTheLobbyAndAnswersPings) {
  LinkRunner link(dialog, "Bob", Address(server.Port()));
  auto connection = Registered(link);
  ASSERT_TRUE(connection);
  for (const char* line : {"QuorvilServer v1.0", "YOURID 3", "CLIENTINFO 3 0 \"Unnamed1\" -1 -1", "READY",
                           "CLIENTINFO 3 1 \"Bob\" -1 -1", "CLIENTINFO 4 1 \"Ann Marie\" 16777343 34835",
                           "CLIENTINFO 5 1 \"Zed\" -1 -1", "CLIENTINFO 6 0 \"Robot\" -1 -1", "PING"}) {
    connection->Send(line);
  }
  EXPECT_EQ(connection->ReadLine(), "PONG");
  ASSERT_TRUE(dialog.WaitFor([](FakeMainDialog& d) { return d.PlayersHeld().size() == 2; }));
  EXPECT_EQ(dialog.Players(), (std::vector<FakeMainDialog::Item>{{"Ann Marie <127.0.0.1:5000>", 4},
                                                                 {"Zed <255.255.255.255:65535>", 5}}));
  EXPECT_EQ(dialog.Text(kUserNameField), "Bob");
  EXPECT_EQ(PlayerCount(), 4u);

  connection->Send("CLIENTINFO 5 1 \"Al\" -1 -1");
  connection->Send("REMOVEUSER 4");
  ASSERT_TRUE(dialog.WaitFor([](FakeMainDialog& d) { return d.PlayersHeld().size() == 1; }));
  EXPECT_EQ(dialog.PlayerTexts(), std::vector<std::string>{"Al <255.255.255.255:65535>"});

  // A lost connection leaves the players listed until the next one is made.
  const int port = server.Port();
  server.Close();
  connection->Close();
  ASSERT_TRUE(ShowsStatus(dialog, kCouldNotConnect));
  EXPECT_EQ(dialog.PlayerTexts(), std::vector<std::string>{"Al <255.255.255.255:65535>"});
  EXPECT_EQ(PlayerCount(), 3u);
  LineListener reopened(port);
  ASSERT_TRUE(reopened.Listening());
  auto again = reopened.Accept();
  ASSERT_TRUE(again);
  ReadRegistration(*again);  // the list is emptied before GET CLIENTINFO ALL goes out
  EXPECT_TRUE(dialog.Players().empty());
  EXPECT_EQ(PlayerCount(), 0u);
}

TEST_F(ServerLinkTest, RetriesAnUnreachableServerAboutOnceASecond) {
  const int port = testing::FreePort();  // nobody listens there
  LinkRunner link(dialog, "Bob", Address(port));
  link.Start();
  ASSERT_TRUE(ShowsStatus(dialog, kCouldNotConnect, 3));
  auto history = dialog.StatusHistory();
  history.resize(6);  // the three attempts seen whole
  for (size_t i = 0; i + 1 < history.size(); i += 2) {
    EXPECT_EQ(history[i].text, kConnecting);
    EXPECT_EQ(history[i + 1].text, kCouldNotConnect);
    EXPECT_EQ(history[i + 1].background, Rgb(176, 0, 0));
  }
}

TEST_F(ServerLinkTest, AddressesThatCannotBeUsedFailTheAttempt) {
  for (const std::string& address : {std::string("127.0.0.1:x"), std::string("127.0.0.1:"),
                                    std::to_string(server.Port()), ":" + std::to_string(server.Port())}) {
    SCOPED_TRACE(address);
    FakeMainDialog failing;
    LinkRunner link(failing, "Bob", address);
    link.Start();
    EXPECT_TRUE(ShowsStatus(failing, kCouldNotConnect, 2));
    EXPECT_EQ(failing.StatusCount(kConnected), 0);
  }
}

TEST_F(ServerLinkTest, HostNamesAndPortsAboveSixteenBits) {
  for (const std::string& address : {"localhost:" + std::to_string(server.Port()),
                                    "127.0.0.1:" + std::to_string(server.Port() + 65536 * 3)}) {
    SCOPED_TRACE(address);
    FakeMainDialog connecting;
    LinkRunner link(connecting, "Bob", address);
    link.Start();
    auto connection = server.Accept();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->ReadLine(), "SET NAME \"Bob\"");
  }
}

TEST_F(ServerLinkTest, ServersThatSayNothingCloseAtOnceOrVanishMidRegistration) {
  LinkRunner link(dialog, "Bob", Address(server.Port()));
  link.Start();
  auto closing = server.Accept();
  ASSERT_TRUE(closing);
  closing->Close();  // at once
  auto vanishing = server.Accept();
  ASSERT_TRUE(vanishing);
  EXPECT_EQ(vanishing->ReadLine(), "SET NAME \"Bob\"");
  vanishing->Send("QuorvilServer v1.0");
  vanishing->Reset();  // in the middle of the registration
  auto silent = server.Accept();
  ASSERT_TRUE(silent);
  EXPECT_EQ(ReadRegistration(*silent).back(), "GET CLIENTINFO ALL");
  ASSERT_TRUE(dialog.WaitFor([](FakeMainDialog& d) { return d.StatusCount(kConnecting) == 3; }));
  EXPECT_EQ(dialog.StatusCount(kConnected), 1);  // the one that greeted
  EXPECT_EQ(dialog.StatusCount(kDisconnecting), 2);
  EXPECT_EQ(dialog.StatusHistory().back().text, kConnecting);  // a silent server is waited for, not taken as one

  link.Stop();  // the shutdown while connected
  EXPECT_EQ(silent->ReadLine(), "DISCONNECT");
  EXPECT_TRUE(silent->WaitForClose());
  EXPECT_EQ(dialog.StatusHistory().back().text, kDisconnecting);
}

TEST_F(ServerLinkTest, ShutdownWhileRetryingOrPausing) {
  const int port = testing::FreePort();
  for (auto wait : {0ms, 30ms, 200ms, 1100ms}) {
    SCOPED_TRACE(wait.count());
    FakeMainDialog retrying;
    LinkRunner link(retrying, "Bob", Address(port));
    link.Start();
    std::this_thread::sleep_for(wait);
    link.Stop();
  }
}

TEST_F(ServerLinkTest, ANewServerAddressMovesTheLinkToTheNewServer) {
  LineListener second;
  LinkRunner link(dialog, "Bob", Address(server.Port()));
  link.Start();
  auto first = server.Accept();
  ASSERT_TRUE(first);
  ReadRegistration(*first);

  SettingsFields fields(dialog, &link.Link());  // as the dialog on the window thread
  dialog.SetText(kServerField, Address(server.Port()));
  fields.ServerFocused();
  dialog.SetText(kServerField, Address(second.Port()));
  fields.ServerFocusLost();

  EXPECT_EQ(first->ReadLine(), "DISCONNECT");
  auto moved = second.Accept();
  ASSERT_TRUE(moved);
  EXPECT_EQ(ReadRegistration(*moved).front(), "SET NAME \"Bob\"");
  EXPECT_EQ(ServerAddress.Get(), Address(second.Port()));
}

TEST_F(ServerLinkTest, ARefusedNameIsToldAndKeptForTheNextConnection) {
  OwnDirectIp = -1;  // not known yet: the server stores no address and answers nothing to it
  OwnDirectPort = -1;
  LinkRunner link(dialog, "Bob", Address(server.Port()));
  auto connection = Registered(link);
  ASSERT_TRUE(connection);
  connection->Send("QuorvilServer v1.0");
  connection->Send("YOURID 8");
  connection->Send("CLIENTINFO 8 0 \"Unnamed1\" -1 -1");
  connection->Send("READY");
  connection->Send("CLIENTINFO 8 0 \"Bob\" -1 -1");  // the name granted

  // Ann is asked for while the answers to the type and the list are on their way.
  SettingsFields fields(dialog, &link.Link());
  fields.UserNameFocused();
  dialog.SetText(kUserNameField, "Ann");
  fields.UserNameFocusLost();
  EXPECT_EQ(connection->ReadLine(), "SET NAME \"Ann\"");
  connection->Send("CLIENTINFO 8 1 \"Bob\" -1 -1");  // the type
  connection->Send("CLIENTINFO 8 1 \"Bob\" -1 -1");  // ourselves in the list
  connection->Send("CLIENTINFO 9 1 \"Zed\" -1 -1");  // the rest of the list
  ASSERT_TRUE(dialog.WaitFor([](FakeMainDialog& d) { return d.HasPlayerText("Zed <255.255.255.255:65535>"); }));
  EXPECT_EQ(dialog.StatusHistory().back().text, kConnected);  // nothing has answered Ann yet
  connection->Send("CLIENTINFO 8 1 \"Bob\" -1 -1");  // Ann taken: the server keeps the old name
  ASSERT_TRUE(ShowsStatus(dialog, "Ann is taken; you are Bob."));
  EXPECT_EQ(dialog.Text(kUserNameField), "Bob");
  EXPECT_EQ(UserName.Get(), "Bob");
  EXPECT_EQ(ChosenUserName.Get(), "Ann");
  connection->Close();
  auto again = server.Accept();
  ASSERT_TRUE(again);
  EXPECT_EQ(ReadRegistration(*again).front(), "SET NAME \"Ann\"");  // asked for anew
}

TEST_F(ServerLinkTest, TheServersShutdownIsToldUntilAServerAnswersAgain) {
  LinkRunner link(dialog, "Bob", Address(server.Port()));
  auto connection = Registered(link);
  ASSERT_TRUE(connection);
  connection->Send("QuorvilServer v1.0");
  connection->Send("ERROR 003 Server is shutting down!");
  ASSERT_TRUE(ShowsStatus(dialog, "The server has shut down."));
  connection->Send("DISCONNECT");
  connection->Close();
  // Taken, but unanswered: the server is still not back.
  auto silent = server.Accept();
  ASSERT_TRUE(silent);
  ReadRegistration(*silent);
  silent->Close();
  server.Close();
  ASSERT_TRUE(ShowsStatus(dialog, "Server shut down; trying again..."));
  EXPECT_EQ(dialog.StatusCount(kDisconnecting), 1);  // the silent one; the shutdown's word stayed
  EXPECT_EQ(dialog.StatusCount(kConnected), 1);
}

TEST_F(ServerLinkTest, FloodsAndOverlongLinesNeitherStallNorConfuseTheLink) {
  LinkRunner link(dialog, "Bob", Address(server.Port()));
  auto connection = Registered(link);
  ASSERT_TRUE(connection);
  std::string flood = "YOURID 1\r\n";
  for (int i = 0; i < 20000; ++i) {
    const int id = 2 + i % 700;
    flood += "CLIENTINFO " + std::to_string(id) + " 1 \"P\xE9" + std::to_string(i) + "\" -1 -1\r\n";
    if (i % 7 == 0) flood += "REMOVEUSER " + std::to_string(id) + "\r\n";
    if (i % 11 == 0) flood += "CLIENTINFO " + std::to_string(id) + " 1 \"\r\nCLIENTINFO\r\n\xFF\xFE\r\n";
  }
  flood += std::string(1000, 'x') + "\nCLIENTINFO 9000 1 \"Last\" -1 -1\nPING\n";
  ASSERT_TRUE(connection->SendRaw(flood));
  EXPECT_EQ(connection->ReadLine(20s), "PONG");
  ASSERT_TRUE(dialog.WaitFor([](FakeMainDialog& d) { return d.HasPlayerText("Last <255.255.255.255:65535>"); }));
  // The list box holds exactly the shown players of PlayerList.
  size_t shown = 0;
  for (const auto& entry : CopyPlayerList()) shown += entry.ClientType == 1 && entry.Id != 1;
  EXPECT_EQ(dialog.Players().size(), shown);
  EXPECT_LT(dialog.ListCalls(), 20000);  // lines waiting together went to the window together
}

// A connection that stays quiet longer than any live one would is given up
// and made anew; the silence limit shortened for the test.
TEST_F(ServerLinkTest, SilentConnectionIsGivenUpAfterTheSilenceLimit) {
  ScopedLinkTimings timings({.serverSilenceLimit = 2s});
  LinkRunner link(dialog, "Bob", Address(server.Port()));
  link.Start();
  auto silent = server.Accept();
  ASSERT_TRUE(silent);
  EXPECT_EQ(ReadRegistration(*silent).back(), "GET CLIENTINFO ALL");
  silent->Send("QuorvilServer v1.0");
  ASSERT_TRUE(ShowsStatus(dialog, kConnected));
  EXPECT_TRUE(dialog.WaitFor([](FakeMainDialog& d) { return d.StatusCount(kDisconnecting) == 1; }, 30s));
  EXPECT_EQ(silent->ReadLine(), "DISCONNECT");
  auto again = server.Accept();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ReadLine(), "SET NAME \"Bob\"");
}

}  // namespace
}  // namespace quorvil
