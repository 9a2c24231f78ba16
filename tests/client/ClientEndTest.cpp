// The real QuorvilClient ended by SIGTERM in every state of its link to the
// lobby server: it ends soon, with exit code 0, every shutdown line in
// order and Settings.cli written, and the one line the server gets at the
// end is "DISCONNECT".

#include "tests/client/ClientProgram.h"
#include "tests/support/LineClient.h"
#include "tests/support/FullListener.h"
#include "tests/support/LineListener.h"
#include "tests/support/LoopbackUdp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quorvil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvil::testing::ChildProcess;
using quorvil::testing::FullListener;
using quorvil::testing::LineClient;
using quorvil::testing::LineListener;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kEndWithin = 6s;  // the sanitizers slow every step several times over
#else
constexpr auto kEndWithin = 2s;
#endif

// Polls until the condition holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// How many of this machine's TCP sockets are trying to connect to the port.
int ConnectingTo(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = remote.find(':');
    if (colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == port && state == "02")
      ++count;  // SYN_SENT
  }
  return count;
}

// A name server on 127.0.0.1:53 that takes questions and never answers.
struct SilentNameServer {
  SilentNameServer() {
    fd = testing::BindLoopbackUdp(53);
    bound = fd >= 0;
  }
  ~SilentNameServer() {
    if (fd >= 0) ::close(fd);
  }
  bool Asked(std::chrono::milliseconds timeout) {
    pollfd readable{fd, POLLIN, 0};
    return ::poll(&readable, 1, static_cast<int>(timeout.count())) == 1;
  }
  int fd = -1;
  bool bound = false;
};

class ClientEndTest : public testing::ClientProgramFixture {
protected:
  // resolvConf: the client runs in a mount namespace of its own where this
  // text is /etc/resolv.conf.
  std::unique_ptr<ChildProcess> Start(const std::string& serverAddress, const std::string& resolvConf = {}) {
    WriteSettings("Bob\r\n" + serverAddress + "\r\n");
    if (resolvConf.empty()) return StartProgram();
    std::ofstream(folder_ / "resolv.conf") << resolvConf;
    const std::string script = "mount --bind '" + (folder_ / "resolv.conf").string() + "' /etc/resolv.conf && exec '" +
                               QUORVIL_CLIENT_PATH + "'";
    return StartProgram("/usr/bin/unshare", {"-m", "/bin/sh", "-c", script});
  }
  // SIGTERM now: the client must end within the bound, cleanly.
  void EndAndCheck(ChildProcess& client, const std::string& serverAddress) {
    const auto signalled = Clock::now();
    client.Signal(SIGTERM);
    const auto code = client.WaitForExit(30s);
    const auto took = Clock::now() - signalled;
    ASSERT_TRUE(code) << client.Output();
    EXPECT_EQ(*code, 0) << client.Output();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_LT(took, kEndWithin) << ms << " ms";
    RecordProperty("ended_in_ms", static_cast<int>(ms));
    EXPECT_EQ(client.OutputLines(), testing::kClientRunLines);
    EXPECT_EQ(SettingsFile(), "Bob\r\n" + serverAddress + "\r\n");
  }
  static std::string Address(int port) { return "127.0.0.1:" + std::to_string(port); }
  static std::vector<std::string> Registration() {
    return {"SET NAME \"Bob\"", "SET TYPE 1", "GET FEATURES", "GET CLIENTINFO ALL"};
  }
};

TEST_F(ClientEndTest, WhileTheNameServerNeverAnswers) {
  SilentNameServer nameServer;
  if (!nameServer.bound) GTEST_SKIP() << "port 53 of 127.0.0.1 cannot be bound here";
  const std::string address = "lobby.quorvil.test:630";
  auto client = Start(address, "nameserver 127.0.0.1\noptions timeout:30 attempts:3\n");
  ASSERT_TRUE(client->WaitForOutput("Waiting for shutdown\n", 30s)) << client->Output();
  if (!nameServer.Asked(20s)) {
    if (client->WaitForExit(1s)) GTEST_SKIP() << "no mount namespace here: " << client->Output();
    FAIL() << "the client never asked the name server";
  }
  EndAndCheck(*client, address);
}

TEST_F(ClientEndTest, WhileTheConnectionAttemptIsNeverAnswered) {
  FullListener full;
  ASSERT_GT(full.port, 0);
  const int before = ConnectingTo(full.port);
  auto client = Start(Address(full.port));
  ASSERT_TRUE(client->WaitForOutput("Waiting for shutdown\n", 30s)) << client->Output();
  ASSERT_TRUE(WaitUntil([&] { return ConnectingTo(full.port) > before; })) << "the client's attempt never started";
  EndAndCheck(*client, Address(full.port));
}

TEST_F(ClientEndTest, WhileConnectedTheOneLineOfTheEndIsDisconnect) {
  LineListener server;
  auto client = Start(Address(server.Port()));
  auto connection = server.Accept(30s);
  ASSERT_TRUE(connection);
  // The registration, and the listener's address if it came up later.
  std::vector<std::string> lines;
  bool realAddress = false;
  while (lines.size() < 5 || !realAddress) {
    auto line = connection->ReadLine(10s);
    ASSERT_TRUE(line) << client->Output();
    lines.push_back(*line);
    ASSERT_LE(lines.size(), 6u);
    testing::WithoutDirectAddress(lines, &realAddress);
  }
  ASSERT_EQ(testing::WithoutDirectAddress(lines, &realAddress), Registration());
  connection->Send("YOURID 5");
  connection->Send("CLIENTINFO 5 1 \"Bob\" -1 -1");  // the server confirms the name
  connection->Send("READY");
  ASSERT_TRUE(client->WaitForOutput("Waiting for shutdown\n", 30s)) << client->Output();
  std::this_thread::sleep_for(200ms);  // the confirmation has reached the window
  std::thread peer([&] {
    EXPECT_EQ(connection->ReadLine(10s), "DISCONNECT") << "nothing before it, no SET NAME";
    EXPECT_TRUE(connection->WaitForClose(10s));
  });
  EndAndCheck(*client, Address(server.Port()));
  peer.join();
}

TEST_F(ClientEndTest, WhileRegisteringWithAServerThatReadsNoFurther) {
  LineListener server;
  auto client = Start(Address(server.Port()));
  auto connection = server.Accept(30s);
  ASSERT_TRUE(connection);
  ASSERT_EQ(connection->ReadLine(10s), "SET NAME \"Bob\"");
  ASSERT_TRUE(client->WaitForOutput("Waiting for shutdown\n", 30s)) << client->Output();
  EndAndCheck(*client, Address(server.Port()));
  auto rest = connection->ReadUntil("DISCONNECT", 5s);
  ASSERT_TRUE(rest);
  bool realAddress = false;
  EXPECT_EQ(testing::WithoutDirectAddress(*rest, &realAddress), (std::vector<std::string>{"SET TYPE 1", "GET FEATURES", "GET CLIENTINFO ALL"}));
}

TEST_F(ClientEndTest, WhileConnectedToAServerThatStoppedReadingWithFullBuffers) {
  LineListener server;
  auto client = Start(Address(server.Port()));
  auto connection = server.Accept(30s);
  ASSERT_TRUE(connection);
  int small = 4096;
  ::setsockopt(connection->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(client->WaitForOutput("Waiting for shutdown\n", 30s)) << client->Output();
  // Pings that the client answers and we never read: its answers fill both
  // buffers, until it can send no more and so reads no more either.
  const std::string pings = [] {
    std::string text;
    for (int i = 0; i < 256; ++i) text += "PING\r\n";
    return text;
  }();
  auto lastSent = Clock::now();
  for (int round = 0; round < 200000 && Clock::now() - lastSent < 300ms; ++round) {
    if (::send(connection->Fd(), pings.data(), pings.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
      lastSent = Clock::now();
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  ASSERT_GE(Clock::now() - lastSent, 300ms) << "the client kept reading";
  EndAndCheck(*client, Address(server.Port()));
}

TEST_F(ClientEndTest, InThePauseBetweenAttempts) {
  const int port = testing::FreePort();  // nobody listens there: every attempt is refused
  auto client = Start(Address(port));
  ASSERT_TRUE(client->WaitForOutput("Waiting for shutdown\n", 30s)) << client->Output();
  std::this_thread::sleep_for(300ms);  // past the first attempt, into its pause
  EndAndCheck(*client, Address(port));
}

}  // namespace
}  // namespace quorvil
