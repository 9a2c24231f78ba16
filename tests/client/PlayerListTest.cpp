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
}

// What a players list box item's handle finds: its player whole, until the
// player leaves; nothing for no item or an id the list does not hold.
TEST_F(PlayerListTest, AnItemsHandleFindsItsPlayerUntilThePlayerLeaves) {
  EXPECT_FALSE(ListedPlayer(PlayerHandle(4)));
  PlayerEntry ann = Player(4, "Ann", 1, 16777343, 34835);
  ann.Status = lobby::PlayerStatus::InAGame;
  StorePlayer(ann);
  SetPlayerLanAddress(4, 33663168, 256);
  StorePlayer(Player(5, "Bea"));
  EXPECT_FALSE(ListedPlayer(0)) << "no item selected";
  EXPECT_FALSE(ListedPlayer(PlayerHandle(6)));
  const auto listed = ListedPlayer(PlayerHandle(4));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->Id, 4);
  EXPECT_EQ(listed->Name, "Ann");
  EXPECT_EQ(listed->DirectIp, 16777343);
  EXPECT_EQ(listed->DirectPort, 34835);
  EXPECT_EQ(listed->Status, lobby::PlayerStatus::InAGame);
  EXPECT_EQ(listed->LanIp, 33663168);
  EXPECT_EQ(listed->LanPort, 256);
  RemovePlayer(4);
  EXPECT_FALSE(ListedPlayer(PlayerHandle(4)));
  EXPECT_EQ(ListedPlayer(PlayerHandle(5))->Name, "Bea");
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

// A player changed while the window reads it is seen before or after the
// change, never half of each: name, address and presence of one report.
TEST_F(PlayerListTest, AListedPlayerIsReadWholeWhileTheListChanges) {
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::atomic<int> seen{0};
  std::thread reader([&] {
    while (!done) {
      const auto player = ListedPlayer(PlayerHandle(7));
      if (!player) continue;
      ++seen;
      const bool inAGame = player->DirectPort % 2 == 1;
      if (player->Name != "N" + std::to_string(player->DirectPort) ||
          (player->Status == lobby::PlayerStatus::InAGame) != inAGame)
        ++mixed;
    }
  });
  for (int round = 1; round <= 2000 || seen == 0; ++round) {
    PlayerEntry entry = Player(round % 20, "N" + std::to_string(round), 1, 16777343, round);
    entry.Status = round % 2 == 1 ? lobby::PlayerStatus::InAGame : lobby::PlayerStatus::Available;
    StorePlayer(entry);
    if (round % 3 == 0) RemovePlayer((round + 5) % 20);
  }
  done = true;
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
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
