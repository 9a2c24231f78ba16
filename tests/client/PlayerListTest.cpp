#include "client/core/lobby/PlayerList.h"

#include "client/core/process/ClientGlobals.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorvil {
namespace {

PlayerEntry Player(int32_t id, std::string name, uint8_t type = 1, int32_t ip = -1, int32_t port = -1) {
  PlayerEntry entry;
  entry.Id = id;
  entry.Name = std::move(name);
  entry.ClientType = type;
  entry.DirectIp = ip;
  entry.DirectPort = port;
  return entry;
}

std::vector<int32_t> Ids() {
  std::vector<int32_t> ids;
  for (const auto& entry : CopyPlayerList()) ids.push_back(entry.Id);
  return ids;
}

class PlayerListTest : public ::testing::Test {
protected:
  void SetUp() override { InitGlobals(); }
  void TearDown() override { ClearPlayerList(); }
};

TEST_F(PlayerListTest, FindsNothingInAnEmptyListOrForAnUnknownId) {
  PlayerEntry found;
  EXPECT_FALSE(FindPlayer(1, &found));
  StorePlayer(Player(1, "Ann"));
  EXPECT_FALSE(FindPlayer(2, &found));
  ASSERT_TRUE(FindPlayer(1, &found));
  EXPECT_EQ(found.Name, "Ann");
  EXPECT_EQ(found.Next, nullptr);
}

TEST_F(PlayerListTest, StoreUpdatesInPlaceAndAppendsNewIds) {
  StorePlayer(Player(3, "C"));
  StorePlayer(Player(1, "A"));
  StorePlayer(Player(2, "B"));
  EXPECT_EQ(PlayerCount(), 3u);
  StorePlayer(Player(1, "A2", 7, 11, 12));
  EXPECT_EQ(PlayerCount(), 3u);
  PlayerEntry found;
  ASSERT_TRUE(FindPlayer(1, &found));
  EXPECT_EQ(found.Name, "A2");
  EXPECT_EQ(found.ClientType, 7);
  EXPECT_EQ(found.DirectIp, 11);
  EXPECT_EQ(found.DirectPort, 12);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{3, 1, 2}));  // order of first report
  ClearPlayerList();
  EXPECT_EQ(PlayerCount(), 0u);
}

TEST_F(PlayerListTest, RemovesFirstMiddleAndLastAndIgnoresUnknownIds) {
  for (int32_t id : {1, 2, 3, 4}) StorePlayer(Player(id, "P" + std::to_string(id)));
  RemovePlayer(9);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3, 4}));
  RemovePlayer(2);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 3, 4}));
  RemovePlayer(1);
  RemovePlayer(4);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{3}));
  RemovePlayer(3);
  EXPECT_EQ(PlayerCount(), 0u);
  ClearPlayerList();  // on an empty list: returns at once
  EXPECT_EQ(PlayerCount(), 0u);
}

// The list is locked from the process's start, before any start-up step: two
// threads appending at once (as a late thread and the end's clean-up may)
// lose no entry and leave a list that every caller can walk.
TEST_F(PlayerListTest, TwoThreadsAppendingAtOnceLoseNoEntry) {
  constexpr int32_t kEach = 500;
  auto append = [](int32_t first) {
    for (int32_t id = first; id < first + kEach; ++id) StorePlayer(Player(id, "T"));
  };
  std::thread other(append, kEach);
  append(0);
  other.join();
  EXPECT_EQ(PlayerCount(), static_cast<size_t>(2 * kEach));
  for (int32_t id : {0, kEach - 1, kEach, 2 * kEach - 1}) EXPECT_TRUE(FindPlayer(id, nullptr)) << id;
}

TEST_F(PlayerListTest, LookupsFromAnotherThreadWhileTheListChanges) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    PlayerEntry found;
    while (!done) FindPlayer(7, &found);
  });
  for (int round = 0; round < 2000; ++round) {
    StorePlayer(Player(round % 20, "N" + std::to_string(round)));
    if (round % 3 == 0) RemovePlayer((round + 5) % 20);
  }
  done = true;
  reader.join();
}

TEST(PlayerDisplayTextTest, NameThenDirectAddress) {
  struct Case { std::string name; const char* ip; uint16_t port; std::string text; };
  const Case cases[] = {
      {"Bob", "192.0.2.7", 32223, "Bob <192.0.2.7:32223>"},
      {" two  blanks ", "127.0.0.1", 1, " two  blanks  <127.0.0.1:1>"},
      {"\xE4\xF6\xFC", "10.0.0.255", 65535, "\xE4\xF6\xFC <10.0.0.255:65535>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    in_addr address{};
    ASSERT_EQ(inet_pton(AF_INET, c.ip, &address), 1);
    PlayerEntry entry;
    entry.Name = c.name;
    entry.DirectIp = static_cast<int32_t>(address.s_addr);
    entry.DirectPort = htons(c.port);
    EXPECT_EQ(PlayerDisplayText(entry), c.text);
  }
}

TEST(PlayerDisplayTextTest, NoListenerAndLongNames) {
  PlayerEntry entry;
  entry.Name = "Ann";
  EXPECT_EQ(PlayerDisplayText(entry), "Ann <255.255.255.255:65535>");
  entry.Name = std::string(255, 'n');
  EXPECT_EQ(PlayerDisplayText(entry), std::string(255, 'n'));
  // Only the low 16 bits of the port count.
  EXPECT_EQ(FormatDirectAddress(0x0100007F, 0x12340000 | htons(630)), "127.0.0.1:630");
}

}  // namespace
}  // namespace quorvil
