/*
 * Exercises the socket helpers against real loopback sockets: connecting, accepting, time limits,
 * an orderly close, name lookup and the answers for a missing socket. Listeners bind to port 0 so
 * that the kernel picks a free port, which is then read back for the client; parallel runs
 * therefore do not collide. Where a call has to block, a second thread plays the other part and is
 * joined before the results count.
 */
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

// Valid only after a bind, since the port chosen for a bind to 0 is known from then on; the result
// is in host order.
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
  // The port was just bound and never listened on, so once it is released a connect to it should
  // be refused.
  probe.Close();
  Socket client = Socket::CreateTcp();
  EXPECT_FALSE(ConnectSocket(client.Handle(), LoopbackAddress(port), 2000));
}

// A listener shut down ends a blocked accept, as a listener that fails.
TEST(SocketTest, AShutListenerEndsABlockedAccept) {
  Socket listener = Socket::CreateTcp();
  ASSERT_EQ(BindAnyAddress(listener.Handle(), 0), 0);
  ASSERT_TRUE(ListenSocket(listener.Handle()));
  SocketHandle accepted = 0;
  std::atomic<pid_t> acceptorId{0};
  std::thread acceptor([&] {
    acceptorId = testing::ThisThreadsKernelId();
    accepted = AcceptConnection(listener.Handle(), nullptr);
  });
  // Without this wait the shutdown could come before the accept, and the test would no longer show
  // that a blocked call is woken.
  ASSERT_TRUE(testing::WaitUntilBlockedInPoll(acceptorId)) << "the accept never blocked";
  ::shutdown(listener.Handle(), SHUT_RDWR);
  acceptor.join();
  EXPECT_EQ(accepted, kNoSocket);
}

TEST(SocketTest, AHangingConnectEndsAtItsLimit) {
  // A listener whose queue is full drops further handshakes, so connects hang.
  Socket listener = Socket::CreateTcp();
  ASSERT_EQ(BindAnyAddress(listener.Handle(), 0), 0);
  ASSERT_EQ(::listen(listener.Handle(), 0), 0);
  const auto address = LoopbackAddress(PortOf(listener.Handle()));
  // Keeps the filling sockets open, as closing them could free places in the queue. Whether each
  // connect succeeds does not matter here; the first may complete and later ones run into their
  // 200 ms.
  std::vector<Socket> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.push_back(Socket::CreateTcp());
    ConnectSocket(fillers.back().Handle(), address, 200);
  }
  Socket client = Socket::CreateTcp();
  if (ConnectSocket(client.Handle(), address, 200)) GTEST_SKIP() << "this kernel completed the handshake despite the full queue";
  EXPECT_EQ(errno, ETIMEDOUT);
}

// Our last line reaches a peer that has sent lines we never read: closed
// with them unread, the socket would reset and throw the line away.
TEST(SocketTest, ClosingAfterTheLastLinesDeliversThem) {
  auto pair = testing::MakeSocketPair();
  ASSERT_TRUE(SendLine(pair.Peer.Handle(), "unread"));
  ASSERT_TRUE(SendLine(pair.Ours.Handle(), "DISCONNECT"));
  // The peer reads and closes on its own thread while this one is inside the closing call.
  // "unread" is deliberately never received on our side, which is the case that would otherwise
  // cause a reset.
  std::thread peer([&] {
    EXPECT_EQ(ReceiveLineTimeout(pair.Peer.Handle(), 5000), "DISCONNECT");
    pair.Peer.Close();
  });
  CloseAfterLastLines(pair.Ours, std::chrono::milliseconds(5000));
  EXPECT_FALSE(pair.Ours.IsOpen());
  peer.join();
}

TEST(SocketTest, ResolvesLocalNamesAndAddresses) {
  in_addr address{};
  ASSERT_TRUE(ResolveIpv4("127.0.0.1", &address));
  EXPECT_EQ(address.s_addr, htonl(INADDR_LOOPBACK));
  ASSERT_TRUE(ResolveIpv4("localhost", &address));
  EXPECT_EQ(address.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_FALSE(ResolveIpv4("", &address));
}

TEST(SocketTest, NoSocketIsNeverReady) {
  // With a limit of 0, a missing socket must still report failure and not a mere timeout.
  EXPECT_EQ(WaitReadable(kNoSocket, 0), WaitResult::Failed);
  EXPECT_EQ(SendSome(kNoSocket, "x", 1), -1);
}

}  // namespace
}  // namespace quorvil
