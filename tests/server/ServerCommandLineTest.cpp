// The server's command line read as a table: switches in any letter case,
// the last port, ports refused, arguments named as ignored.

#include "server/ServerCommandLine.h"

#include <gtest/gtest.h>

namespace quorvil::server {
namespace {

using Texts = std::vector<std::string>;

// A bad port is not fatal to the reading: it is listed in refused, the port stays as it was, and
// later arguments still count. So "/P-5" then "/P2000" gives 2000 with one refusal, while "/P0"
// alone leaves the default 630.
TEST(ServerCommandLineTest, ReadsSwitchesRefusesPortsAndNamesTheRest) {
  struct Case {
    Texts arguments;
    StartRequest request;
    bool debug;
    int32_t port;
    // Compared as whole vectors, so both the order of the arguments and their number matter; an
    // empty argument must turn up in ignored as well.
    Texts refused, ignored;
  };
  // A refused entry is the argument in full, even its trailing space as in "/P42 ", followed by
  // this reason.
  const std::string bad = ": the port must be a number from 1 to 65535";
  // Where two valid ports are given, the first shows its acceptance only through the empty refused
  // list: "/P1" is overridden by 65535, yet must not be refused.
  const Case cases[] = {
      {{}, StartRequest::Serve, false, 630, {}, {}},
      {{"/p700", "/Debug"}, StartRequest::Serve, true, 700, {}, {}},
      {{"/P1", "/P65535"}, StartRequest::Serve, false, 65535, {}, {}},  // the last one counts
      {{"/P$1F"}, StartRequest::Serve, false, 31, {}, {}},               // a number as the line routines read it
      {{"/P0"}, StartRequest::Serve, false, 630, {"/P0" + bad}, {}},
      {{"/P65536", "/Pabc", "/P"}, StartRequest::Serve, false, 630, {"/P65536" + bad, "/Pabc" + bad, "/P" + bad}, {}},
      {{"/P-5", "/P2000"}, StartRequest::Serve, false, 2000, {"/P-5" + bad}, {}},
      {{"/P 42"}, StartRequest::Serve, false, 42, {}, {}},
      {{"/P42 "}, StartRequest::Serve, false, 630, {"/P42 " + bad}, {}},
      {{"-h", "--version"}, StartRequest::Usage, false, 630, {}, {}},  // the first counts
      {{"-V", "--HELP"}, StartRequest::Version, false, 630, {}, {}},
      {{"--bogus", "stray", "/DEBUGX", "-P700", ""}, StartRequest::Serve, false, 630, {},
       {"--bogus", "stray", "/DEBUGX", "-P700", ""}},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the arguments identify a failing one.
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ServerCommandLine read = ReadServerCommandLine(c.arguments);
    EXPECT_EQ(read.request, c.request);
    EXPECT_EQ(read.debug, c.debug);
    EXPECT_EQ(read.ServerPort, c.port);
    EXPECT_EQ(read.refused, c.refused);
    EXPECT_EQ(read.ignored, c.ignored);
  }
}

// The colon decides between the two lists: "/MAXCLIENTS:" with nothing after it is a refused
// limit, while "/MAXCLIENTS" and "/MAXCLIENTS=5" are not taken as the switch and end up in
// ignored. Either way the limit stays 513.
TEST(ServerCommandLineTest, ReadsTheClientLimit) {
  struct Case { Texts arguments; int32_t maxClients; Texts refused, ignored; };
  const std::string bad = ": the client limit must be a number from 1 to 1000000";
  const Case cases[] = {
      {{}, 513, {}, {}},
      {{"/MAXCLIENTS:2000"}, 2000, {}, {}},
      {{"/maxclients:1", "/MaxClients:10000"}, 10000, {}, {}},  // the last one counts
      {{"/MAXCLIENTS:1000000"}, 1000000, {}, {}},
      {{"/MAXCLIENTS:0"}, 513, {"/MAXCLIENTS:0" + bad}, {}},
      {{"/MAXCLIENTS:1000001", "/MAXCLIENTS:x", "/MAXCLIENTS:"}, 513,
       {"/MAXCLIENTS:1000001" + bad, "/MAXCLIENTS:x" + bad, "/MAXCLIENTS:" + bad}, {}},
      {{"/MAXCLIENTS:-3"}, 513, {"/MAXCLIENTS:-3" + bad}, {}},
      {{"/MAXCLIENTS", "/MAXCLIENTS=5"}, 513, {}, {"/MAXCLIENTS", "/MAXCLIENTS=5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ServerCommandLine read = ReadServerCommandLine(c.arguments);
    EXPECT_EQ(read.MaxClients, c.maxClients);
    EXPECT_EQ(read.refused, c.refused);
    EXPECT_EQ(read.ignored, c.ignored);
  }
}

TEST(ServerCommandLineTest, TheLinesForStandardError) {
  const ServerCommandLine read = ReadServerCommandLine({"/P0", "--bogus", "x"});
  // The program name goes in front and the hint at --help follows on its own line; the ignored
  // arguments stay out of this text.
  EXPECT_EQ(RefusalText(read),
            "QuorvilServer: /P0: the port must be a number from 1 to 65535\nTry 'QuorvilServer --help'.\n");
  // One full line for each ignored argument, with no hint after them.
  EXPECT_EQ(IgnoredText(read), "QuorvilServer: ignored: --bogus\nQuorvilServer: ignored: x\n");
  const ServerCommandLine good = ReadServerCommandLine({"/P700"});
  // With nothing refused even the --help hint is left out.
  EXPECT_EQ(RefusalText(good), "");
  EXPECT_EQ(IgnoredText(good), "");
}

}  // namespace
}  // namespace quorvil::server
