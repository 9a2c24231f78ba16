// Clients that never read, among clients that keep joining and renaming.
// Runs the same load twice, without and with the slow clients: A active
// clients each rename every R ms (100 by default), and a new client joins (registers in
// full) every half second and leaves five seconds later. Every CLIENTINFO
// that carries a rename is timed from its sender's SET NAME to its arrival at
// each other client. The slow clients read their "YOURID " and then stop
// reading, with a small receive buffer; they send "PONG" every few seconds,
// so that only the bound on their outgoing lines can drop them, never the
// keep-alive rule. Names may be padded with P
// characters so that a short run moves enough bytes to fill their sockets. The others' p99 must stay within 1 s
// of the run without slow clients, and every slow client must be dropped with
// "REMOVEUSER " to the others.
//
//   QuorvilSlowConsumers SERVER_BINARY [--seconds S] [--active A] [--slow N] [--rename-ms R]
//                        [--name-padding P]
//
// Exit code 0 when both held.

#include "bench/LoadLoop.h"
#include "bench/LobbyView.h"
#include "bench/Percentiles.h"
#include "bench/ProcessStats.h"
#include "bench/ServerProcess.h"
#include "common/Log.h"
#include "common/Socket.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unordered_map>

namespace quorvil::bench {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kJoinEvery = milliseconds(500);
constexpr auto kJoinerStays = seconds(5);
constexpr int kSlowReceiveBuffer = 4096;
constexpr auto kSlowKeepAlive = seconds(5);

enum class Role { Active, Joiner, Slow };

struct Client {
  Role Kind = Role::Active;
  int32_t Id = 0;
  bool Ready = false;
  Clock::time_point LeaveAt;
};

class SlowSink : public LineSink {
public:
  LoadLoop* Loop = nullptr;
  std::unordered_map<int, Client> Clients;
  // Send time of each rename, by the name it carries.
  std::unordered_map<std::string, Clock::time_point> Sent;
  std::vector<double> LatenciesMs;
  std::set<int32_t> SlowIds;
  std::map<int32_t, int> RemovalsSeen;  // slow id -> how many active clients heard REMOVEUSER
  std::map<int32_t, Clock::time_point> FirstRemoval;
  int ActiveLost = 0;

  void OnLine(LoadConnection& connection, std::string_view line) override {
    Client& client = Clients[connection.Index];
    if (line == "PING") Loop->Send(connection, "PONG");
    if (int32_t id = NumberAfter(line, "YOURID "); id > 0) {
      client.Id = id;
      if (client.Kind == Role::Slow) {
        SlowIds.insert(id);
        Loop->SetReading(connection, false);  // from here on it never reads
        return;
      }
    }
    if (line == "READY") client.Ready = true;
    if (client.Kind != Role::Active) return;
    if (int32_t id = NumberAfter(line, "REMOVEUSER "); id > 0 && SlowIds.count(id)) {
      if (++RemovalsSeen[id] == 1) FirstRemoval[id] = Clock::now();
    }
    ClientInfoView info;
    if (ReadClientInfo(line, info) && info.Name.size() > 1 && info.Name[0] == 'a' && info.Id != client.Id) {
      auto sent = Sent.find(std::string(info.Name));
      if (sent != Sent.end()) {
        LatenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent->second).count());
      }
    }
  }
  void OnClosed(LoadConnection& connection) override {
    if (Clients[connection.Index].Kind == Role::Active) ++ActiveLost;
  }
};

struct RunResult {
  Spread Latency;
  size_t Samples = 0;
  int SlowDropped = 0;  // slow clients every active client heard removed
  double LastDropSeconds = 0;  // from the start of the load
  int ActiveLost = 0;
  ProcessStats Server;
};

RunResult RunLoad(const std::string& binary, int active, int slow, seconds duration, milliseconds renameEvery,
                  const std::string& padding) {
  RunResult result;
  ServerProcess server;
  if (!server.Start(binary)) return result;
  SlowSink sink;
  LoadLoop loop(sink);
  sink.Loop = &loop;
  std::vector<LoadConnection*> actives;
  for (int k = 0; k < active; ++k) {
    LoadConnection* connection = loop.Connect(server.Port());
    sink.Clients[connection->Index].Kind = Role::Active;
    loop.Send(*connection, "SET NAME \"a" + std::to_string(connection->Index) + "_0\"");
    loop.Send(*connection, "SET TYPE 1");
    actives.push_back(connection);
  }
  loop.RunUntil(
      [&] {
        for (auto* connection : actives) {
          if (!sink.Clients[connection->Index].Ready) return false;
        }
        return true;
      },
      Clock::now() + seconds(20));
  loop.RunUntilQuiet(milliseconds(300), Clock::now() + seconds(5));
  sink.LatenciesMs.clear();
  for (int k = 0; k < slow; ++k) {
    LoadConnection* connection = loop.Connect(server.Port(), kSlowReceiveBuffer);
    if (!connection) break;
    sink.Clients[connection->Index].Kind = Role::Slow;
  }

  auto start = Clock::now();
  auto end = start + duration;
  auto lastJoin = start;
  std::vector<Clock::time_point> nextRename(actives.size());
  for (size_t i = 0; i < actives.size(); ++i) nextRename[i] = start + renameEvery * static_cast<int>(i) / static_cast<int>(actives.size());
  std::vector<int> round(actives.size(), 0);
  std::deque<LoadConnection*> joiners;
  std::vector<LoadConnection*> slowClients;
  for (auto& [index, client] : sink.Clients) {
    if (client.Kind == Role::Slow) slowClients.push_back(loop.Connections()[index].get());
  }
  auto lastKeepAlive = start;
  int joined = 0;
  loop.RunUntil(
      [&] {
        auto now = Clock::now();
        for (size_t i = 0; i < actives.size(); ++i) {
          if (now < nextRename[i]) continue;
          std::string name = "a" + std::to_string(actives[i]->Index) + "_" + std::to_string(++round[i]) + padding;
          sink.Sent[name] = now;
          loop.Send(*actives[i], "SET NAME \"" + name + "\"");
          nextRename[i] += renameEvery;
        }
        if (now - lastKeepAlive >= kSlowKeepAlive) {
          for (auto* connection : slowClients) loop.Send(*connection, "PONG");
          lastKeepAlive = now;
        }
        if (now - lastJoin >= kJoinEvery) {
          lastJoin = now;
          if (LoadConnection* joiner = loop.Connect(server.Port())) {
            Client& client = sink.Clients[joiner->Index];
            client.Kind = Role::Joiner;
            client.LeaveAt = now + kJoinerStays;
            std::string k = std::to_string(joined++);
            loop.Send(*joiner, "SET NAME \"j" + k + "\"");
            loop.Send(*joiner, "SET TYPE 1");
            loop.Send(*joiner, "SET DIRECTADDR 16777343 " + std::to_string(1 + joined));
            loop.Send(*joiner, "GET CLIENTINFO ALL");
            joiners.push_back(joiner);
          }
        }
        while (!joiners.empty() && sink.Clients[joiners.front()->Index].LeaveAt <= now) {
          loop.Send(*joiners.front(), "DISCONNECT");
          joiners.pop_front();
        }
        return false;
      },
      end);
  loop.RunUntilQuiet(milliseconds(500), Clock::now() + seconds(10));

  result.Latency = SpreadOf(sink.LatenciesMs);
  result.Samples = sink.LatenciesMs.size();
  for (int32_t id : sink.SlowIds) {
    result.SlowDropped += sink.RemovalsSeen[id] == active;
    if (sink.FirstRemoval.count(id)) {
      result.LastDropSeconds = std::max(result.LastDropSeconds,
                                        std::chrono::duration<double>(sink.FirstRemoval[id] - start).count());
    }
  }
  result.ActiveLost = sink.ActiveLost;
  result.Server = ReadProcessStats(server.Pid());
  server.Stop();
  return result;
}

void Print(const char* title, const RunResult& run) {
  WriteLine(Format("%-18s rename latency p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms over %zu arrivals; "
                   "%d active lost; server peak %llu KiB",
                   title, run.Latency.P50, run.Latency.P90, run.Latency.P99, run.Latency.Max, run.Samples,
                   run.ActiveLost, (unsigned long long)run.Server.PeakKiB));
}

}  // namespace
}  // namespace quorvil::bench

int main(int argc, char** argv) {
  using namespace quorvil::bench;
  using quorvil::WriteLine;
  if (argc < 2) {
    WriteLine("usage: QuorvilSlowConsumers SERVER_BINARY [--seconds S] [--active A] [--slow N] [--rename-ms R] "
              "[--name-padding P]");
    return 2;
  }
  quorvil::RaiseDescriptorLimit();
  int active = 100, slow = 10;
  seconds duration(300);
  milliseconds renameEvery(100);
  std::string padding;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    int value = std::atoi(argv[i + 1]);
    if (option == "--seconds") duration = seconds(value);
    if (option == "--active") active = value;
    if (option == "--slow") slow = value;
    if (option == "--rename-ms") renameEvery = milliseconds(value);
    if (option == "--name-padding") padding = "_" + std::string(static_cast<size_t>(std::clamp(value, 0, 200)), 'p');
  }
  RunResult without = RunLoad(argv[1], active, 0, duration, renameEvery, padding);
  Print("without slow ones:", without);
  RunResult with = RunLoad(argv[1], active, slow, duration, renameEvery, padding);
  Print(Format("with %d slow ones:", slow).c_str(), with);
  WriteLine(Format("slow clients dropped with REMOVEUSER to every active client: %d of %d (the last %.1f s into the load)",
                   with.SlowDropped, slow, with.LastDropSeconds));
  double difference = with.Latency.P99 - without.Latency.P99;
  WriteLine(Format("p99 difference: %+.1f ms (limit +1000 ms)", difference));
  bool ok = without.Samples > 0 && with.Samples > 0 && difference <= 1000.0 && with.SlowDropped == slow &&
            with.ActiveLost == 0 && without.ActiveLost == 0;
  WriteLine(ok ? "slow consumers: passed" : "slow consumers: FAILED");
  return ok ? 0 : 1;
}
