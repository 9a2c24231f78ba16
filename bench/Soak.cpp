// The long hold: N clients (513 by default) stay connected for the run, each
// changing its name or its type every P seconds (10 by default), staggered.
// Every client must receive every change of every client, itself included,
// exactly once and in the order it was made; none may be dropped; and the
// server's resident memory after the warm-up may grow by less than 5%.
//
//   QuorvilSoak SERVER_BINARY [--clients N] [--seconds S] [--warmup W] [--period P]
//
// Exit code 0 when all of that held.

#include "bench/LoadLoop.h"
#include "bench/LobbyView.h"
#include "bench/Percentiles.h"
#include "bench/ProcessStats.h"
#include "bench/ServerProcess.h"
#include "common/Log.h"
#include "common/Socket.h"

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvil::bench {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr double kGrowthLimit = 0.05;
constexpr auto kSampleEvery = seconds(5);

struct State {
  std::string Name;
  int32_t Type = 0;
  bool operator==(const State&) const = default;
};

// Change i of client k: even changes rename, odd ones retype, so that every
// state a client passes through is different from the one before it.
State NextState(int k, int change, const State& current) {
  if (change % 2 == 0) return {"k" + std::to_string(k) + "_" + std::to_string(change), current.Type};
  return {current.Name, 2 + (change / 2) % 250};
}

class SoakSink : public LineSink {
public:
  explicit SoakSink(int clients)
      : Made(clients), expected_(static_cast<size_t>(clients) * clients, 0), ids_(clients, 0) {}

  LoadLoop* Loop = nullptr;
  bool Soaking = false;
  std::vector<std::vector<State>> Made;  // every client's changes, in the order made
  int Ready = 0, Registered = 0;
  uint64_t Received = 0, Wrong = 0, Removals = 0, Closed = 0, Errors = 0;

  void OnLine(LoadConnection& connection, std::string_view line) override {
    const int receiver = connection.Index;
    if (line == "PING") {
      Loop->Send(connection, "PONG");
      return;
    }
    if (int32_t id = NumberAfter(line, "YOURID "); id > 0) {
      ids_[receiver] = id;
      byId_[id] = receiver;
      return;
    }
    if (line == "READY") {
      ++Ready;
      return;
    }
    if (line.substr(0, 11) == "REMOVEUSER ") ++Removals;
    if (line.substr(0, 6) == "ERROR ") ++Errors;
    ClientInfoView info;
    if (!ReadClientInfo(line, info)) return;
    auto sender = byId_.find(info.Id);
    if (!Soaking) {
      // Registration: the client's own final state counts it in.
      if (sender != byId_.end() && sender->second == receiver && info.Name == "k" + std::to_string(receiver) &&
          info.Type == 1 && ++registeredSeen_[receiver] == 1) {
        ++Registered;
      }
      return;
    }
    if (sender == byId_.end()) {
      ++Wrong;
      return;
    }
    int k = sender->second;
    uint32_t& next = expected_[static_cast<size_t>(receiver) * Made.size() + k];
    if (next < Made[k].size() && Made[k][next] == State{std::string(info.Name), info.Type}) {
      ++next;
      ++Received;
    } else {
      ++Wrong;  // a duplicate, a line out of order, or one that nobody made
    }
  }
  void OnClosed(LoadConnection&) override { ++Closed; }

  // Changes that some client has not received (yet).
  uint64_t Missing() const {
    uint64_t missing = 0;
    for (size_t receiver = 0; receiver < Made.size(); ++receiver) {
      for (size_t k = 0; k < Made.size(); ++k) missing += Made[k].size() - expected_[receiver * Made.size() + k];
    }
    return missing;
  }

private:
  std::vector<uint32_t> expected_;  // [receiver * clients + sender]: changes received in order
  std::vector<int32_t> ids_;
  std::unordered_map<int32_t, int> byId_;
  std::unordered_map<int, int> registeredSeen_;
};

}  // namespace
}  // namespace quorvil::bench

int main(int argc, char** argv) {
  using namespace quorvil::bench;
  using quorvil::WriteLine;
  if (argc < 2) {
    WriteLine("usage: QuorvilSoak SERVER_BINARY [--clients N] [--seconds S] [--warmup W] [--period P]");
    return 2;
  }
  quorvil::RaiseDescriptorLimit();
  int clients = 513;
  seconds duration(600), warmup(60), period(10);
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    int value = std::atoi(argv[i + 1]);
    if (option == "--clients") clients = value;
    if (option == "--seconds") duration = seconds(value);
    if (option == "--warmup") warmup = seconds(value);
    if (option == "--period") period = seconds(value);
  }

  ServerProcess server;
  if (!server.Start(argv[1])) {
    WriteLine("server did not start");
    return 1;
  }
  SoakSink sink(clients);
  LoadLoop loop(sink);
  sink.Loop = &loop;
  std::vector<State> current(clients);
  for (int k = 0; k < clients; ++k) {
    LoadConnection* connection = loop.Connect(server.Port());
    if (!connection) break;
    current[k] = {"k" + std::to_string(k), 1};
    loop.Send(*connection, "SET NAME \"k" + std::to_string(k) + "\"");
    loop.Send(*connection, "SET TYPE 1");
    loop.Send(*connection, "SET DIRECTADDR 16777343 " + std::to_string(k + 1));
    loop.Send(*connection, "GET CLIENTINFO ALL");
  }
  bool registered = loop.RunUntil([&] { return sink.Registered == clients; }, Clock::now() + seconds(60));
  loop.RunUntilQuiet(milliseconds(500), Clock::now() + seconds(10));
  WriteLine(Format("%d of %d clients registered", sink.Registered, clients));

  sink.Soaking = true;
  auto start = Clock::now();
  std::vector<Clock::time_point> nextChange(clients);
  std::vector<int> changes(clients, 0);
  for (int k = 0; k < clients; ++k) nextChange[k] = start + period * k / clients;
  auto nextSample = start;
  uint64_t warmKiB = 0, maxKiB = 0, lastKiB = 0;
  std::string curve;  // resident memory once a period, to tell a plateau from a leak
  auto nextCurvePoint = start;
  loop.RunUntil(
      [&] {
        auto now = Clock::now();
        for (int k = 0; k < clients; ++k) {
          if (now < nextChange[k]) continue;
          State next = NextState(k, changes[k]++, current[k]);
          auto& connection = *loop.Connections()[k];
          if (next.Name != current[k].Name) {
            loop.Send(connection, "SET NAME \"" + next.Name + "\"");
          } else {
            loop.Send(connection, "SET TYPE " + std::to_string(next.Type));
          }
          sink.Made[k].push_back(next);
          current[k] = next;
          nextChange[k] += period;
        }
        if (now >= nextSample) {
          lastKiB = ReadProcessStats(server.Pid()).ResidentKiB;
          if (now - start >= warmup) {
            if (warmKiB == 0) warmKiB = lastKiB;
            maxKiB = std::max(maxKiB, lastKiB);
          }
          nextSample += kSampleEvery;
        }
        if (now >= nextCurvePoint) {
          curve += " " + std::to_string(lastKiB);
          nextCurvePoint += std::max(duration / 10, seconds(1));
        }
        return false;
      },
      start + duration);
  loop.RunUntilQuiet(milliseconds(1000), Clock::now() + seconds(20));
  ProcessStats end = ReadProcessStats(server.Pid());
  lastKiB = end.ResidentKiB;
  maxKiB = std::max(maxKiB, lastKiB);
  if (warmKiB == 0) warmKiB = lastKiB;

  uint64_t made = 0;
  for (const auto& list : sink.Made) made += list.size();
  double growth = (static_cast<double>(maxKiB) - static_cast<double>(warmKiB)) / static_cast<double>(warmKiB);
  WriteLine(Format("soak: %d clients for %.0f s, %llu changes made, %llu lines expected, %llu received in order",
                   clients, std::chrono::duration<double>(duration).count(), (unsigned long long)made,
                   (unsigned long long)(made * clients), (unsigned long long)sink.Received));
  WriteLine(Format("  %llu missing, %llu duplicate or out of order, %llu clients dropped, %llu REMOVEUSER, %llu error lines",
                   (unsigned long long)sink.Missing(), (unsigned long long)sink.Wrong, (unsigned long long)sink.Closed,
                   (unsigned long long)sink.Removals, (unsigned long long)sink.Errors));
  WriteLine(Format("  server resident memory: %llu KiB after the %.0f s warm-up, at most %llu KiB later, %llu KiB at the "
                   "end: growth %.2f%% (limit 5%%); peak %llu KiB, %d threads",
                   (unsigned long long)warmKiB, std::chrono::duration<double>(warmup).count(), (unsigned long long)maxKiB,
                   (unsigned long long)lastKiB, growth * 100, (unsigned long long)end.PeakKiB, end.Threads));
  WriteLine("  resident KiB at each tenth of the run:" + curve + " " + std::to_string(lastKiB));
  int exitCode = server.Stop();
  bool ok = registered && sink.Missing() == 0 && sink.Wrong == 0 && sink.Closed == 0 && sink.Removals == 0 &&
            sink.Errors == 0 && growth < kGrowthLimit && exitCode == 0;
  WriteLine(ok ? "soak: passed" : "soak: FAILED");
  return ok ? 0 : 1;
}
