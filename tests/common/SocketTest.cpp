#include "common/Socket.h"

#include "common/LineTransport.h"
#include "tests/support/BlockedThread.h"
#include "tests/support/SocketPair.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

namespace quorvil {
namespace {

using namespace std::chrono_literals;

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

uint16_t PortOf(SocketHandle socket) {
  sockaddr_in address{};
  EXPECT_TRUE(LocalAddress(socket, &address));
  return ntohs(address.sin_port);
}

TEST(SocketTest, ConnectsAndAccepts) {
  Socket listener = Socket::CreateTcp();
  ASSERT_EQ(BindAnyAddress(listener.Handle(), 0), 0);
  ASSERT_TRUE(ListenSocket(listener.Handle()));
  Socket client = Socket::CreateTcp();
  ASSERT_TRUE(ConnectSocket(client.Handle(), LoopbackAddress(PortOf(listener.Handle())), 2000));
  sockaddr_in peer{};
  Socket accepted = Socket::Adopt(AcceptConnection(listener.Handle(), &peer));
  EXPECT_TRUE(accepted.IsOpen());
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST(SocketTest, ConnectToAClosedPortFails) {
  Socket probe = Socket::CreateTcp();
  ASSERT_EQ(BindAnyAddress(probe.Handle(), 0), 0);
  uint16_t port = PortOf(probe.Handle());
  probe.Close();
  Socket client = Socket::CreateTcp();
  EXPECT_FALSE(ConnectSocket(client.Handle(), LoopbackAddress(port), 2000));
}

TEST(SocketTest, CancelWakesABlockedAccept) {
  Socket listener = Socket::CreateTcp();
  ASSERT_EQ(BindAnyAddress(listener.Handle(), 0), 0);
  ASSERT_TRUE(ListenSocket(listener.Handle()));
  SocketHandle accepted = 0;
  std::atomic<pid_t> acceptorId{0};
  std::thread acceptor([&] {
    acceptorId = testing::ThisThreadsKernelId();
    accepted = AcceptConnection(listener.Handle(), nullptr);
  });
  ASSERT_TRUE(testing::WaitUntilBlockedInPoll(acceptorId)) << "the accept never blocked";
  CancelSocket(listener.Handle());
  acceptor.join();
  EXPECT_EQ(accepted, kNoSocket);
}

TEST(SocketTest, CancelWakesAHangingConnect) {
  // A listener whose queue is full drops further handshakes, so connects hang.
  Socket listener = Socket::CreateTcp();
  ASSERT_EQ(BindAnyAddress(listener.Handle(), 0), 0);
  ASSERT_EQ(::listen(listener.Handle(), 0), 0);
  const auto address = LoopbackAddress(PortOf(listener.Handle()));
  std::vector<Socket> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.push_back(Socket::CreateTcp());
    ConnectSocket(fillers.back().Handle(), address, 200);
  }
  Socket client = Socket::CreateTcp();
  std::atomic<bool> finished{false};
  std::atomic<pid_t> connectorId{0};
  bool connected = true;
  std::thread connector([&] {
    connectorId = testing::ThisThreadsKernelId();
    connected = ConnectSocket(client.Handle(), address, -1);
    finished = true;
  });
  // Blocked waiting for the handshake, or through already.
  while (!finished && !testing::BlockedInPoll(connectorId)) std::this_thread::yield();
  if (finished) {
    connector.join();
    GTEST_SKIP() << "this kernel completed the handshake despite the full queue";
  }
  CancelSocket(client.Handle());
  connector.join();
  EXPECT_FALSE(connected);
}

// A cancel stays in force: one made before the call begins ends it too,
// at once, whatever the call waits for.
TEST(SocketTest, ACancelMadeBeforeTheWaitStillEndsIt) {
  Socket listener = Socket::CreateTcp();
  ASSERT_EQ(BindAnyAddress(listener.Handle(), 0), 0);
  ASSERT_TRUE(ListenSocket(listener.Handle()));
  ASSERT_TRUE(CancelSocket(listener.Handle()));
  EXPECT_EQ(AcceptConnection(listener.Handle(), nullptr), kNoSocket);
  EXPECT_EQ(WaitReadable(listener.Handle(), -1), WaitResult::Cancelled);

  auto pair = testing::MakeSocketPair();
  ASSERT_TRUE(CancelSocket(pair.Ours.Handle()));
  EXPECT_EQ(ReceiveLineWithStatus(pair.Ours.Handle(), -1).Status, ReceiveStatus::Cancelled);
  ASSERT_TRUE(SendLine(pair.Peer.Handle(), "late"));
  EXPECT_EQ(ReceiveLineWithStatus(pair.Ours.Handle(), -1).Status, ReceiveStatus::Cancelled)
      << "a line arriving afterwards does not lift it";
}

TEST(SocketTest, ResolvesLocalNamesAndAddresses) {
  in_addr address{};
  ASSERT_TRUE(ResolveIpv4("127.0.0.1", &address));
  EXPECT_EQ(address.s_addr, htonl(INADDR_LOOPBACK));
  ASSERT_TRUE(ResolveIpv4("localhost", &address));
  EXPECT_EQ(address.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_FALSE(ResolveIpv4("", &address));
}

TEST(SocketTest, UnknownSocketsCannotBeCancelled) {
  EXPECT_FALSE(CancelSocket(kNoSocket));
  EXPECT_FALSE(CancelSocket(987654));
  EXPECT_EQ(WaitReadable(kNoSocket, 0), WaitResult::Failed);
}

}  // namespace
}  // namespace quorvil
