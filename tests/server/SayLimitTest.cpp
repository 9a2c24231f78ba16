#include "server/SayLimit.h"

#include <gtest/gtest.h>

namespace quorvil::server {
namespace {

using namespace std::chrono_literals;

TEST(SayLimitTest, FiveLinesInAnyTenSeconds) {
  const SayLimit::Clock::time_point start{100s};
  struct Case { std::chrono::milliseconds at; bool allowed; };
  const Case cases[] = {
      {0ms, true}, {1ms, true}, {2ms, true}, {3ms, true}, {4000ms, true},
      {4001ms, false},  // a sixth within ten seconds of the first
      {9999ms, false},
      {10000ms, true},  // the first has left the window
      {10001ms, true},  // and so has the second
      {10002ms, true},
      {10003ms, true},
      {10004ms, false}, // the line at 4 s is still in it, with the four just said
      {14000ms, true},
  };
  SayLimit limit;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at.count());
    EXPECT_EQ(limit.Allow(start + c.at), c.allowed);
  }
}

}  // namespace
}  // namespace quorvil::server
