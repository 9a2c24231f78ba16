// The running games the quit question reads, and the question's text.

#include "client/core/process/RunningGames.h"

#include <gtest/gtest.h>

#include <optional>

namespace quorvil {
namespace {

using Peers = std::vector<std::string>;

TEST(RunningGamesTest, AGameCountsForItsScopeAlone) {
  EXPECT_EQ(RunningGamePeers(), Peers{});
  // Held in an optional so that the test can end this scope by hand with reset(), after the inner
  // ones. in_place builds it inside the optional, without a move or copy.
  std::optional<RunningGameScope> anna(std::in_place, "Anna");
  {
    RunningGameScope bob("Bob");
    RunningGameScope secondAnna("Anna");  // two games with one player
    // Peers come in the order their games began, and a name is repeated for each game with that
    // player.
    EXPECT_EQ(RunningGamePeers(), (Peers{"Anna", "Bob", "Anna"}));
  }
  EXPECT_EQ(RunningGamePeers(), Peers{"Anna"});
  anna.reset();
  EXPECT_EQ(RunningGamePeers(), Peers{});
}

TEST(RunningGamesTest, TheQuestionNamesThePeers) {
  struct Case { Peers peers; std::string text; };
  // No game gives no question, one game takes the singular, and from three on commas stand before
  // the final "and".
  const Case cases[] = {
      {{}, ""},
      {{"Anna"}, "A game with Anna is running.\nQuit anyway?"},
      {{"Anna", "Bob"}, "Games with Anna and Bob are running.\nQuit anyway?"},
      {{"Anna", "Bob", "Carl"}, "Games with Anna, Bob and Carl are running.\nQuit anyway?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QuitQuestionText(c.peers), c.text);
  }
}

}  // namespace
}  // namespace quorvil
