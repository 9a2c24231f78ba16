// The lobby host's lookup on the network loop: its answer comes as a task
// of the loop, never from inside Start, and a lookup taken back says nothing.

#include "client/core/lobby/HostLookup.h"

#include "client/core/process/NetworkLoop.h"
#include "common/Event.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <future>
#include <optional>
#include <string>

namespace quorvil {
namespace {

using namespace std::chrono_literals;

TEST(HostLookupTest, AnswersOnTheLoopAndATakenBackLookupSaysNothing) {
  NetworkLoop network;
  ASSERT_TRUE(network.Start());
  struct Case {
    std::string host;
    std::optional<std::string> address;  // dotted; nothing: not found
  };
  const Case cases[] = {{"127.0.0.1", "127.0.0.1"}, {"localhost", "127.0.0.1"}, {"", std::nullopt},
                        {"no.such.host.invalid", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    HostLookup lookup(network.Loop());
    std::promise<std::optional<std::string>> answered;
    auto answer = answered.get_future();
    bool insideStart = false;
    network.Post([&] {
      insideStart = true;
      lookup.Start(c.host, [&](std::optional<in_addr> found) {
        EXPECT_FALSE(insideStart);
        EXPECT_TRUE(network.IsInLoopThread());
        char text[INET_ADDRSTRLEN] = {};
        if (found) ::inet_ntop(AF_INET, &*found, text, sizeof text);
        answered.set_value(found ? std::optional<std::string>(text) : std::nullopt);
      });
      insideStart = false;
    });
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answer.get(), c.address);
    Event done;
    network.Post([&] { done.Set(); });  // the answer's task has ended before the lookup goes
    ASSERT_TRUE(done.WaitFor(30s));
  }

  // Taken back in the same task that started it: its answer, posted already, is dropped.
  HostLookup lookup(network.Loop());
  bool told = false;
  network.Post([&] {
    lookup.Start("127.0.0.1", [&](std::optional<in_addr>) { told = true; });
    lookup.Cancel();
  });
  Event later;
  network.Post([&] { later.Set(); });
  ASSERT_TRUE(later.WaitFor(30s));
  network.Stop();
  network.Join();
  EXPECT_FALSE(told);
}

}  // namespace
}  // namespace quorvil
