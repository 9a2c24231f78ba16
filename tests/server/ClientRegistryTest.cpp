/*
 * Drives a ClientRegistry whose clients are served by two session loops, and compares the bytes at
 * each peer socket with what a registry call should have sent. Add puts a client on one of the
 * loops, names it and empties every peer's socket, so a test starts from silence. A test then
 * changes the registry under its mutex, lets the mutex go and calls Received, which waits for both
 * loops through Settle before it reads. The fixture keeps its own list of clients, in the order
 * they were added, and a client removed from the registry stays in it.
 */
#include "server/ClientRegistry.h"

#include "common/Event.h"
#include "common/LineTransport.h"
#include "server/SessionLoop.h"

#include <deque>
#include <functional>
#include <thread>
#include <gtest/gtest.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvil::server {
namespace {

using namespace std::chrono_literals;

// Clients on two real loops, each the far end of a socket pair, so the test
// reads what each client would receive.
class ClientRegistryTest : public ::testing::Test {
protected:
  struct Client {
    SlotPointer slot;
    // The test's end of the pair, closed in TearDown; the other end is handed to a loop.
    int peer = -1;
  };
  void SetUp() override {
    for (SessionLoop* loop : loops) ASSERT_TRUE(loop->Start());
    MutexLock lock(registry.Mutex());
    registry.SetLoops({&first, &second});
  }
  // The sessions are ended and waited for while the loops still run; only then are the loops
  // stopped and the peers closed.
  void TearDown() override {
    for (SessionLoop* loop : loops) loop->EndAll();
    count.WaitForNone(10s);
    for (SessionLoop* loop : loops) loop->Stop();
    for (auto& client : clients) ::close(client.peer);
  }
  // Registered, renamed, and what it was sent so far read away.
  Client& Add(const std::string& name) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    const int32_t before = registry.ClientCount();
    count.Add();
    // Clients alternate between the loops: the first, third and fifth go to the first loop, the
    // others to the second.
    loops[clients.size() % 2]->Adopt(fds[0], sockaddr_in{});
    // The loop lists the client on its own thread, so its work must be done before the list's last
    // slot is taken as the new one.
    Settle();
    SlotPointer slot;
    {
      MutexLock lock(registry.Mutex());
      EXPECT_EQ(registry.ClientCount(), before + 1);
      slot = registry.Clients().back();
      registry.RenameClient(*slot, name);
    }
    clients.push_back({slot, fds[1]});
    // The arrival and the rename may have sent lines to the older clients too, so every socket is
    // emptied, not just the new one.
    for (auto& client : clients) Received(client);
    return clients.back();
  }
  // Every delivery made so far has been handed out and sent: a task posted
  // to each loop now runs after them.
  void Settle() {
    for (int round = 0; round < 2; ++round) {  // the second: lines the first round's work queued
      for (SessionLoop* loop : loops) {
        // The task holds a reference to this local event, so the wait must end before the event
        // goes out of scope.
        Event done;
        loop->Loop().Post([&] { done.Set(); });
        done.Wait();
      }
    }
  }
  // Everything the client has been sent.
  std::string Received(Client& client) {
    Settle();
    std::string all;
    char block[4096];
    // The read does not block: it ends when the socket is empty, so an empty result means that
    // nothing was sent.
    for (ssize_t n; (n = ::recv(client.peer, block, sizeof block, MSG_DONTWAIT)) > 0;) all.append(block, n);
    return all;
  }

  // The loops are built from these three members, so they stand after them: they are constructed
  // later and destroyed first.
  ClientRegistry registry;
  SessionSettings settings;
  SessionCount count;
  SessionLoop first{registry, settings, count};
  SessionLoop second{registry, settings, count};
  SessionLoop* loops[2] = {&first, &second};
  // A deque, since tests keep the reference Add returns while they add more clients, and push_back
  // leaves it valid.
  std::deque<Client> clients;
};

TEST_F(ClientRegistryTest, DefaultNamesTakeTheSmallestFreeNumber) {
  {
    MutexLock lock(registry.Mutex());
    EXPECT_EQ(registry.MakeDefaultName(), "Unnamed1");
  }
  Add("Unnamed1");
  Add("Unnamed3");
  MutexLock lock(registry.Mutex());
  EXPECT_EQ(registry.MakeDefaultName(), "Unnamed2");
  // The lower-case name does not take number 2, as names are compared with case.
  registry.RenameClient(*clients[1].slot, "unnamed2");
  EXPECT_EQ(registry.MakeDefaultName(), "Unnamed2");
  registry.RenameClient(*clients[0].slot, "Bob");
  EXPECT_EQ(registry.MakeDefaultName(), "Unnamed1");
}

TEST_F(ClientRegistryTest, FindsByExactNameAndById) {
  auto& bob = Add("Bob");
  MutexLock lock(registry.Mutex());
  EXPECT_EQ(registry.FindClientByName("Bob"), bob.slot.get());
  EXPECT_EQ(registry.FindClientByName("bob"), nullptr);
  EXPECT_EQ(registry.FindClientById(bob.slot->Id), bob.slot.get());
  EXPECT_GT(bob.slot->Id, 0);
  EXPECT_EQ(registry.FindClientById(0), nullptr);
  EXPECT_EQ(registry.FindClientById(bob.slot->Id + 1000), nullptr);
  registry.RemoveClient(bob.slot);
  // The fixture's own pointer keeps the slot readable after its removal.
  EXPECT_EQ(registry.FindClientById(bob.slot->Id), nullptr);
  EXPECT_EQ(registry.FindClientByName("Bob"), nullptr);
}

TEST_F(ClientRegistryTest, IdsAreUniqueAmongConnectedClients) {
  std::set<int32_t> ids;
  for (int i = 0; i < 50; ++i) ids.insert(Add("c" + std::to_string(i)).slot->Id);
  EXPECT_EQ(ids.size(), 50u);
}

TEST_F(ClientRegistryTest, RemovingKeepsTheOrderAndTellsTheOthers) {
  for (auto name : {"a", "b", "c", "d"}) Add(name);
  struct Case { size_t index; std::vector<std::string> remaining; };
  // The removals add up, and each index counts in the fixture's list, which never shrinks: after b
  // and a are gone, index 3 is still d, which leaves c.
  const Case cases[] = {{1, {"a", "c", "d"}}, {0, {"c", "d"}}, {3, {"c"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    std::vector<std::string> names;
    {
      MutexLock lock(registry.Mutex());
      registry.RemoveClient(clients[c.index].slot);
      for (auto& slot : registry.Clients()) names.push_back(slot->Name);
    }
    EXPECT_EQ(names, c.remaining);
    EXPECT_EQ(registry.ClientCount(), static_cast<int32_t>(c.remaining.size()));
    for (size_t i = 0; i < clients.size(); ++i) {
      bool listed = false;
      {
        MutexLock lock(registry.Mutex());
        listed = registry.FindClientById(clients[i].slot->Id) != nullptr;
      }
      // Clients still listed hear of this removal alone; the one just removed and those removed
      // earlier hear nothing.
      EXPECT_EQ(Received(clients[i]), listed ? "REMOVEUSER " + std::to_string(clients[c.index].slot->Id) + "\r\n" : "");
    }
  }
  MutexLock lock(registry.Mutex());
  registry.RemoveClient(clients[1].slot);  // not in the list any more: nothing happens
  EXPECT_EQ(registry.ClientCount(), 1);
}

TEST_F(ClientRegistryTest, BroadcastsReachTheRightClients) {
  auto& first = Add("First");
  auto& second = Add("Second");  // on the other loop
  const std::string info = "CLIENTINFO " + std::to_string(first.slot->Id) + " 0 \"First\" -1 -1\r\n";
  const std::string secondInfo = "CLIENTINFO " + std::to_string(second.slot->Id) + " 0 \"Second\" -1 -1\r\n";
  struct Case { std::string what; std::function<void()> act; std::string toFirst, toSecond; };
  // Received empties both sockets after each case, so no case sees the lines of the one before.
  const Case cases[] = {
      {"client info", [&] { registry.BroadcastClientInfo(*first.slot); }, info, info},
      {"all but a socket", [&] { registry.BroadcastExcept(second.slot->Socket, "ADDUSER 9"); }, "ADDUSER 9\r\n", ""},
      {"all but a slot", [&] { registry.BroadcastExcept(*first.slot, "ADDUSER 8"); }, "", "ADDUSER 8\r\n"},
      {"all", [&] { registry.Broadcast("PING"); }, "PING\r\n", "PING\r\n"},
      {"every client's info", [&] { registry.SendAllClientInfo(*second.slot); }, "", info + secondInfo},
      {"nobody's info", [&] { registry.SendClientInfo(*second.slot, nullptr); }, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      MutexLock lock(registry.Mutex());
      c.act();
    }
    EXPECT_EQ(Received(first), c.toFirst);
    EXPECT_EQ(Received(second), c.toSecond);
  }
}

// Lines queued under the registry lock reach every client in one order,
// whichever loop serves it and whichever thread queued them.
TEST_F(ClientRegistryTest, EveryClientHearsTheSameOrderFromManyThreads) {
  for (int i = 0; i < 6; ++i) Add("c" + std::to_string(i));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is copied, because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        MutexLock lock(registry.Mutex());
        if (i % 2) {
          registry.Broadcast("LINE " + std::to_string(t) + " " + std::to_string(i));
        } else {
          // A line for one client is mixed in between broadcasts. Here i is even, so with six
          // clients only those at 0, 2 and 4 get one.
          clients[static_cast<size_t>(i) % clients.size()].slot->Out.Queue("ONE");
          registry.Broadcast("LINE " + std::to_string(t) + " " + std::to_string(i));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::string heard;
  for (auto& client : clients) {
    // Read as a client reads, until the last line: a socket pair full of
    // small sends takes no more until its peer reads.
    std::string all;
    size_t lines = 0;
    char block[4096];
    // Four threads with 200 broadcasts each make 800 lines.
    while (lines < 800) {
      pollfd readable{client.peer, POLLIN, 0};
      if (::poll(&readable, 1, 20000) != 1) break;
      ssize_t n = ::recv(client.peer, block, sizeof block, 0);
      if (n <= 0) break;
      all.append(block, static_cast<size_t>(n));
      // Counted afresh over the whole text, since one read may end in the middle of a word.
      lines = 0;
      for (size_t at = 0; (at = all.find("LINE ", at)) != std::string::npos; at += 5) ++lines;
    }
    // Only some clients were sent these lines; without them all the texts must be equal.
    for (size_t at; (at = all.find("ONE\r\n")) != std::string::npos;) all.erase(at, 5);
    EXPECT_EQ(lines, 800u);
    if (heard.empty()) heard = all;
    EXPECT_EQ(all, heard);
  }
}

}  // namespace
}  // namespace quorvil::server
