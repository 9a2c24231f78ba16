// A connection owns its socket: lines posted by other threads never wait,
// keep their order with the owner's own, and a late post or cancel through
// an ended connection reaches no newer one.

#include "client/core/lobby/Connection.h"

#include "common/LineTransport.h"
#include "tests/support/SocketPair.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>
#include <vector>

namespace quorvil {
namespace {

struct ConnectedPair {
  ConnectedPair() {
    auto pair = testing::MakeSocketPair();
    peer = std::move(pair.Peer);
    connection = Connection::Adopt(std::move(pair.Ours));
  }
  std::string Read() { return ReceiveLineTimeout(peer.Handle(), 5000); }
  Socket peer;
  std::shared_ptr<Connection> connection;
};

TEST(ConnectionTest, PostedLinesGoInOrderWithTheOwnersOwn) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.connection->Send("one"));
  std::thread other([&] { EXPECT_TRUE(pair.connection->Post("two")); });
  other.join();
  ASSERT_TRUE(pair.connection->Send("three"));
  EXPECT_EQ(pair.Read(), "one");
  EXPECT_EQ(pair.Read(), "two");
  EXPECT_EQ(pair.Read(), "three");
}

TEST(ConnectionTest, APeerThatStopsReadingNeverHoldsAPoster) {
  ConnectedPair pair;
  int small = 4096;
  ::setsockopt(pair.connection->Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  // Posting returns at once even with every buffer full: the queue takes
  // what the socket cannot, up to its bound, and then lines are dropped.
  std::vector<std::string> accepted;
  const std::string filler(200, 'x');
  for (int i = 0; i < 100000; ++i) {
    const std::string line = std::to_string(i) + filler;
    if (!pair.connection->Post(line)) break;
    accepted.push_back(line.substr(0, kMaxLineLength - 2));
  }
  ASSERT_LT(accepted.size(), 100000u) << "the queue is bounded";
  // The owner sends the queue while it waits; the peer then gets every accepted line, in order.
  std::thread owner([&] { pair.connection->WaitReadable(-1); });
  for (const std::string& line : accepted) ASSERT_EQ(pair.Read(), line);
  pair.connection->Cancel();
  owner.join();
}

TEST(ConnectionTest, NothingGoesOutBeforeTheConnectionIsMade) {
  auto unconnected = Connection::Create();
  ASSERT_TRUE(unconnected);
  EXPECT_FALSE(unconnected->Post("SET NAME \"Early\""));
  EXPECT_FALSE(unconnected->Send("SET NAME \"Early\""));
  EXPECT_FALSE(unconnected->IsConnected());
}

TEST(ConnectionTest, ACancelEndsEveryWaitOfTheOwner) {
  ConnectedPair pair;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pair.connection->Cancel();
  });
  EXPECT_EQ(pair.connection->WaitReadable(-1), WaitResult::Cancelled);
  canceller.join();
  in_addr address{};
  EXPECT_FALSE(pair.connection->Resolve("lobby.example", &address)) << "a cancelled connection resolves nothing";
  EXPECT_TRUE(pair.connection->Resolve("127.0.0.1", &address)) << "a dotted address needs no lookup";
}

TEST(ConnectionTest, ALateSendOrCancelReachesNoNewerConnectionWithTheSameNumber) {
  ConnectedPair old;
  const SocketHandle number = old.connection->Handle();
  old.connection->Close(std::chrono::milliseconds(0));

  // The next descriptors made take the number that was freed.
  std::vector<testing::SocketPair> made;
  std::shared_ptr<Connection> newer;
  Socket newerPeer;
  for (int i = 0; i < 16 && !newer; ++i) {
    auto pair = testing::MakeSocketPair();
    if (pair.Ours.Handle() == number) {
      newerPeer = std::move(pair.Peer);
      newer = Connection::Adopt(std::move(pair.Ours));
    } else if (pair.Peer.Handle() == number) {
      newerPeer = std::move(pair.Ours);
      newer = Connection::Adopt(std::move(pair.Peer));
    } else {
      made.push_back(std::move(pair));
    }
  }
  ASSERT_TRUE(newer) << "the number was not reused";

  EXPECT_FALSE(old.connection->Post("late line"));
  old.connection->Cancel();
  EXPECT_FALSE(IsCancelled(number));
  EXPECT_EQ(newer->WaitReadable(0), WaitResult::TimedOut);
  ASSERT_TRUE(newer->Send("mine"));
  EXPECT_EQ(ReceiveLineTimeout(newerPeer.Handle(), 5000), "mine");
}

TEST(ConnectionTest, PostsAfterTheCloseAreDropped) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.connection->Send("DISCONNECT"));
  std::thread peer([&] {
    EXPECT_EQ(pair.Read(), "DISCONNECT");
    pair.peer.Close();
  });
  pair.connection->Close();
  peer.join();
  EXPECT_FALSE(pair.connection->Post("SET NAME \"Late\""));
  EXPECT_FALSE(pair.connection->IsConnected());
}

}  // namespace
}  // namespace quorvil
