#include "server/ClientRegistry.h"

#include "server/OutboxWriter.h"

#include <deque>
#include <gtest/gtest.h>
#include <set>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvil::server {
namespace {

using namespace std::chrono_literals;

// Slots whose outboxes write into socket pairs, so the test reads what each
// client would receive.
class ClientRegistryTest : public ::testing::Test {
protected:
  struct Client {
    SlotPointer slot;
    int peer = -1;
  };
  ~ClientRegistryTest() override {
    for (auto& client : clients) {
      client.slot->Out.Finish(0ms);
      ::close(client.peer);
    }
  }
  Client& Add(const std::string& name) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto slot = std::make_shared<ClientSlot>();
    slot->Socket = fds[0];
    slot->Name = name;
    slot->Out.Start(writer, slot->Socket, [] {});
    registry.AddClient(slot);
    clients.push_back({slot, fds[1]});
    return clients.back();
  }
  // Everything the client has been sent within a short wait.
  std::string Received(Client& client) {
    std::string all;
    pollfd fd{client.peer, POLLIN, 0};
    while (::poll(&fd, 1, 100) > 0) {
      char block[4096];
      ssize_t n = ::recv(client.peer, block, sizeof block, 0);
      if (n <= 0) break;
      all.append(block, n);
    }
    return all;
  }
  OutboxWriter writer;  // first, so that it goes after every outbox
  ClientRegistry registry;
  std::deque<Client> clients;
};

TEST_F(ClientRegistryTest, DefaultNamesTakeTheSmallestFreeNumber) {
  EXPECT_EQ(registry.MakeDefaultName(), "Unnamed1");
  Add("Unnamed1");
  Add("Unnamed3");
  EXPECT_EQ(registry.MakeDefaultName(), "Unnamed2");
  Add("unnamed2");
  EXPECT_EQ(registry.MakeDefaultName(), "Unnamed2");
  registry.RenameClient(*clients[0].slot, "Bob");
  EXPECT_EQ(registry.MakeDefaultName(), "Unnamed1");
}

TEST_F(ClientRegistryTest, FindsByExactNameAndById) {
  auto& bob = Add("Bob");
  EXPECT_EQ(registry.FindClientByName("Bob"), bob.slot.get());
  EXPECT_EQ(registry.FindClientByName("bob"), nullptr);
  EXPECT_EQ(registry.FindClientById(bob.slot->Id), bob.slot.get());
  EXPECT_GT(bob.slot->Id, 0);
  EXPECT_EQ(registry.FindClientById(0), nullptr);
  EXPECT_EQ(registry.FindClientById(bob.slot->Id + 1000), nullptr);
  registry.RemoveClient(bob.slot);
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
  const Case cases[] = {{1, {"a", "c", "d"}}, {0, {"c", "d"}}, {3, {"c"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    for (auto& client : clients) Received(client);
    registry.RemoveClient(clients[c.index].slot);
    std::vector<std::string> names;
    for (auto& slot : registry.Clients()) names.push_back(slot->Name);
    EXPECT_EQ(names, c.remaining);
    EXPECT_EQ(registry.ClientCount(), static_cast<int32_t>(c.remaining.size()));
    for (auto& client : clients) {
      bool listed = registry.FindClientById(client.slot->Id) != nullptr;
      EXPECT_EQ(Received(client), listed ? "REMOVEUSER " + std::to_string(clients[c.index].slot->Id) + "\r\n" : "");
    }
  }
  registry.RemoveClient(clients[1].slot);  // not in the list any more: nothing happens
  EXPECT_EQ(registry.ClientCount(), 1);
}

TEST_F(ClientRegistryTest, BroadcastsReachTheRightClients) {
  auto& first = Add("First");
  auto& second = Add("Second");
  registry.BroadcastClientInfo(*first.slot);
  std::string info = "CLIENTINFO " + std::to_string(first.slot->Id) + " 0 \"First\" -1 -1\r\n";
  EXPECT_EQ(Received(first), info);
  EXPECT_EQ(Received(second), info);
  registry.BroadcastExcept(second.slot->Socket, "ADDUSER 9");
  EXPECT_EQ(Received(first), "ADDUSER 9\r\n");
  EXPECT_EQ(Received(second), "");
  registry.SendAllClientInfo(*second.slot);
  EXPECT_EQ(Received(second), info + "CLIENTINFO " + std::to_string(second.slot->Id) + " 0 \"Second\" -1 -1\r\n");
  registry.SendClientInfo(*second.slot, nullptr);
  EXPECT_EQ(Received(second), "");
}

}  // namespace
}  // namespace quorvil::server
