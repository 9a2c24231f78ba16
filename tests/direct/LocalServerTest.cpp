// The invited side in the client's own process: the real listener on a
// network loop, its connections, their games' threads and the connection list, against scripted inviters on
// 127.0.0.1, with the question boxes as records of a real window table.

#include "client/direct/LocalServer.h"
#include "client/direct/PlayerPing.h"
#include "client/games/GameSession.h"
#include "client/games/GameThreads.h"
#include "common/Socket.h"
#include "tests/direct/DirectFixture.h"
#include "tests/support/FullListener.h"
#include "tests/support/LineClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace quorvil {
namespace {

using namespace std::chrono_literals;
using testing::DirectDialog;
using testing::LineClient;

constexpr const char* kGreeting = "DIRECT-CLIENT CONNECTION READY.";
constexpr const char* kAlphaInvitation = "INVITE \"Anna Maria\" \"Alpha\" 1 3";

class LocalServerTest : public testing::DirectFolderTest {
protected:
  void SetUp() override {
    DirectFolderTest::SetUp();
    Start();
  }
  void TearDown() override {
    if (client) {
      Stop();
      EXPECT_EQ(client->connections.ConnectionCount(), 0);
    }
    DirectFolderTest::TearDown();
  }
  void Start(InvitationLimits limits = {}) {
    client.reset();
    client.emplace(dialog, &lobby, limits);
    const size_t before = lobby.Announced().size();
    ASSERT_TRUE(client->Start());
    const auto announced = lobby.WaitFor(before + 1);
    ASSERT_TRUE(announced);
    port = testing::PortOf(announced->second);
  }
  // The client's end: no connection starts after it.
  void Stop() { client->End(); }
  std::unique_ptr<LineClient> Inviter() {
    auto inviter = std::make_unique<LineClient>(port);
    EXPECT_TRUE(inviter->Connected());
    return inviter;
  }
  // An inviter on a host of its own (number 0 to 99), for tests of more
  // connections than one address may hold.
  std::unique_ptr<LineClient> InviterFromHost(int host) {
    const std::string address = "127.0.1." + std::to_string(host + 1);
    auto inviter = std::make_unique<LineClient>(LineClient::From{address.c_str()}, port);
    EXPECT_TRUE(inviter->Connected());
    return inviter;
  }
  // Every line the inviter gets until the connection's end.
  static std::vector<std::string> Rest(LineClient& inviter, std::chrono::milliseconds timeout = 10s) {
    std::vector<std::string> lines;
    while (auto line = inviter.ReadLine(timeout)) lines.push_back(*line);
    return lines;
  }
  bool NoConnectionsLeft() {
    return testing::WaitUntil([&] { return client->Quiet(); });
  }
  int32_t ConnectionCount() { return client->connections.ConnectionCount(); }
  SocketHandle ListenSocket() { return client->server.DirectListenSocket(); }

  // An inviter whose invitation the user accepts, in its game now: the
  // module has greeted it.
  std::unique_ptr<LineClient> InviterInAGame(size_t nthQuestion) {
    auto inviter = InviterFromHost(static_cast<int>(nthQuestion));
    EXPECT_EQ(inviter->ReadLine(), kGreeting);
    EXPECT_TRUE(inviter->Send(kAlphaInvitation));
    const auto box = dialog.WaitForWindow(false, nthQuestion);
    EXPECT_TRUE(box);
    if (box) dialog.Answer(*box, BoxAnswer::Yes);
    EXPECT_EQ(inviter->ReadLine(), "ACCEPTED");
    EXPECT_EQ(inviter->ReadLine(), "HELLO Anna");
    return inviter;
  }

  DirectDialog dialog;
  testing::AnnouncingLobby lobby;
  std::optional<testing::ListeningClient> client;
  int port = 0;
};

// The process's threads by name, from /proc.
std::map<std::string, int> ThreadsByName() {
  std::map<std::string, int> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++names[name];
  }
  return names;
}
int ThreadCount(const std::map<std::string, int>& names) {
  int count = 0;
  for (const auto& [name, threads] : names) count += threads;
  return count;
}

TEST_F(LocalServerTest, AnnouncesTheHostsAddressAndThePortItListensOn) {
  const auto announced = lobby.Announced().front();
  EXPECT_EQ(announced.first, DirectIpField(PrimaryHostAddress()));
  EXPECT_EQ(OwnDirectIp, announced.first);
  EXPECT_EQ(OwnDirectPort, announced.second);
  EXPECT_NE(ListenSocket(), kNoSocket);
  auto inviter = Inviter();
  EXPECT_EQ(inviter->ReadLine(), kGreeting);
  Stop();
  // The end of the listener is said too.
  EXPECT_EQ(lobby.Announced().back(), std::make_pair(-1, -1));
  EXPECT_EQ(OwnDirectIp, -1);
  EXPECT_EQ(ListenSocket(), kNoSocket);
}

TEST(DirectAddressTest, FieldsAreTheNetworkBytesReadLittleEndian) {
  struct Case {
    const char* address;
    int32_t field;
  };
  for (const Case& c : {Case{"1.2.0.0", 513}, Case{"127.0.0.1", 16777343}, Case{"0.0.0.128", INT32_MIN},
                        Case{"255.255.255.255", -1}}) {
    in_addr address{};
    ASSERT_EQ(::inet_pton(AF_INET, c.address, &address), 1);
    EXPECT_EQ(DirectIpField(address.s_addr), c.field) << c.address;
  }
  EXPECT_EQ(DirectPortField(htons(256)), 1);
  EXPECT_EQ(DirectPortField(htons(1)), 256);
  EXPECT_EQ(DirectPortField(htons(5000)), 34835);
}

TEST_F(LocalServerTest, AYesHandsTheConnectionToTheGameInServerMode) {
  auto inviter = Inviter();
  ASSERT_EQ(inviter->ReadLine(), kGreeting);
  ASSERT_TRUE(inviter->Send(kAlphaInvitation));
  const auto box = dialog.WaitForWindow(false);
  ASSERT_TRUE(box);
  const auto asked = dialog.WindowRecord(*box).box;
  EXPECT_EQ(asked.text, "Anna Maria is inviting you for Alpha!\n\rDo you accept it?");
  EXPECT_EQ(asked.title, "Invitation arrived");
  EXPECT_EQ(asked.buttons, BoxButtons::YesNo);
  EXPECT_EQ(asked.icon, BoxIcon::Question);
  EXPECT_EQ(asked.owner, BoxOwner::Desktop);
  EXPECT_EQ(ConnectionCount(), 1);
  dialog.Answer(*box, BoxAnswer::Yes);
  EXPECT_EQ(inviter->ReadLine(), "ACCEPTED");
  EXPECT_EQ(inviter->ReadLine(), "HELLO Anna");  // the fixture game, with our own name
  ASSERT_TRUE(inviter->Send("HELLO Anna Maria"));
  EXPECT_EQ(Rest(*inviter), std::vector<std::string>{"DISCONNECT"});
  EXPECT_TRUE(NoConnectionsLeft());
}

TEST_F(LocalServerTest, EveryOpenQuestionTakesItsOwnAnswerAtOnce) {
  auto first = Inviter();
  auto second = Inviter();
  for (auto* inviter : {first.get(), second.get()}) {
    ASSERT_EQ(inviter->ReadLine(), kGreeting);
    ASSERT_TRUE(inviter->Send(kAlphaInvitation));
  }
  const auto older = dialog.WaitForWindow(false, 0);
  const auto newer = dialog.WaitForWindow(false, 1);
  ASSERT_TRUE(older && newer);
  EXPECT_EQ(ConnectionCount(), 2);
  // Which connection each box belongs to is not known here: whichever
  // inviter hears first, the other must still be waiting.
  dialog.Answer(*older, BoxAnswer::No);
  std::optional<std::string> firstAnswer, secondAnswer;
  ASSERT_TRUE(testing::WaitUntil([&] {
    firstAnswer = first->ReadLine(10ms);
    if (!firstAnswer) secondAnswer = second->ReadLine(10ms);
    return firstAnswer || secondAnswer;
  })) << "the answered box's inviter hears its answer";
  LineClient& refused = firstAnswer ? *first : *second;
  LineClient& waiting = firstAnswer ? *second : *first;
  EXPECT_EQ(firstAnswer ? *firstAnswer : *secondAnswer, "ERROR 008 Not accepted by user!");
  EXPECT_FALSE(waiting.ReadLine(300ms)) << "the other box is still open";
  EXPECT_EQ(Rest(refused), std::vector<std::string>{"DISCONNECT"});
  dialog.Answer(*newer, BoxAnswer::No);
  EXPECT_EQ(waiting.ReadLine(), "ERROR 008 Not accepted by user!");
  EXPECT_TRUE(NoConnectionsLeft());
}

TEST_F(LocalServerTest, AutomaticRejectionAnswersBeforeReadingAndAsksNobody) {
  dialog.autoReject = true;
  auto inviter = Inviter();
  EXPECT_EQ(Rest(*inviter), (std::vector<std::string>{kGreeting, "ERROR 008 Not accepted by user!", "DISCONNECT"}));
  EXPECT_EQ(dialog.WindowCount(), 0u);
}

TEST_F(LocalServerTest, AnInviterThatGoesTakesItsQuestionWithIt) {
  struct Case {
    const char* title;
    bool sayDisconnect;
  };
  for (const Case& c : {Case{"DISCONNECT", true}, Case{"closed without a word", false}}) {
    SCOPED_TRACE(c.title);
    const size_t before = dialog.WindowCount();  // the question and the notice of each case
    auto inviter = Inviter();
    ASSERT_EQ(inviter->ReadLine(), kGreeting);
    ASSERT_TRUE(inviter->Send(kAlphaInvitation));
    const auto box = dialog.WaitForWindow(false, before);
    ASSERT_TRUE(box);
    if (c.sayDisconnect) {
      inviter->Send("DISCONNECT");
    } else {
      inviter->Close();
    }
    EXPECT_TRUE(dialog.WaitWindowClosed(*box));
    // The user is told, in a box that waits for nobody.
    const auto notice = dialog.WaitForWindow(false, before + 1);
    ASSERT_TRUE(notice);
    EXPECT_EQ(dialog.WindowRecord(*notice).box.text, "Anna Maria withdrew the invitation.");
    EXPECT_EQ(dialog.WindowRecord(*notice).box.owner, BoxOwner::Desktop);
    if (c.sayDisconnect) {
      EXPECT_TRUE(Rest(*inviter).empty()) << "nothing is said to an inviter that has gone";
    }
    EXPECT_TRUE(NoConnectionsLeft());
  }
}

TEST_F(LocalServerTest, SilenceGetsWrongProtocolAfterFiveSecondsNotEarlier) {
  auto inviter = Inviter();
  ASSERT_EQ(inviter->ReadLine(), kGreeting);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(inviter->ReadLine(20s), "ERROR 005 Wrong protocol!");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
  EXPECT_EQ(Rest(*inviter), std::vector<std::string>{"DISCONNECT"});
}

TEST_F(LocalServerTest, TheTwentySixthConnectionIsRefusedUntilAPlaceIsFree) {
  std::vector<std::unique_ptr<LineClient>> held;
  for (int i = 0; i < kMaxDirectConnections; ++i) {
    held.push_back(InviterFromHost(i));
    ASSERT_EQ(held.back()->ReadLine(), kGreeting) << i;
  }
  EXPECT_EQ(ConnectionCount(), kMaxDirectConnections);
  auto refused = Inviter();
  EXPECT_EQ(Rest(*refused), (std::vector<std::string>{"ERROR 001 Too many clients!", "DISCONNECT"}));
  held.front()->Send("HELLO");
  EXPECT_EQ(held.front()->ReadLine(), "ERROR 005 Wrong protocol!");
  ASSERT_TRUE(testing::WaitUntil([&] { return ConnectionCount() < kMaxDirectConnections; }));
  auto admitted = Inviter();
  EXPECT_EQ(admitted->ReadLine(), kGreeting);
}

// Once the router forwards the port, anyone can connect: one address holds
// at most four places, and its flood keeps no other address from being
// answered.
TEST_F(LocalServerTest, OneAddressHoldsAtMostFourConnectionsAndOthersAreStillAnswered) {
  std::vector<std::unique_ptr<LineClient>> held;
  for (int i = 0; i < kMaxConnectionsPerAddress; ++i) {
    held.push_back(InviterFromHost(0));
    ASSERT_EQ(held.back()->ReadLine(), kGreeting) << i;
  }
  auto fifth = InviterFromHost(0);
  EXPECT_EQ(Rest(*fifth), (std::vector<std::string>{"ERROR 001 Too many clients!", "DISCONNECT"}));
  // A flood from the same address, all refused, while another host invites.
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    for (int i = 0; flooding && i < 2000; ++i) {
      LineClient dropped(LineClient::From{"127.0.1.1"}, port);
      dropped.Reset();
    }
  });
  auto other = InviterFromHost(1);
  EXPECT_EQ(other->ReadLine(), kGreeting);
  ASSERT_TRUE(other->Send(kAlphaInvitation));
  const auto box = dialog.WaitForWindow(false);
  ASSERT_TRUE(box);
  dialog.Answer(*box, BoxAnswer::No);
  EXPECT_EQ(other->ReadLine(), "ERROR 008 Not accepted by user!");
  flooding = false;
  flood.join();
  // A place given back is a place for that address again.
  held.front()->Send("HELLO");
  EXPECT_EQ(held.front()->ReadLine(), "ERROR 005 Wrong protocol!");
  held.front().reset();
  std::unique_ptr<LineClient> again;
  ASSERT_TRUE(testing::WaitUntil([&] {
    again = InviterFromHost(0);
    return again->ReadLine() == std::optional<std::string>(kGreeting);
  }));
  held.clear();
  other.reset();
  again.reset();
  EXPECT_TRUE(NoConnectionsLeft());
}

// The limit is for each character: an invitation that comes slowly, each
// byte well within the limit, is asked although it takes longer in all.
TEST_F(LocalServerTest, ASlowInvitationWithinTheLimitForEachCharacterIsAsked) {
  Stop();
  client.reset();
  Start({1000, kInvitationLineLimitMs});
  auto inviter = Inviter();
  ASSERT_EQ(inviter->ReadLine(), kGreeting);
  const std::string line = std::string(kAlphaInvitation) + "\r\n";
  for (char byte : line) {
    ASSERT_TRUE(inviter->SendRaw(std::string(1, byte)));
    std::this_thread::sleep_for(100ms);  // 3.5 s in all, 0.1 s a byte
  }
  const auto box = dialog.WaitForWindow(false);
  ASSERT_TRUE(box);
  dialog.Answer(*box, BoxAnswer::No);
  EXPECT_EQ(inviter->ReadLine(), "ERROR 008 Not accepted by user!");
}

TEST_F(LocalServerTest, AFloodAndTricklingPeersLeaveNothingBehind) {
  Stop();
  client.reset();  // its loop's descriptors too
  const size_t baseline = testing::OpenDescriptors();
  Start({kInvitationTimeoutMs, 2000});  // a line limit the test can wait for
  // 25 peers that send a byte of an endless line every 100 ms.
  std::vector<std::unique_ptr<LineClient>> tricklers;
  for (int i = 0; i < kMaxDirectConnections; ++i) {
    tricklers.push_back(InviterFromHost(i));
    ASSERT_EQ(tricklers.back()->ReadLine(), kGreeting);
  }
  // A peer stops once its answer is there, so that its bytes cannot make
  // the client's close a reset that would throw the answer away.
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    std::vector<bool> answered(tricklers.size(), false);
    for (int round = 0; trickling && round < 400; ++round) {
      for (size_t i = 0; i < tricklers.size(); ++i) {
        pollfd waiting{tricklers[i]->Fd(), POLLIN, 0};
        if (!answered[i] && ::poll(&waiting, 1, 0) > 0) answered[i] = true;
        if (!answered[i]) tricklers[i]->SendRaw("x");
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  // Meanwhile 1000 connections come and go at once; every one is refused.
  for (int i = 0; i < 1000; ++i) {
    LineClient dropped(port);
    dropped.Reset();
  }
  // Once the line limit has ended the tricklers, an invitation is answered.
  std::unique_ptr<LineClient> inviter;
  ASSERT_TRUE(testing::WaitUntil([&] {
    inviter = Inviter();
    return inviter->ReadLine() == std::optional<std::string>(kGreeting);
  }));
  trickling = false;
  trickle.join();
  ASSERT_TRUE(inviter->Send(kAlphaInvitation));
  const auto box = dialog.WaitForWindow(false);
  ASSERT_TRUE(box);
  dialog.Answer(*box, BoxAnswer::No);
  EXPECT_EQ(inviter->ReadLine(), "ERROR 008 Not accepted by user!");
  for (auto& peer : tricklers) EXPECT_EQ(peer->ReadLine(), "ERROR 005 Wrong protocol!");
  tricklers.clear();
  inviter.reset();
  EXPECT_TRUE(NoConnectionsLeft());
  Stop();
  client.reset();
  EXPECT_EQ(testing::OpenDescriptors(), baseline);
}

TEST_F(LocalServerTest, AFailedListenerSaysSoAndComesBackOnANewPort) {
  // Shutting the listening socket down makes its accept fail for good.
  ASSERT_EQ(::shutdown(ListenSocket(), SHUT_RDWR), 0);
  const auto gone = lobby.WaitFor(2);
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, std::make_pair(-1, -1));
  const auto back = lobby.WaitFor(3);
  ASSERT_TRUE(back);
  EXPECT_NE(back->second, -1);
  port = testing::PortOf(back->second);
  auto inviter = Inviter();
  EXPECT_EQ(inviter->ReadLine(), kGreeting);
}

// The connections live on the loop: the listener, every exchange and every
// ping run on its one thread, and each game on a thread of its own.
TEST_F(LocalServerTest, TheLoopHoldsTheConnectionsAndEachRunningGameHasOneThread) {
  const std::map<std::string, int> before = ThreadsByName();
  ASSERT_EQ(before.count("QuorvilNetwork") ? before.at("QuorvilNetwork") : 0, 1);
  // Two games, and a ping that waits unanswered, and a question open.
  auto anna = InviterInAGame(0);
  auto bert = InviterInAGame(1);
  testing::FullListener unanswered;
  ASSERT_GT(unanswered.port, 0);
  StorePlayer(testing::PlayerOnLoopback(7, "Bob", unanswered.port));
  dialog.selectedPlayer = 7;
  PlayerPings pings(client->loop.Loop());
  pings.PingPressed(&dialog);
  auto asking = Inviter();
  ASSERT_EQ(asking->ReadLine(), kGreeting);
  ASSERT_TRUE(asking->Send(kAlphaInvitation));
  ASSERT_TRUE(dialog.WaitForWindow(false, 2));
  testing::OnLoop(client->loop, [] {});  // the ping has begun
  // A byte now and then keeps each game reading its line (5 s for each byte).
  std::atomic<bool> counted{false};
  std::thread keepPlaying([&] {
    while (!counted) {
      anna->SendRaw("x");
      bert->SendRaw("x");
      for (int i = 0; i < 50 && !counted; ++i) std::this_thread::sleep_for(10ms);
    }
  });

  const std::map<std::string, int> during = ThreadsByName();
  EXPECT_EQ(GameSessionsIn(GameState::Running), 2u);
  EXPECT_FALSE(pings.LastPing(7)) << "the ping still runs";
  EXPECT_EQ(during.at("QuorvilNetwork"), 1);
  EXPECT_EQ(during.count("QuorvilGame") ? during.at("QuorvilGame") : 0, 2);
  EXPECT_EQ(ThreadCount(during), ThreadCount(before) + 2 + 1) << "no thread besides the games' (and the test's own)";
  counted = true;
  keepPlaying.join();

  for (auto* inviter : {anna.get(), bert.get()}) {
    ASSERT_TRUE(inviter->Send("HELLO Anna Maria"));
    EXPECT_EQ(Rest(*inviter), std::vector<std::string>{"DISCONNECT"});
  }
  EXPECT_TRUE(testing::WaitUntil([&] { return client->games.Running() == 0; }));
  client->End();  // the ping ends with the loop, while its pings are still here
}

// The client ends while games run: their sockets are shut, so each module
// sees its peer gone and returns, well before its own 5 s wait for a line,
// and the end leaves no thread behind.
TEST_F(LocalServerTest, TheEndEndsTheRunningGamesAndWaitsForTheirThreads) {
  auto anna = InviterInAGame(0);
  auto bert = InviterInAGame(1);
  EXPECT_EQ(GameSessionsIn(GameState::Running), 2u);
  client->End(2000ms);
  EXPECT_EQ(client->games.Running(), 0u);
  EXPECT_EQ(GameThreads::LeftToTheProcess(), 0u);
  EXPECT_EQ(GameSessionsIn(GameState::Running), 0u);
  EXPECT_EQ(ConnectionCount(), 0);
  for (auto* inviter : {anna.get(), bert.get()}) EXPECT_TRUE(inviter->WaitForClose());
}

TEST_F(LocalServerTest, TheEndClosesEveryConnectionWhateverItWaitsFor) {
  auto asked = Inviter();
  ASSERT_EQ(asked->ReadLine(), kGreeting);
  ASSERT_TRUE(asked->Send(kAlphaInvitation));
  ASSERT_TRUE(dialog.WaitForWindow(false));
  auto silent = Inviter();
  ASSERT_EQ(silent->ReadLine(), kGreeting);
  ASSERT_EQ(ConnectionCount(), 2);
  ShuttingDown.Set();
  Stop();
  EXPECT_EQ(ConnectionCount(), 0);
  // Nothing is said to them: the connections just end.
  EXPECT_TRUE(Rest(*asked).empty());
  EXPECT_TRUE(Rest(*silent).empty());
}

}  // namespace
}  // namespace quorvil
