// The inviting side in the client's own process: "~Invite!", the game's
// thread, the invitation on a network loop and the status dialog (a record
// of a real window table),
// against scripted invited clients on 127.0.0.1; and the two sides of the
// client against each other.

#include "client/core/window/DialogControls.h"
#include "client/direct/Invitation.h"
#include "client/direct/InviteCommand.h"
#include "client/direct/LocalServer.h"
#include "common/ErrorTable.h"
#include "tests/direct/DirectFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FullListener.h"
#include "tests/support/LineListener.h"
#include "tests/support/SocketPair.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <future>
#include <thread>
#include <sys/socket.h>

namespace quorvil {
namespace {

using namespace std::chrono_literals;
using testing::DirectDialog;
using testing::LineClient;
using testing::LineListener;

// Written out rather than taken from kDirectGreeting, so that the scripted Bob speaks as a
// separate program would.
constexpr const char* kGreeting = "DIRECT-CLIENT CONNECTION READY.";
// Left open after the colon: the listener's port differs from run to run, and the test appends it
// with the closing bracket.
constexpr const char* kBobOnLoopback = "Bob <127.0.0.1:";
constexpr int32_t kBobId = 7;

// Holds one whole inviting client. The tests press Invite and then follow two views of the same
// invitation, the status dialog's record and Bob's end of the socket. Work goes on in other
// threads meanwhile, so most checks wait for a state instead of reading it once.
class InvitationTest : public testing::DirectFolderTest {
protected:
  void SetUp() override {
    DirectFolderTest::SetUp();
    ASSERT_TRUE(loop.Start());
  }
  void TearDown() override {
    End();
    // A connection still listed after End would mean that an invitation did not give its
    // connection back, so each test checks for this on its way out.
    EXPECT_EQ(connections.ConnectionCount(), 0);
    DirectFolderTest::TearDown();
  }
  // The client's end, in its order: the invitations, the loop, the games.
  void End() {
    // The stop is handed to the loop, so it has to come while the loop still runs. A test may call
    // End itself and TearDown then calls it again, so each step here has to bear a second call.
    testing::OnLoop(loop, [this] { invitations.Stop(); });
    loop.Stop();
    loop.Join();
    EndGameSessions(0ms);
    games.StopAll(0ms);
    connections.CloseAll();
  }
  void Invite() { invitations.InvitePressed(&dialog); }
  // Bob in the players list, selected, with the direct address given.
  void SelectBob(int port) {
    // Port 0 makes Bob a player without a direct address; the tests use it where no connection
    // should come about.
    StorePlayer(testing::PlayerOnLoopback(kBobId, "Bob", port));
    dialog.selectedPlayer = kBobId;
  }
  void SelectGame(const std::string& name) { dialog.selectedGame = GameIndex(name); }
  // Invites Bob, listening as Bob; the status dialog and Bob's end of the
  // connection, greeted and with the invitation line read.
  struct Invited {
    WindowHandle status = kNoWindow;
    std::unique_ptr<LineClient> bob;
    std::string invitation;
  };
  // Stops early with an empty bob when nobody connects, so callers must assert bob before using
  // it. A missing status window becomes kNoWindow and a missing line becomes an empty text, which
  // leaves the failing check to the test that asked.
  Invited InviteBob(LineListener& listener) {
    Invited invited;
    SelectBob(listener.Port());
    SelectGame("Alpha");
    Invite();
    invited.status = dialog.WaitForWindow(true).value_or(kNoWindow);
    invited.bob = listener.Accept();
    if (!invited.bob) return invited;
    invited.bob->Send(kGreeting);
    invited.invitation = invited.bob->ReadLine().value_or("");
    return invited;
  }
  bool NoConnectionsLeft() {
    // Both counts have to reach zero, since the connection and the game's thread end separately
    // and some time after the event that causes it.
    return testing::WaitUntil([&] { return connections.ConnectionCount() == 0 && games.Running() == 0; });
  }

  // Declared first and therefore destroyed last: Invitations gets a pointer to this dialog with
  // each press.
  DirectDialog dialog;
  ConnectionList connections;
  GameThreads games;
  NetworkLoop loop;
  // Must stay the last member. It is built from the loop, the connections and the games above, and
  // so it is also gone before them.
  Invitations invitations{loop.Loop(), connections, games};
};

TEST_F(InvitationTest, TheStatusDialogFollowsTheInvitationToItsRefusal) {
  LineListener listener;
  Invited invited = InviteBob(listener);
  ASSERT_NE(invited.status, kNoWindow);
  ASSERT_TRUE(invited.bob);
  EXPECT_EQ(invited.invitation, "INVITE \"Anna\" \"Alpha\" 1 3");
  EXPECT_EQ(connections.ConnectionCount(), 1);
  invited.bob->Send("ERROR 008 Not accepted by user!");
  EXPECT_EQ(invited.bob->ReadLine(), "DISCONNECT");
  EXPECT_TRUE(invited.bob->WaitForClose());
  // The caption changes from another thread, hence the wait. The record is read once afterwards,
  // so the checks below count on the outcome text being there by the time the button says Close.
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return dialog.WindowRecord(invited.status).texts[kInvitationCancelButton] == "Close"; }));
  const auto window = dialog.WindowRecord(invited.status);
  EXPECT_EQ(window.texts.at(kInvitedPlayerField), kBobOnLoopback + std::to_string(listener.Port()) + ">");
  EXPECT_EQ(window.texts.at(kInvitedGameField), "Alpha v1.0.5 (Zelmark v1.3)");
  // The record keeps the texts in the order they were set, so this proves that no step was skipped
  // or shown twice.
  EXPECT_EQ(window.statusTexts, (std::vector<std::string>{"Creating socket...", "Connecting to client...",
                                                          "Sending invitation...",
                                                          "Bob did not accept your invitation!\r\nClient disconnected."}));
  EXPECT_EQ(dialog.StatusBackground(), Rgb(0, 128, 0));
  EXPECT_TRUE(window.open) << "the outcome stays until the user closes it";
  EXPECT_TRUE(NoConnectionsLeft());
  dialog.End(invited.status, kInvitationCancelButton);  // Close: nothing left to reach
  EXPECT_TRUE(dialog.WaitWindowClosed(invited.status));
}

TEST(InvitationOutcomeTest, EveryAnswerHasItsText) {
  const std::string end = "\r\nClient disconnected.";
  // Codes 7 and 8 have wording of their own, and 8 names the player. Codes 1 and 9 take the error
  // table's user text. The remaining answers are quoted whole after "Error while inviting:", so an
  // empty one leaves a blank line before the closing words.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ERROR 008 Not accepted by user!", "Bob did not accept your invitation!" + end},
      {"ERROR 007 No such game here!", "That player doesn't have this game!" + end},
      {"ERROR 001 Too many clients!", std::string(ErrorUserText(1)) + end},
      {"ERROR 009 Not supported game type!", std::string(ErrorUserText(9)) + end},
      {"ERROR 012 Something else", "Error while inviting:\r\nERROR 012 Something else" + end},
      {"ERROR 000", "Error while inviting:\r\nERROR 000" + end},
      {"DISCONNECT", "Error while inviting:\r\nDISCONNECT" + end},
      {"", "Error while inviting:\r\n" + end},
  };
  for (const auto& [answer, text] : cases) EXPECT_EQ(InvitationOutcomeText(answer, "Bob"), text) << answer;
}

TEST_F(InvitationTest, ARefusalOrAClosedConnectionEndsWithDisconnect) {
  struct Case {
    const char* answer;  // nullptr: Bob closes without a word
    const char* status;
  };
  for (const Case& c : {Case{"ERROR 007 No such game here!", "That player doesn't have this game!"},
                        Case{nullptr, "Error while inviting:\r\n"}}) {
    SCOPED_TRACE(c.status);
    LineListener listener;
    // The first round's status window is left open, so the second round has to ask for the window
    // after it, index 1 instead of 0.
    const size_t before = dialog.WindowCount();
    SelectBob(listener.Port());
    SelectGame("Alpha");
    Invite();
    const auto status = dialog.WaitForWindow(true, before == 0 ? 0 : 1);
    ASSERT_TRUE(status);
    auto bob = listener.Accept();
    ASSERT_TRUE(bob);
    bob->Send(kGreeting);
    ASSERT_TRUE(bob->ReadLine());
    // Without an answer, SHUT_WR ends just Bob's sending direction. The client reads that as the
    // end of the connection and reports it like an empty answer.
    if (c.answer) {
      bob->Send(c.answer);
      EXPECT_EQ(bob->ReadLine(), "DISCONNECT");
    } else {
      ::shutdown(bob->Fd(), SHUT_WR);
    }
    EXPECT_TRUE(dialog.WaitStatusText(*status, std::string(c.status) + "\r\nClient disconnected."));
    EXPECT_TRUE(NoConnectionsLeft());
  }
}

TEST_F(InvitationTest, APlayerWithoutADirectAddressIsNotTried) {
  SelectBob(0);
  SelectGame("Alpha");
  Invite();
  const auto status = dialog.WaitForWindow(true);
  ASSERT_TRUE(status);
  EXPECT_TRUE(dialog.WaitStatusText(*status, "Could not connect to client!"));
  // The dialog still passes through its first two steps, but "Sending invitation..." must be
  // missing, as there is nobody to send to.
  EXPECT_EQ(dialog.WindowRecord(*status).statusTexts,
            (std::vector<std::string>{"Creating socket...", "Connecting to client...", "Could not connect to client!"}));
  EXPECT_TRUE(NoConnectionsLeft());
}

TEST_F(InvitationTest, WithoutAPlayerOrAGameNothingStarts) {
  struct Case {
    bool player, game;
    const char* told;
  };
  for (const Case& c : {Case{false, true, "Please select a player to play with!"},
                        Case{true, false, "Please select a game to play!"}}) {
    SCOPED_TRACE(c.told);
    // Both selections are cleared in each round, because the first one leaves Alpha selected and
    // the second needs no game at all.
    dialog.selectedPlayer = 0;
    dialog.selectedGame = -1;
    if (c.player) SelectBob(0);
    if (c.game) SelectGame("Alpha");
    Invite();
    // Read without a wait: this message has to be up when InvitePressed returns, unlike the one
    // about game types, which may come later.
    ASSERT_FALSE(dialog.Shown().empty());
    EXPECT_EQ(dialog.Shown().back().text, c.told);
    EXPECT_EQ(dialog.Shown().back().owner, BoxOwner::MainDialog);
    EXPECT_EQ(connections.ConnectionCount(), 0);
  }
  EXPECT_EQ(dialog.WindowCount(), 0u);
}

TEST_F(InvitationTest, GamesOfOtherTypesAreToldBeforeAnyDialogOrConnection) {
  LineListener listener;
  SelectBob(listener.Port());
  for (const auto& [game, told] : {std::pair{"Party", "Multiplayer games not yet supported!"},
                                   std::pair{"Odd", "Unknown game type!"}}) {
    // The boxes of earlier rounds stay in the list, so a new one is recognised by the count
    // growing past this value.
    const size_t boxes = dialog.Shown().size();
    SelectGame(game);
    Invite();
    ASSERT_TRUE(testing::WaitUntil([&] { return dialog.Shown().size() > boxes; }));
    EXPECT_EQ(dialog.Shown().back().text, told);
    EXPECT_EQ(dialog.Shown().back().title, "Unsupported game type");
    EXPECT_EQ(dialog.Shown().back().icon, BoxIcon::Warning);
    EXPECT_TRUE(NoConnectionsLeft());
  }
  EXPECT_EQ(dialog.WindowCount(), 0u);
  // Bob really listens on the selected port, so a wrongly started attempt would turn up here. A
  // passing run spends the full 200 ms.
  EXPECT_FALSE(listener.Accept(200ms)) << "no connection was made";
}

TEST_F(InvitationTest, CancelWhileTheAnswerIsAwaitedSaysDisconnect) {
  LineListener listener;
  Invited invited = InviteBob(listener);
  ASSERT_NE(invited.status, kNoWindow);
  ASSERT_TRUE(invited.bob);
  // The same button that says Close after an outcome. Here the exchange is still open, so Bob has
  // to be told before the connection goes.
  dialog.End(invited.status, kInvitationCancelButton);
  EXPECT_EQ(invited.bob->ReadLine(), "DISCONNECT");
  EXPECT_TRUE(invited.bob->WaitForClose());
  EXPECT_TRUE(NoConnectionsLeft());
}

TEST_F(InvitationTest, CancelWhileConnectingMakesNoConnection) {
  testing::FullListener full;  // the attempt waits unanswered
  ASSERT_GT(full.port, 0);
  SelectBob(full.port);
  SelectGame("Alpha");
  Invite();
  const auto status = dialog.WaitForWindow(true);
  ASSERT_TRUE(status);
  // Makes sure that the cancel falls into the connecting step and not before it.
  ASSERT_TRUE(dialog.WaitStatusText(*status, "Connecting to client..."));
  dialog.End(*status, kInvitationCancelButton);
  EXPECT_TRUE(NoConnectionsLeft());
}

TEST_F(InvitationTest, TheTwoSidesOfTheClientPlayEachOther) {
  testing::OtherClient bob;
  ASSERT_TRUE(bob.Listening());
  DirectDialog& invitedDialog = bob.dialog;
  SelectBob(bob.port);
  SelectGame("Alpha");
  Invite();
  const auto status = dialog.WaitForWindow(true);
  // The argument picks the kind of window: true finds the inviter's status dialog, false the
  // question box that the invited side puts to its user.
  const auto question = invitedDialog.WaitForWindow(false);
  ASSERT_TRUE(status && question);
  EXPECT_EQ(invitedDialog.WindowRecord(*question).box.text, "Anna is inviting you for Alpha!\n\rDo you accept it?");
  invitedDialog.Answer(*question, BoxAnswer::Yes);
  EXPECT_TRUE(dialog.WaitWindowClosed(*status)) << "the status dialog goes as the game starts";
  EXPECT_TRUE(NoConnectionsLeft());
  EXPECT_TRUE(testing::WaitUntil([&] { return bob.connections.ConnectionCount() == 0; }));
  // Both fixture games ran, each with the other's greeting.
  std::vector<std::string> modes;
  // The folder is read only after both sides have let go of their connections and this side's
  // games have ended. Each start file begins with the mode its game ran in.
  for (const auto& file : std::filesystem::directory_iterator(folder_)) {
    const std::string name = file.path().filename().string();
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    if (name.rfind("FixtureAlpha.start.", 0) != 0) continue;
    std::ifstream in(file.path());
    std::string mode;
    in >> mode;
    modes.push_back(mode);
  }
  // A directory is listed in no fixed order, so the modes are sorted before they are compared.
  std::sort(modes.begin(), modes.end());
  EXPECT_EQ(modes, (std::vector<std::string>{"client", "server"}));
}

TEST_F(InvitationTest, TheEndStopsAnInvitationThatWaitsForItsAnswer) {
  LineListener listener;
  Invited invited = InviteBob(listener);
  ASSERT_TRUE(invited.bob);
  End();
  // Checked at once, without waiting: everything has to be down when End returns.
  EXPECT_EQ(connections.ConnectionCount(), 0);
  EXPECT_TRUE(invited.bob->WaitForClose());
  EXPECT_TRUE(dialog.WaitWindowClosed(invited.status));
}

// The game's thread waits for the socket that the loop hands over. The
// loop's word may come before the wait begins, and a loop that ends before
// it ran the invitation at all still ends the wait.
TEST(GameHandOverTest, EveryWayOfTheLoopsWordEndsTheGamesWait) {
  struct Case {
    const char* title;
    bool giveBeforeTheWait;
    bool socket;  // a connected socket, else none
  };
  for (const Case& c : {Case{"none, before the wait", true, false}, Case{"none, during the wait", false, false},
                        Case{"a socket, before the wait", true, true}, Case{"a socket, during the wait", false, true}}) {
    SCOPED_TRACE(c.title);
    auto handOver = std::make_shared<GameHandOver>();
    auto giver = std::make_shared<GameHandOverGiver>(handOver);
    testing::SocketPair pair = testing::MakeSocketPair();
    // Noted before the move, because pair.Ours no longer holds the socket once it has been given
    // away.
    const SocketHandle ours = pair.Ours.Handle();
    // Captures by reference, so the thread that runs it has to be joined before this round's
    // variables go. An empty Socket is the word for "no game".
    auto give = [&] { giver->Give(c.socket ? std::move(pair.Ours) : Socket()); };
    std::thread loop;
    if (c.giveBeforeTheWait) {
      give();
    } else {
      // The thread may also be quicker than the Take below; the result has to be the same in
      // either order.
      loop = std::thread(give);
    }
    Socket taken = handOver->Take();
    if (loop.joinable()) loop.join();
    EXPECT_EQ(taken.IsOpen(), c.socket);
    if (c.socket) {
      EXPECT_EQ(taken.Handle(), ours) << "the same socket, whole";
    }
    giver->Give(Socket());  // a second word counts for nothing
    giver.reset();
  }
  // The loop destroys its task unrun: the giver goes with it and says "no game".
  auto handOver = std::make_shared<GameHandOver>();
  auto giver = std::make_shared<GameHandOverGiver>(handOver);
  // The lambda owns the only giver and destroys it without calling Give. If that destruction said
  // nothing, the Take below would wait forever.
  std::thread loop([giver = std::move(giver)]() mutable { giver.reset(); });
  EXPECT_FALSE(handOver->Take().IsOpen());
  loop.join();
}

// Behind one router, the router's own address rarely loops back inside: a
// player who announces the same address as this client is met at its LAN
// address first, and at the announced one when that does not answer.
TEST(ConnectToPlayerTest, BehindOneRouterTheLanAddressComesFirst) {
  LineListener listener;
  ASSERT_TRUE(listener.Listening());
  // inet_pton leaves the address in network byte order, and it is kept that way in the signed
  // 32-bit field of a player entry.
  const auto field = [](const char* dotted) {
    in_addr address{};
    ::inet_pton(AF_INET, dotted, &address);
    return static_cast<int32_t>(address.s_addr);
  };
  const int32_t open = DirectPortField(htons(static_cast<uint16_t>(listener.Port())));
  // Nobody listens on this port, so an attempt there fails and shows whether the next address is
  // tried.
  const int32_t closed = DirectPortField(htons(static_cast<uint16_t>(testing::FreePort())));
  struct Case {
    const char* name;
    int32_t ownIp;  // this client's announced address
    int32_t directIp, directPort, lanIp, lanPort;
    bool connects;
  };
  NetworkLoop loop;
  ASSERT_TRUE(loop.Start());
  const Case cases[] = {
      {"same router: the LAN address answers", field("127.0.0.3"), field("127.0.0.3"), closed, field("127.0.0.1"),
       open, true},
      {"same router, LAN address silent: the announced one", field("127.0.0.1"), field("127.0.0.1"), open,
       field("127.0.0.3"), closed, true},
      {"another router: only the announced address", field("127.0.0.4"), field("127.0.0.3"), closed,
       field("127.0.0.1"), open, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnDirectIp = c.ownIp;
    PlayerEntry player;
    player.DirectIp = c.directIp;
    player.DirectPort = c.directPort;
    player.LanIp = c.lanIp;
    player.LanPort = c.lanPort;
    std::promise<bool> connected;
    std::shared_ptr<LineConnection> connection;
    // The connection is created on the loop and released there further down, so that it is not
    // touched from the test's thread while the loop may be using it.
    ASSERT_TRUE(testing::OnLoop(loop, [&] {
      connection = LineConnection::Create(loop.Loop(), LineConnection::Reading::NeverPastLineEnd);
      ConnectToPlayer(*connection, player, 5s, [&connected](bool made) { connected.set_value(made); });
    }));
    auto outcome = connected.get_future();
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(outcome.get(), c.connects);
    // The listener has to agree with the callback. Accepting here also takes this round's
    // connection out of the queue, so that the next round does not count it.
    EXPECT_EQ(listener.Accept(c.connects ? 5s : 200ms) != nullptr, c.connects);
    testing::OnLoop(loop, [&] { connection.reset(); });
  }
  // OwnDirectIp outlives the test, so it is set back for the tests that run after this one.
  OwnDirectIp = -1;
}

}  // namespace
}  // namespace quorvil
