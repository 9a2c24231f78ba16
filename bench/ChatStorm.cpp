// A chat storm: N clients (513 by default) in one lobby, each says one line
// at the same moment while all listen; the time from the first line sent
// until every client has heard every line. The same storm as channel
// messages on ngircd (one channel, every client a member), started here on
// a free port of 127.0.0.1 with a configuration of our own, for a figure of
// a well-known line server beside ours.
//
//   QuorvilChatStorm SERVER_BINARY [N] [--runs R] [--no-irc]
//
// Lobby: each client registers, asks GET FEATURES, and once all have their
// FEATURES answer, client k sends SAY "m<k>"; it is done when it has heard
// N SAID lines (the server echoes the sender's own). IRC: NICK, USER, JOIN
// #lobby; once all are in, client k sends PRIVMSG #lobby :m<k>; done with
// N-1 lines (ngircd does not echo a sender's own). ngircd's flood penalty is
// off, or it would hold the senders back. Both join in batches of 8 (stock
// ngircd listens with a queue of 10), which the storm's time leaves out.
// Exit code 0 when every run of the lobby completed.

#include "bench/LoadLoop.h"
#include "bench/Percentiles.h"
#include "bench/ServerProcess.h"
#include "common/Log.h"
#include "common/Socket.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quorvil::bench {
namespace {

constexpr int kBatch = 8;
constexpr auto kPhaseLimit = std::chrono::seconds(60);

enum class Protocol { Lobby, Irc };

class StormSink : public LineSink {
public:
  struct Client {
    bool Joined = false;  // registered, and ready to hear the storm
    int Heard = 0;
    Clock::time_point Done{};
  };
  StormSink(Protocol protocol, int clients) : protocol_(protocol), clients_(clients) {}

  void OnLine(LoadConnection& connection, std::string_view line) override {
    Client& client = clients_[connection.Index];
    if (protocol_ == Protocol::Lobby) {
      if (line.starts_with("FEATURES") && !client.Joined) Join(client);
      else if (line.starts_with("SAID ")) Hear(client);
      return;
    }
    if (line.starts_with("PING ")) {
      loop->Send(connection, "PONG " + std::string(line.substr(5)));
    } else if (line.find(" 001 ") != std::string_view::npos) {
      loop->Send(connection, "JOIN #lobby");
    } else if (line.find(" 366 ") != std::string_view::npos && !client.Joined) {
      Join(client);
    } else if (line.find(" PRIVMSG #lobby :") != std::string_view::npos) {
      Hear(client);
    }
  }

  void Expect(int lines) { expected_ = lines; }
  int JoinedCount() const { return joined_; }
  int DoneCount() const { return done_; }
  const std::vector<Client>& Clients() const { return clients_; }
  LoadLoop* loop = nullptr;

private:
  void Join(Client& client) {
    client.Joined = true;
    ++joined_;
  }
  void Hear(Client& client) {
    if (++client.Heard == expected_) {
      client.Done = Clock::now();
      ++done_;
    }
  }

  Protocol protocol_;
  std::vector<Client> clients_;
  int joined_ = 0, done_ = 0, expected_ = 0;
};

// ngircd in the foreground on 127.0.0.1:port, stopped by its process id.
class IrcServer {
public:
  bool Start(uint16_t port) {
    config_ = "/tmp/quorvil-chatstorm-ngircd." + std::to_string(::getpid()) + ".conf";
    std::ofstream(config_) << "[Global]\nName = chatstorm.bench\nInfo = chat storm\nListen = 127.0.0.1\nPorts = "
                           << port << "\nMotdPhrase = bench\n[Limits]\nMaxConnections = 0\nMaxConnectionsIP = 0\n"
                           << "MaxJoins = 0\nMaxPenaltyTime = 0\nPingTimeout = 120\nPongTimeout = 20\n"
                           << "[Options]\nDNS = no\nIdent = no\nPAM = no\nIncludeDir = /nonexistent\n";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string file = config_;
    char* arguments[] = {const_cast<char*>("ngircd"), const_cast<char*>("-n"), const_cast<char*>("-f"), file.data(),
                         nullptr};
    const int failed = posix_spawnp(&pid_, "ngircd", &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) pid_ = -1;
    return pid_ > 0;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int k = 0; k < 50; ++k) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    ::unlink(config_.c_str());
  }
  ~IrcServer() { Stop(); }

private:
  pid_t pid_ = -1;
  std::string config_;
};

struct StormResult {
  bool Completed = false;
  double StormMs = 0;
  Spread PerClient;
};

void Register(Protocol protocol, LoadLoop& loop, LoadConnection& connection, int k) {
  const std::string name = "c" + std::to_string(k);
  if (protocol == Protocol::Lobby) {
    loop.Send(connection, "SET NAME \"" + name + "\"");
    loop.Send(connection, "SET TYPE 1");
    loop.Send(connection, "GET FEATURES");
  } else {
    loop.Send(connection, "NICK " + name);
    loop.Send(connection, "USER " + name + " 0 * :chat storm");
  }
}

StormResult RunStorm(Protocol protocol, uint16_t port, int clients) {
  StormSink sink(protocol, clients);
  LoadLoop loop(sink);
  sink.loop = &loop;
  StormResult result;
  for (int k = 0; k < clients; k += kBatch) {
    for (int j = k; j < std::min(clients, k + kBatch); ++j) {
      LoadConnection* connection = loop.Connect(port);
      if (!connection) return result;
      Register(protocol, loop, *connection, j);
    }
    const int wanted = std::min(clients, k + kBatch);
    if (!loop.RunUntil([&] { return sink.JoinedCount() == wanted; }, Clock::now() + kPhaseLimit)) {
      WriteLine(Format("  only %d of %d clients joined", sink.JoinedCount(), clients));
      return result;
    }
  }
  // Whatever the joins set off has arrived before the storm.
  loop.RunUntilQuiet(std::chrono::milliseconds(300), Clock::now() + std::chrono::seconds(10));
  sink.Expect(protocol == Protocol::Lobby ? clients : clients - 1);
  const auto start = Clock::now();
  auto& connections = loop.Connections();
  for (int k = 0; k < clients; ++k) {
    const std::string text = "m" + std::to_string(k);
    loop.Send(*connections[k], protocol == Protocol::Lobby ? "SAY \"" + text + "\"" : "PRIVMSG #lobby :" + text);
  }
  loop.Flush();
  result.Completed = loop.RunUntil([&] { return sink.DoneCount() == clients; }, start + kPhaseLimit);
  std::vector<double> perClient;
  Clock::time_point last = start;
  for (const auto& client : sink.Clients()) {
    if (client.Heard < 1 || client.Done == Clock::time_point{}) continue;
    perClient.push_back(std::chrono::duration<double, std::milli>(client.Done - start).count());
    last = std::max(last, client.Done);
  }
  result.StormMs = std::chrono::duration<double, std::milli>(last - start).count();
  result.PerClient = SpreadOf(perClient);
  if (!result.Completed) WriteLine(Format("  only %d of %d clients heard every line", sink.DoneCount(), clients));
  for (auto& connection : connections) loop.Close(*connection, CloseMode::Normal);
  return result;
}

void Print(const char* name, int run, const StormResult& result) {
  WriteLine(Format("run %d %-7s %s storm %.1f ms; per client p50 %.1f p90 %.1f p99 %.1f max %.1f ms", run, name,
                   result.Completed ? "ok    " : "FAILED", result.StormMs, result.PerClient.P50, result.PerClient.P90,
                   result.PerClient.P99, result.PerClient.Max));
}

}  // namespace
}  // namespace quorvil::bench

int main(int argc, char** argv) {
  using namespace quorvil::bench;
  using quorvil::WriteLine;
  if (argc < 2) {
    WriteLine("usage: QuorvilChatStorm SERVER_BINARY [N] [--runs R] [--no-irc]");
    return 2;
  }
  quorvil::RaiseDescriptorLimit();
  std::signal(SIGPIPE, SIG_IGN);
  int clients = 513, runs = 3;
  bool irc = true;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (argument == "--no-irc") irc = false;
    else clients = std::atoi(argv[i]);
  }
  WriteLine(Format("chat storm: %d clients, each says one line while all listen; %d runs", clients, runs));
  bool ok = true;
  std::vector<double> lobbyMs, ircMs;
  for (int run = 1; run <= runs; ++run) {
    {
      ServerProcess server;
      // A client may say 5 lines in 10 s; one each stays well inside it.
      if (!server.Start(argv[1])) {
        WriteLine("the lobby server did not start");
        return 1;
      }
      const StormResult result = RunStorm(Protocol::Lobby, server.Port(), clients);
      Print("lobby", run, result);
      ok = ok && result.Completed;
      if (result.Completed) lobbyMs.push_back(result.StormMs);
      server.Stop();
    }
    if (!irc) continue;
    IrcServer ngircd;
    const uint16_t port = FreePort();
    if (!ngircd.Start(port)) {
      WriteLine("ngircd did not start (is it installed?)");
      irc = false;
      continue;
    }
    // ngircd takes connections once it listens; wait for that, by the clock, within a limit.
    StormResult result;
    for (int attempt = 0; attempt < 50 && !result.Completed; ++attempt) {
      if (int probe = ::socket(AF_INET, SOCK_STREAM, 0); probe >= 0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool listening = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        if (listening) {
          result = RunStorm(Protocol::Irc, port, clients);
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Print("ngircd", run, result);
    if (result.Completed) ircMs.push_back(result.StormMs);
  }
  const auto median = [](std::vector<double> values) { return SpreadOf(std::move(values)).P50; };
  if (!lobbyMs.empty()) WriteLine(Format("lobby  median storm %.1f ms over %zu runs", median(lobbyMs), lobbyMs.size()));
  if (!ircMs.empty()) WriteLine(Format("ngircd median storm %.1f ms over %zu runs", median(ircMs), ircMs.size()));
  if (!lobbyMs.empty() && !ircMs.empty()) {
    WriteLine(Format("storm ratio lobby/ngircd (medians): %.3f", median(lobbyMs) / median(ircMs)));
  }
  WriteLine(ok ? "chat storm: passed" : "chat storm: FAILED");
  return ok ? 0 : 1;
}
