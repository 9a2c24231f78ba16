// QuorvilServer as a program: command line, console, limits, keep-alive and shutdown.

#include "tests/server/LobbyServerFixture.h"

#include "common/Socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvil::testing {
namespace {

using Lines = std::vector<std::string>;

class ServerLifecycleTest : public LobbyServerFixture {};

// Console output after the prompts are taken out.
std::string WithoutPrompts(std::string text) {
  for (size_t at; (at = text.find("Console>")) != std::string::npos;) text.erase(at, 8);
  return text;
}

TEST_F(ServerLifecycleTest, StartsWithItsBannerAndPort) {
  StartServer();
  EXPECT_EQ(server->OutputLines()[0], "QuorvilServer v1.0");
  EXPECT_TRUE(server->WaitForOutput("Using port " + std::to_string(port) + "\nStarting Service...\n"));
  EXPECT_TRUE(server->WaitForOutput("Service is running.\nEnter HELP to get a list of usable commands!\n\nConsole>"));
}

TEST_F(ServerLifecycleTest, ReadsTheCommandLineInAnyCase) {
  struct Case { std::vector<std::string> arguments; int listenPort; std::string line; };
  int free = ServerPort();
  const Case cases[] = {
      {{"/p" + std::to_string(free)}, free, "Using port " + std::to_string(free)},
      {{"/debug", "/P" + std::to_string(free)}, free, "Open_Socket: Socket opened on port " + std::to_string(free)},
      {{"/P1", "/P" + std::to_string(free), "stray"}, free, "Using port " + std::to_string(free)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ChildProcess process(QUORVIL_SERVER_BINARY, c.arguments);
    ASSERT_TRUE(process.WaitForOutput("Console>")) << process.Output();
    EXPECT_TRUE(process.WaitForOutput(c.line + "\n"));
    LineClient client(c.listenPort);
    EXPECT_EQ(client.ReadLine(), "QuorvilServer v1.0");
    process.Write("quit\n");
    EXPECT_EQ(process.WaitForExit(), 0);
  }
}

// A /P that names no TCP port is refused before anything is bound: no
// banner, one line on standard error, exit code 64, also when the port
// before it is in use and when a good one comes after it.
TEST_F(ServerLifecycleTest, RefusesAPortThatIsNoPort) {
  StartServer();
  const std::string taken = "/P" + std::to_string(port);
  struct Case { std::vector<std::string> arguments; std::string bad; };
  const Case cases[] = {
      {{"/Pabc"}, "/Pabc"}, {{"/P99999"}, "/P99999"}, {{"/P-5"}, "/P-5"}, {{"/P0"}, "/P0"},
      {{"/P65536"}, "/P65536"}, {{"/P"}, "/P"}, {{"/p70000"}, "/p70000"}, {{"/P1x"}, "/P1x"},
      {{taken, "/P4294967926"}, "/P4294967926"}, {{"/P0", taken}, "/P0"}, {{"/debug", "/PORT"}, "/PORT"},
  };
  for (const auto& [arguments, bad] : cases) {
    SCOPED_TRACE(bad);
    const auto errors = std::filesystem::temp_directory_path() / ("quorvil-server-errors-" + std::to_string(::getpid()));
    ChildProcess::Options options;
    options.errorFile = errors.string();
    options.closeInput = true;
    ChildProcess process(QUORVIL_SERVER_BINARY, arguments, options);
    EXPECT_EQ(process.WaitForExit(), 64);
    EXPECT_EQ(process.Output(), "") << "nothing of the server ran";
    std::ifstream in(errors);
    const std::string errorText(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(errorText, "QuorvilServer: " + bad + ": the port must be a number from 1 to 65535\n"
                         "Try 'QuorvilServer --help'.\n");
    std::filesystem::remove(errors);
  }
}

// The ends of the range are ports: the server binds them, or says why it
// cannot (a port below 1024 without the right, a port in use); it is never
// refused for its command line.
TEST_F(ServerLifecycleTest, TheFirstAndLastPortAreTaken) {
  for (const int edge : {1, 65535}) {
    SCOPED_TRACE(edge);
    ChildProcess process(QUORVIL_SERVER_BINARY, {"/P" + std::to_string(edge)});
    const std::string bound = "Using port " + std::to_string(edge) + "\n";
    const std::string notBound = "Are you sure that nothing is running on port " + std::to_string(edge) + " ?\n";
    ASSERT_TRUE(process.WaitForOutput("Console>") || process.WaitForExit()) << process.Output();
    if (process.Output().find(notBound) != std::string::npos) {
      EXPECT_EQ(process.WaitForExit(), 1);
      continue;
    }
    EXPECT_TRUE(process.WaitForOutput(bound)) << process.Output();
    LineClient client(edge);
    EXPECT_EQ(client.ReadLine(), "QuorvilServer v1.0");
    process.Write("quit\n");
    EXPECT_EQ(process.WaitForExit(), 0);
  }
}

TEST_F(ServerLifecycleTest, APortInUseEndsTheServer) {
  StartServer();
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    std::vector<std::string> arguments{"/P" + std::to_string(port)};
    if (debug) arguments.push_back("/DEBUG");
    ChildProcess second(QUORVIL_SERVER_BINARY, arguments);
    EXPECT_EQ(second.WaitForExit(), 1);
    std::string expected = "Open_Socket: the port is in use by another program\n"
                           "Initialization failed! Exiting.\nAre you sure that nothing is running on port " +
                           std::to_string(port) + " ?\n";
    if (debug) expected = "Open_Socket: Error binding socket, Bind, rc=-1\n" + expected;
    EXPECT_EQ(second.Output(), "QuorvilServer v1.0\n" + expected);
  }
}

// A port below 1024 without the right to bind it: as root the server is
// started as nobody, with no capabilities, through setpriv.
TEST_F(ServerLifecycleTest, ALowPortWithoutTheRightToBindItSaysSo) {
  std::ifstream unprivilegedStart("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  int firstFreePort = 1024;
  unprivilegedStart >> firstFreePort;
  if (firstFreePort <= 630) GTEST_SKIP() << "this system lets everyone bind port 630";
  std::string program = QUORVIL_SERVER_BINARY;
  std::vector<std::string> arguments;
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop root's rights";
    program = "/usr/bin/setpriv";
    arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all", "--bounding-set=-all",
                 QUORVIL_SERVER_BINARY};
  }
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    auto withSwitches = arguments;
    if (debug) withSwitches.push_back("/debug");  // and the default port, 630
    ChildProcess server630(program, withSwitches);
    auto exitCode = server630.WaitForExit();
    if (server630.Output().rfind("QuorvilServer v1.0\n", 0) != 0) {
      GTEST_SKIP() << "the server could not be started without rights: " << server630.Output();
    }
    EXPECT_EQ(exitCode, 1);
    std::string expected =
        "Open_Socket: a port below 1024 needs the right to bind it; choose a port above 1023 with /P<port>,"
        " or give the binary that right with setcap cap_net_bind_service=+ep\n"
        "Initialization failed! Exiting.\nAre you sure that nothing is running on port 630 ?\n";
    if (debug) expected = "Open_Socket: Error binding socket, Bind, rc=-1\n" + expected;
    EXPECT_EQ(server630.Output(), "QuorvilServer v1.0\n" + expected);
  }
}

// --help and --version answer and exit without a banner, a console or a
// socket: the port they are given is in use, and they still exit with 0.
TEST_F(ServerLifecycleTest, HelpAndVersionAnswerWithoutServing) {
  StartServer();
  const std::string taken = "/P" + std::to_string(port);
  std::string usage;
  {
    ChildProcess help(QUORVIL_SERVER_BINARY, {"--help"});
    ASSERT_EQ(help.WaitForExit(), 0);
    usage = help.Output();
  }
  struct Case { std::vector<std::string> arguments; std::string output; };
  const Case cases[] = {
      {{"--version"}, "QuorvilServer 1.0\n"},
      {{"-v"}, "QuorvilServer 1.0\n"},
      {{"-V", "/Pabc"}, "QuorvilServer 1.0\n"},
      {{"--VERSION", "/DEBUG"}, "QuorvilServer 1.0\n"},
      {{taken, "--version"}, "QuorvilServer 1.0\n"},
      {{"--version", "--help"}, "QuorvilServer 1.0\n"},
      {{"--Help"}, usage},
      {{"-h"}, usage},
      {{"--bogus", "-H"}, usage},
      {{taken, "/debug", "--help"}, usage},
      {{"--help", "--version"}, usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    ChildProcess process(QUORVIL_SERVER_BINARY, c.arguments);
    EXPECT_EQ(process.WaitForExit(), 0);
    EXPECT_EQ(process.Output(), c.output);
  }
  // The usage names every switch, console command, signal and exit code.
  for (const char* word : {"Usage: QuorvilServer [/P<port>] [/DEBUG] [/MAXCLIENTS:<n>]\n", "/P<port>", "/DEBUG", "/MAXCLIENTS:<n>", "default 513", "any letter case",
                           "default 630", "--help", "--version", "HELP", "DEBUG ON", "DEBUG OFF",
                           "QUIT / BYE / EXIT", "SIGINT", "SIGTERM", "as QUIT does", "Exit codes:", "  0   ", "  1   ",
                           "  2   ", "  64  ", "from 1 to 65535", "-h", "-v", "background", "fg"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(usage.find("QuorvilServer v1.0"), std::string::npos);
  EXPECT_EQ(usage.find("Console>"), std::string::npos);
}

// Arguments the server does not know, near-misses of its switches among
// them, are named on standard error: the server serves as without them.
TEST_F(ServerLifecycleTest, UnknownArgumentsAreNamedAndIgnored) {
  const std::vector<std::string> ignored[] = {
      {"stray"}, {"--bogus"}, {"--helpme"}, {"help"}, {"/HELP"}, {"-version"}, {"--"}, {"--version=2"}, {"/V"},
      {"/DEBUGX"}, {"-P16630"}, {"one", "two"},
  };
  const auto errors = std::filesystem::temp_directory_path() / ("quorvil-server-errors-" + std::to_string(::getpid()));
  for (const auto& arguments : ignored) {
    SCOPED_TRACE(arguments[0]);
    ChildProcess::Options options;
    options.errorFile = errors.string();
    StartServer(arguments, options);
    if (HasFatalFailure()) return;
    EXPECT_EQ(server->OutputLines()[0], "QuorvilServer v1.0");
    EXPECT_TRUE(server->WaitForOutput("Using port " + std::to_string(port) + "\n"));
    auto client = ConnectAndRegister();
    EXPECT_EQ(LinesBeforePong(*client), Lines{});
    server->Write("quit\n");
    EXPECT_EQ(server->WaitForExit(), 0);
    server.reset();
    std::ifstream in(errors);
    std::string expected;
    for (const auto& argument : arguments) expected += "QuorvilServer: ignored: " + argument + "\n";
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
  }
  std::filesystem::remove(errors);
}

TEST_F(ServerLifecycleTest, ConsoleCommands) {
  StartServer();
  struct Case { std::string input; std::string output; };
  const std::string unknown = "Unknown console command! Enter HELP to get a list of usable commands!\n";
  const Case cases[] = {
      {"help", "The following commands can be used in the console:\n"
               "  HELP               : This help\n"
               "  QUIT / BYE / EXIT  : Stop the service and quit\n"
               "  DEBUG <ON>|<OFF>   : Turn debug messages on/off\n"
               "  SAY <text>         : Send a notice to every player\n"
               "  KICK <id>          : Disconnect the player with that id\n"},
      {"kick 5", "No player with id 5\n"},
      {"say", unknown},
      {"debug on", "Debug messages ON\n"},
      {"DEBUG onward", "Debug messages ON\n"},
      {"Debug off", "Debug messages OFF\n"},
      {"debug x", "Debug messages OFF\n"},
      {"debug", unknown},
      {"", unknown},
      {"quit now", unknown},
  };
  size_t prompts = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    size_t before = WithoutPrompts(server->Output()).size();
    server->Write(c.input + "\n");
    // The console's next prompt follows its whole answer.
    ASSERT_TRUE(server->WaitForOutputCount("Console>", ++prompts));
    EXPECT_EQ(WithoutPrompts(server->Output()).substr(before), c.output);
  }
}

TEST_F(ServerLifecycleTest, DebugSwitchedOnReachesConnectedClientsAtOnce) {
  StartServer();
  auto client = ConnectAndRegister();
  client->Send("SET NAME \"Quiet\"");
  LinesBeforePong(*client);
  server->Write("DEBUG ON\n");
  ASSERT_TRUE(server->WaitForOutput("Debug messages ON"));
  client->Send("SET NAME \"Loud\"");
  LinesBeforePong(*client);
  EXPECT_TRUE(server->WaitForOutput("  - Setting name of Quiet to Loud\n"));
  EXPECT_EQ(server->Output().find("Setting name of Unnamed1 to Quiet"), std::string::npos);
}

TEST_F(ServerLifecycleTest, EachStopCommandShutsDownInOrder) {
  for (std::string command : {"quit", "BYE", "Exit"}) {
    SCOPED_TRACE(command);
    StartServer();
    auto first = ConnectAndRegister();
    first->Send("SET NAME \"Ann\"");
    LinesBeforePong(*first);
    auto second = ConnectAndRegister();
    LinesBeforePong(*second);
    server->Write(command + "\n");
    EXPECT_EQ(server->WaitForExit(), 0);
    for (auto* client : {first.get(), second.get()}) {
      EXPECT_TRUE(client->ReadUntil("ERROR 003 Shutting down!").has_value());
      EXPECT_EQ(client->ReadLine(), "DISCONNECT");
      EXPECT_TRUE(client->WaitForClose());
    }
    std::string output = WithoutPrompts(server->Output());
    EXPECT_NE(output.find("\nExiting...\nCleanup_Clients: Cleaning up Ann\nCleanup_Clients: Cleaning up Unnamed1\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Stopping service...\n"), std::string::npos);
    EXPECT_EQ(output.substr(output.size() - 5), "Bye!\n");
  }
}

TEST_F(ServerLifecycleTest, SignalsShutDownAsQuitDoes) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    StartServer();
    auto client = ConnectAndRegister();
    server->Signal(signal);
    EXPECT_EQ(server->WaitForExit(), 0);
    EXPECT_EQ(client->ReadLine(), "ERROR 003 Shutting down!");
    EXPECT_EQ(client->ReadLine(), "DISCONNECT");
    std::string output = WithoutPrompts(server->Output());
    EXPECT_NE(output.find("Exiting...\nCleanup_Clients: Cleaning up Unnamed1\n"), std::string::npos) << output;
    EXPECT_EQ(output.substr(output.size() - 5), "Bye!\n");
  }
}

TEST_F(ServerLifecycleTest, KeepsServingWhenStandardInputEnds) {
  ChildProcess::Options options;
  options.closeInput = true;
  StartServer({}, options);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(server->WaitForExit(0ms).has_value());
  // Neither loops on the ended input nor stops serving.
  EXPECT_EQ(WithoutPrompts(server->Output()).find("Unknown console command"), std::string::npos);
  // Registered before the signal: a connection that has only been greeted
  // may still be on its way into the registry when the shutdown empties it.
  auto client = ConnectAndRegister();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitForExit(), 0);
  EXPECT_EQ(client->ReadUntil("ERROR 003 Shutting down!").has_value(), true);
}

// Thread ids the server process has now.
std::set<std::string> ThreadIds(int pid) {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

// The server's threads are its loops': a client brings none of its own.
TEST_F(ServerLifecycleTest, ClientsThatComeAndGoBringNoThreads) {
  StartServer();
  std::set<std::string> seen = ThreadIds(server->Pid());
  const size_t before = seen.size();
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    auto first = ConnectAndRegister();
    auto second = ConnectAndRegister();
    for (auto* client : {first.get(), second.get()}) {
      client->Send("DISCONNECT");
      EXPECT_TRUE(client->WaitForClose());
    }
    auto now = ThreadIds(server->Pid());
    seen.insert(now.begin(), now.end());
  }
  EXPECT_EQ(seen.size(), before);
}

// The server runs with malloc's per-thread caches off, which only the
// environment at start can do: it starts itself again in its own process,
// keeping whatever other settings it was given.
TEST_F(ServerLifecycleTest, RunsWithoutMallocsThreadCachesKeepingOtherSettings) {
  struct Case { std::vector<std::string> environment; std::vector<std::string> settings; };
  const Case cases[] = {
      {{}, {"glibc.malloc.tcache_count=0"}},
      {{"GLIBC_TUNABLES=glibc.malloc.arena_test=4"}, {"glibc.malloc.arena_test=4", "glibc.malloc.tcache_count=0"}},
      {{"GLIBC_TUNABLES=glibc.malloc.tcache_count=0"}, {"glibc.malloc.tcache_count=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment.empty() ? "no GLIBC_TUNABLES" : c.environment[0]);
    ChildProcess::Options options;
    options.environment = c.environment;
    StartServer({}, options);
    // The environment the running program was started with. glibc's loader
    // cuts the setting into its parts where it stands, so each part is
    // looked for on its own.
    std::ifstream file("/proc/" + std::to_string(server->Pid()) + "/environ");
    std::string environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::replace(environment.begin(), environment.end(), ':', '\0');
    std::multiset<std::string> parts;
    for (size_t at = 0, end; at < environment.size(); at = end + 1) {
      end = std::min(environment.find('\0', at), environment.size());
      std::string part = environment.substr(at, end - at);
      if (part.rfind("GLIBC_TUNABLES=", 0) == 0) part.erase(0, 15);
      parts.insert(part);
    }
    for (const std::string& setting : c.settings) EXPECT_EQ(parts.count(setting), 1u) << setting;
    ConnectAndRegister();  // and serves
    ASSERT_TRUE(server->Write("QUIT\n"));
    EXPECT_EQ(server->WaitForExit(5s), 0);
  }
}

TEST_F(ServerLifecycleTest, RegistersAtMost513Clients) {
  quorvil::RaiseDescriptorLimit();
  StartServer();
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < 513; ++i) {
    clients.push_back(std::make_unique<LineClient>(port));
    ASSERT_TRUE(clients.back()->Connected()) << i;
  }
  for (size_t i = 0; i < clients.size(); ++i) {
    ASSERT_TRUE(clients[i]->ReadUntil("READY", 30s).has_value()) << i;
  }
  LineClient refused(port);
  EXPECT_EQ(refused.ReadLine(), "QuorvilServer v1.0");
  EXPECT_EQ(refused.ReadLine(), "ERROR 001 Too many clients!");
  EXPECT_EQ(refused.ReadLine(), "DISCONNECT");
  EXPECT_TRUE(refused.WaitForClose());
  // One leaves; the next newcomer is registered again.
  clients.back()->Send("DISCONNECT");
  EXPECT_TRUE(clients.back()->WaitForClose());
  clients.pop_back();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  bool registered = false;
  while (!registered && std::chrono::steady_clock::now() < deadline) {
    LineClient next(port);
    next.ReadLine();
    auto second = next.ReadLine();
    registered = second && second->rfind("YOURID ", 0) == 0;
    if (!registered) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(registered);
}

// The greeting that refuses a newcomer once the limit is reached.
void ExpectRefused(int port) {
  LineClient refused(port);
  EXPECT_EQ(refused.ReadLine(), "QuorvilServer v1.0");
  EXPECT_EQ(refused.ReadLine(), "ERROR 001 Too many clients!");
  EXPECT_EQ(refused.ReadLine(), "DISCONNECT");
  EXPECT_TRUE(refused.WaitForClose());
}

TEST_F(ServerLifecycleTest, MaxClientsSetsTheLimit) {
  StartServer({"/MAXCLIENTS:3"});
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(ConnectAndRegister());
  ExpectRefused(port);
  clients.back()->Send("DISCONNECT");
  EXPECT_TRUE(clients.back()->WaitForClose());
  clients.pop_back();
  // The next newcomer is registered once the leaver's session is gone.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  std::unique_ptr<LineClient> next;
  while (!next && std::chrono::steady_clock::now() < deadline) {
    auto attempt = std::make_unique<LineClient>(port);
    attempt->ReadLine();
    if (attempt->ReadLine().value_or("").rfind("YOURID ", 0) == 0) next = std::move(attempt);
  }
  EXPECT_TRUE(next);
}

// A limit above what the descriptor limit allows is lowered, and the server
// says so; it then refuses at the lowered limit.
TEST_F(ServerLifecycleTest, ALimitTheDescriptorsCannotHoldIsLowered) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit to lower the descriptor limit";
  const int free = ServerPort();
  ChildProcess process("/usr/bin/prlimit",
                       {"--nofile=70:70", QUORVIL_SERVER_BINARY, "/MAXCLIENTS:5000", "/P" + std::to_string(free)});
  ASSERT_TRUE(process.WaitForOutput("Console>")) << process.Output();
  EXPECT_TRUE(process.WaitForOutput("Client limit lowered to 6: the descriptor limit is 70\n")) << process.Output();
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<LineClient>(free));
    EXPECT_TRUE(clients.back()->ReadUntil("READY").has_value()) << i;
  }
  ExpectRefused(free);
  process.Write("quit\n");
  EXPECT_EQ(process.WaitForExit(), 0);
}

TEST_F(ServerLifecycleTest, AWrongClientLimitIsRefusedBeforeAnythingIsBound) {
  ChildProcess::Options options;
  options.closeInput = true;
  ChildProcess process(QUORVIL_SERVER_BINARY, {"/MAXCLIENTS:0"}, options);
  EXPECT_EQ(process.WaitForExit(), 64);
  // Standard error only: no banner, nothing served.
  EXPECT_EQ(process.Output(), "QuorvilServer: /MAXCLIENTS:0: the client limit must be a number from 1 to 1000000\n"
                              "Try 'QuorvilServer --help'.\n");
}

// A connection made the moment the prompt is there is served: the socket
// listens before the server says it runs.
TEST_F(ServerLifecycleTest, AConnectionRightAfterThePromptIsServed) {
  StartServer();
  LineClient client(port);
  EXPECT_EQ(client.ReadLine(), "QuorvilServer v1.0");
  EXPECT_EQ(client.ReadLine().value_or("").rfind("YOURID ", 0), 0u);
  const std::string output = server->Output();
  EXPECT_LT(output.find("Starting Service..."), output.find("Service is running."));
}

// The shutdown with the server full: every client is told, in order, before
// the connection ends.
TEST_F(ServerLifecycleTest, SigtermWithEveryClientConnectedTellsEachOfThem) {
  quorvil::RaiseDescriptorLimit();
  StartServer();
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < 513; ++i) {
    clients.push_back(std::make_unique<LineClient>(port));
    ASSERT_TRUE(clients.back()->Connected()) << i;
  }
  for (size_t i = 0; i < clients.size(); ++i) ASSERT_TRUE(clients[i]->ReadUntil("READY", 30s).has_value()) << i;
  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitForExit(), 0);
  for (size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(clients[i]->ReadUntil("ERROR 003 Shutting down!").has_value());
    EXPECT_EQ(clients[i]->ReadLine(), "DISCONNECT");
    EXPECT_TRUE(clients[i]->WaitForClose());
  }
}

}  // namespace
}  // namespace quorvil::testing
