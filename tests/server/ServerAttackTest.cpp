// The real server against clients that misbehave on purpose: connections
// that end without DISCONNECT, hundreds of connect-and-resets, lines longer
// than fit, and clients that never read while others rename without pause.
// Every other client must go on reading every line, and the server's memory
// must stay within what its outboxes may hold.
//
// QUORVIL_SLOW_CLIENTS sets the number of clients that never read (120; 60
// in the sanitizer builds).

#include "bench/ProcessStats.h"
#include "tests/server/LobbyServerFixture.h"

#include <cstdlib>
#include <set>
#include <sys/socket.h>

namespace quorvil::testing {
namespace {

using Lines = std::vector<std::string>;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Shadow memory and quarantine make the resident size say nothing about the
// server's own use; fewer clients keep the run short.
constexpr bool kMemoryIsTheServers = false;
constexpr int kClientsThatNeverRead = 60;
#else
constexpr bool kMemoryIsTheServers = true;
constexpr int kClientsThatNeverRead = 120;
#endif

// What one client's outbox may hold before the client is dropped.
constexpr uint64_t kOutboxBoundKiB = 1024;
// The keep-alive rule would drop a vanished client after 40 s; the server is
// to see the end at once, so anything near 40 s is a fault, not a slow machine.
constexpr auto kRemovalWait = 15s;

// The server's line rule: a text is cut to 253 characters, so that CR LF follows.
std::string OnTheWire(const std::string& text) { return text.substr(0, 253); }

std::string ClientInfo(int32_t id, const std::string& name) {
  return "CLIENTINFO " + std::to_string(id) + " 0 \"" + name + "\" -1 -1";
}

class ServerAttackTest : public LobbyServerFixture {
protected:
  void SetUp() override { StartServer({"/DEBUG"}); }

  bench::ProcessStats ServerStats() { return bench::ReadProcessStats(server->Pid()); }

  // Reads lines until REMOVEUSER <id>; the lines before it, or nothing in time.
  std::optional<Lines> UntilRemoved(LineClient& client, int32_t id) {
    return client.ReadUntil("REMOVEUSER " + std::to_string(id), kRemovalWait);
  }
};

// A client that crashes, loses its network or simply closes leaves without
// DISCONNECT; the others hear REMOVEUSER at once and its name is free again.
TEST_F(ServerAttackTest, AClientWhoseConnectionEndsIsRemovedAtOnce) {
  struct Case { std::string how; void (*end)(LineClient&, LineClient& other); };
  const Case cases[] = {
      {"reset", [](LineClient& leaver, LineClient&) { leaver.Reset(); }},
      {"close", [](LineClient& leaver, LineClient&) { leaver.Close(); }},
      {"half-close", [](LineClient& leaver, LineClient&) { ::shutdown(leaver.Fd(), SHUT_WR); }},
      {"close with lines unread",
       [](LineClient& leaver, LineClient& other) {
         for (int i = 0; i < 5; ++i) other.Send("SET TYPE " + std::to_string(i));
         other.Send("PING");
         other.ReadUntil("PONG");
         leaver.Close();
       }},
  };
  auto observer = ConnectAndRegister();
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].how);
    const std::string name = "leaver" + std::to_string(k);
    int32_t id = 0;
    auto leaver = ConnectAndRegister(&id);
    leaver->Send("SET NAME \"" + name + "\"");
    EXPECT_EQ(LinesBeforePong(*leaver), Lines{ClientInfo(id, name)});
    EXPECT_EQ(LinesBeforePong(*observer), (Lines{"ADDUSER " + std::to_string(id), ClientInfo(id, "Unnamed2"),
                                                 ClientInfo(id, name)}));
    cases[k].end(*leaver, *observer);
    auto before = UntilRemoved(*observer, id);
    ASSERT_TRUE(before.has_value()) << "no REMOVEUSER " << id;
    EXPECT_EQ(*before, Lines{});
    EXPECT_TRUE(server->WaitForOutput(" (" + name + ")\n", 5s)) << "no \"Client Disconnected from ...\"";

    int32_t nextId = 0;
    auto next = ConnectAndRegister(&nextId);
    next->Send("SET NAME \"" + name + "\"");
    EXPECT_EQ(LinesBeforePong(*next), Lines{ClientInfo(nextId, name)}) << "the name was not free again";
    next->Send("DISCONNECT");
    EXPECT_TRUE(next->WaitForClose());
    ASSERT_TRUE(UntilRemoved(*observer, nextId).has_value());
  }
  EXPECT_EQ(LinesBeforePong(*observer), Lines{});
}

// A connection reset before or after its registration holds no slot: after
// 513 of them the next newcomer is registered at once, and the list holds
// only the clients still connected.
TEST_F(ServerAttackTest, ConnectionsResetOneAfterAnotherHoldNoSlot) {
  int32_t watcherId = 0;
  auto watcher = ConnectAndRegister(&watcherId);
  for (int k = 0; k < 513; ++k) {
    LineClient client(port);
    ASSERT_TRUE(client.Connected()) << k;
    if (k % 2 == 1) ReadRegistration(client);
    client.Reset();
  }
  // Turned away, it would read "ERROR 001 Too many clients!" and the close.
  auto newcomer = Connect();
  const int32_t newcomerId = ReadRegistration(*newcomer);
  ASSERT_GT(newcomerId, 0) << "the newcomer was not registered";

  // The list comes down to the watcher and the newcomer. A reset seen late
  // (its connection accepted after the newcomer's) is taken out a moment
  // later, so the list is asked for until it holds them alone.
  const std::set<int32_t> stayers{watcherId, newcomerId};
  std::set<int32_t> listed;
  for (auto until = std::chrono::steady_clock::now() + kRemovalWait;
       listed != stayers && std::chrono::steady_clock::now() < until;) {
    newcomer->Send("GET CLIENTINFO ALL");
    listed.clear();
    for (const auto& line : LinesBeforePong(*newcomer)) {
      if (line.rfind("CLIENTINFO ", 0) == 0) listed.insert(std::stoi(line.substr(11)));
    }
  }
  EXPECT_EQ(listed, stayers);
  // The watcher heard each of the others come and go.
  std::set<int32_t> others;
  for (auto until = std::chrono::steady_clock::now() + kRemovalWait;
       others != std::set<int32_t>{newcomerId} && std::chrono::steady_clock::now() < until;) {
    for (const auto& line : LinesBeforePong(*watcher)) {
      if (line.rfind("ADDUSER ", 0) == 0) others.insert(std::stoi(line.substr(8)));
      if (line.rfind("REMOVEUSER ", 0) == 0) others.erase(std::stoi(line.substr(11)));
    }
  }
  EXPECT_EQ(others, std::set<int32_t>{newcomerId});
}

// Names too long for a CLIENTINFO line: the line is cut but keeps its line
// end, so the REMOVEUSER and PONG behind it stay lines of their own.
TEST_F(ServerAttackTest, ALongNameLeavesEveryLineAfterItWhole) {
  const std::string names[] = {std::string(230, 'a'), std::string(243, 'b')};
  int32_t renamerId = 0;
  auto observer = ConnectAndRegister();
  auto renamer = ConnectAndRegister(&renamerId);
  LinesBeforePong(*observer);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::string& name = names[round % 2];
    renamer->Send("SET NAME \"" + name + "\"");
    const std::string expected = OnTheWire(ClientInfo(renamerId, name));
    EXPECT_EQ(renamer->ReadLine(), expected);
    EXPECT_EQ(observer->ReadLine(), expected);
    // Someone else comes and goes behind the long line.
    int32_t visitorId = 0;
    auto visitor = ConnectAndRegister(&visitorId);
    EXPECT_EQ(observer->ReadLine(), "ADDUSER " + std::to_string(visitorId));
    auto visitorInfo = observer->ReadLine().value_or("(nothing)");
    visitor->Send("DISCONNECT");
    EXPECT_TRUE(visitor->WaitForClose());
    EXPECT_EQ(observer->ReadLine(), "REMOVEUSER " + std::to_string(visitorId));
    EXPECT_EQ(LinesBeforePong(*observer), Lines{});
    EXPECT_EQ(LinesBeforePong(*renamer),
              (Lines{"ADDUSER " + std::to_string(visitorId), visitorInfo, "REMOVEUSER " + std::to_string(visitorId)}));
  }
}

// The answer to an unknown command repeats it; cut to fit, it keeps its line
// end, so the sender's next answer is a line of its own.
TEST_F(ServerAttackTest, ALongUnknownCommandIsAnsweredWithItsLineEnd) {
  auto client = ConnectAndRegister();
  auto other = ConnectAndRegister();
  LinesBeforePong(*client);
  for (size_t length : {225u, 226u, 253u, 255u, 1000u}) {
    SCOPED_TRACE(length);
    const std::string line(length, 'q');
    client->Send(line);
    client->Send("PING");
    // The server keeps the first 255 characters of a line it receives.
    EXPECT_EQ(client->ReadLine(), OnTheWire("ERROR 002 Unknown command! : " + line.substr(0, 255)));
    EXPECT_EQ(client->ReadLine(), "PONG");
  }
  EXPECT_EQ(LinesBeforePong(*other), Lines{});
}

// Clients with a small receive buffer that never read, while others rename
// without pause: each slow client's outbox fills to its bound and the client
// is dropped; the server holds no more than those bounds, and gives the
// memory back once they have gone.
TEST_F(ServerAttackTest, ClientsThatNeverReadCostNoMoreThanTheirOutboxes) {
  // QUORVIL_SLOW_CLIENTS raises the count, as in the runs that first showed the fault.
  const char* slowFromEnvironment = std::getenv("QUORVIL_SLOW_CLIENTS");
  const int kSlow = slowFromEnvironment ? std::atoi(slowFromEnvironment) : kClientsThatNeverRead;
  constexpr int kRenamers = 10;
  const bench::ProcessStats empty = ServerStats();
  const uint64_t emptyKiB = empty.ResidentKiB;
  std::vector<std::unique_ptr<LineClient>> renamers;
  for (int k = 0; k < kRenamers; ++k) renamers.push_back(ConnectAndRegister());
  std::vector<std::unique_ptr<LineClient>> slow;
  std::set<int32_t> slowIds;
  for (int k = 0; k < kSlow; ++k) {
    slow.push_back(Connect(4096));
    auto yourId = slow.back()->ReadLine();
    ASSERT_TRUE(yourId && yourId->rfind("YOURID ", 0) == 0);
    slowIds.insert(std::stoi(yourId->substr(7)));
  }

  const std::string padding(200, 'p');
  auto deadline = std::chrono::steady_clock::now() + 90s;
  uint64_t peakKiB = 0;
  for (int round = 0; !slowIds.empty() && std::chrono::steady_clock::now() < deadline; ++round) {
    for (int k = 0; k < kRenamers; ++k) {
      for (int i = 0; i < 25; ++i) {
        renamers[k]->Send("SET NAME \"" + padding + std::to_string(k) + "-" + std::to_string(round * 25 + i) + "\"");
      }
    }
    for (auto& renamer : renamers) {
      for (const auto& line : LinesBeforePong(*renamer)) {
        if (line.rfind("REMOVEUSER ", 0) == 0) slowIds.erase(std::stoi(line.substr(11)));
      }
    }
    peakKiB = std::max(peakKiB, ServerStats().ResidentKiB);
  }
  EXPECT_TRUE(slowIds.empty()) << slowIds.size() << " clients that never read are still listed";
  peakKiB = std::max(peakKiB, ServerStats().PeakKiB);
  std::printf("server memory: %llu KiB empty, %llu KiB at the peak with %d clients that never read\n",
              static_cast<unsigned long long>(emptyKiB), static_cast<unsigned long long>(peakKiB), kSlow);
  slow.clear();
  if (!kMemoryIsTheServers) return;
  // The renamers' own outboxes and lines in flight: a few MiB at most.
  EXPECT_LE(peakKiB, emptyKiB + kSlow * kOutboxBoundKiB + 8 * 1024);
  // Given back once the slow clients have gone: the heap and stacks within
  // a MiB of the empty server's, while the renamers go on.
  const uint64_t allowedKiB = empty.AnonymousKiB + 1024;
  uint64_t afterKiB = 0;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if ((afterKiB = ServerStats().AnonymousKiB) <= allowedKiB) break;
    for (auto& renamer : renamers) LinesBeforePong(*renamer);  // the server has its turn
  }
  std::printf("server anonymous memory: %llu KiB empty, %llu KiB after\n",
              static_cast<unsigned long long>(empty.AnonymousKiB), static_cast<unsigned long long>(afterKiB));
  EXPECT_LE(afterKiB, allowedKiB) << "empty " << empty.AnonymousKiB << " KiB, peak " << peakKiB << " KiB";
}

}  // namespace
}  // namespace quorvil::testing
