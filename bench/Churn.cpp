// Abrupt disconnects during a storm of broadcasts. H held clients rename
// without pause while churning clients connect, register and vanish without
// "DISCONNECT": by reset right after "YOURID ", by reset in the middle of
// their own registration, by a half-close and a later close, or by a close
// with unread lines. A vanished client stays in the registry until the
// keep-alive rule drops it (about 40 s), so the churn is bounded by the
// client limit, not by the generator. Afterwards the registry's count must
// equal the open connections, every churning client the held ones heard of
// must have been removed, and the server's threads (once the idle ones have
// ended) and descriptors must be back at their baseline.
//
//   QuorvilChurn SERVER_BINARY [DISCONNECTS] [--held H] [--timeout SECONDS]
//
// Exit code 0 when all of that held.

#include "bench/LoadLoop.h"
#include "bench/LobbyView.h"
#include "bench/Percentiles.h"
#include "bench/ProcessStats.h"
#include "bench/ServerProcess.h"
#include "common/ThreadPool.h"
#include "common/Log.h"
#include "common/Socket.h"

#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <unordered_map>

namespace quorvil::bench {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// How a churning client goes.
enum class Exit { ResetAtOnce, ResetWhileRegistering, HalfCloseThenClose, CloseUnread };
constexpr int kExitKinds = 4;
const char* ExitName(int kind) {
  static const char* names[] = {"reset at once", "reset while registering", "half-close, then close", "close unread"};
  return names[kind];
}

constexpr int kConcurrentChurners = 40;
constexpr auto kRenameEvery = milliseconds(50);
constexpr auto kRefusedPause = milliseconds(100);
constexpr auto kHalfCloseFor = milliseconds(200);
// The keep-alive rule drops a silent client after two 20 s waits; a
// sanitizer build may take longer to get there.
constexpr auto kZombieLimit = seconds(120);

enum class Role { Held, Churner, Probe };

struct ClientState {
  Role Kind = Role::Held;
  int32_t Id = 0;
  bool Ready = false;
  bool Registered = false;  // churner: got "YOURID "
  Exit How = Exit::ResetAtOnce;
  int LinesSinceRegistered = 0;
  std::set<int32_t> Live;  // held: ADDUSER minus REMOVEUSER
  int ProbeCount = -1;     // probe: CLIENTINFO lines of its GET CLIENTINFO ALL
  bool ProbeCounting = false;
};

class ChurnSink : public LineSink {
public:
  LoadLoop* Loop = nullptr;
  std::unordered_map<int, ClientState> States;  // by connection index
  int Disconnects = 0;
  int ByKind[kExitKinds] = {};
  int Refused = 0;
  int AliveChurners = 0;
  int HeldLost = 0;
  Clock::time_point RefusedAt;
  std::deque<std::pair<Clock::time_point, int>> DelayedCloses;

  void Vanish(LoadConnection& connection, ClientState& state, CloseMode mode) {
    Loop->Close(connection, mode);
    --AliveChurners;
    if (state.Registered) {
      ++Disconnects;
      ++ByKind[static_cast<int>(state.How)];
    }
  }

  void OnLine(LoadConnection& connection, std::string_view line) override {
    ClientState& state = States[connection.Index];
    if (line == "PING") Loop->Send(connection, "PONG");
    switch (state.Kind) {
      case Role::Held:
        if (line == "READY") state.Ready = true;
        if (int32_t id = NumberAfter(line, "YOURID "); id > 0) state.Id = id;
        if (int32_t id = NumberAfter(line, "ADDUSER "); id > 0) state.Live.insert(id);
        if (int32_t id = NumberAfter(line, "REMOVEUSER "); id > 0) state.Live.erase(id);
        break;
      case Role::Probe:
        if (line == "READY") {
          state.ProbeCounting = true;
          state.ProbeCount = 0;
          Loop->Send(connection, "GET CLIENTINFO ALL");
          Loop->Send(connection, "PING");
        } else if (state.ProbeCounting && line.substr(0, 11) == "CLIENTINFO ") {
          ++state.ProbeCount;
        } else if (state.ProbeCounting && line == "PONG") {
          state.ProbeCounting = false;
          Loop->Send(connection, "DISCONNECT");
        }
        break;
      case Role::Churner:
        OnChurnerLine(connection, state, line);
        break;
    }
  }

  void OnChurnerLine(LoadConnection& connection, ClientState& state, std::string_view line) {
    if (line == "ERROR 001 Too many clients!") {
      ++Refused;
      RefusedAt = Clock::now();
      Loop->Close(connection, CloseMode::Normal);
      --AliveChurners;
      return;
    }
    if (!state.Registered) {
      if (NumberAfter(line, "YOURID ") <= 0) return;
      state.Registered = true;
      switch (state.How) {
        case Exit::ResetAtOnce:
          Vanish(connection, state, CloseMode::Reset);
          return;
        case Exit::ResetWhileRegistering:
          Loop->Send(connection, "SET NAME \"c" + std::to_string(connection.Index) + "\"");
          Loop->Send(connection, "GET CLIENTINFO ALL");
          return;
        case Exit::HalfCloseThenClose:
          Loop->Send(connection, "SET TYPE 1");
          Loop->Flush();
          Loop->Close(connection, CloseMode::HalfClose);
          DelayedCloses.push_back({Clock::now() + kHalfCloseFor, connection.Index});
          return;
        case Exit::CloseUnread:
          Loop->Send(connection, "SET TYPE 1");
          Loop->Send(connection, "GET CLIENTINFO ALL");
          Loop->Flush();
          Vanish(connection, state, CloseMode::Normal);
          return;
      }
    }
    if (state.How == Exit::ResetWhileRegistering && ++state.LinesSinceRegistered == 5) {
      Vanish(connection, state, CloseMode::Reset);
    }
  }

  void OnClosed(LoadConnection& connection) override {
    ClientState& state = States[connection.Index];
    if (state.Kind == Role::Held) ++HeldLost;
    if (state.Kind == Role::Churner) {
      --AliveChurners;
      if (state.Registered) {
        ++Disconnects;
        ++ByKind[static_cast<int>(state.How)];
      }
      Loop->Close(connection, CloseMode::Normal);
    }
  }
};

// Registry count as a fresh client sees it in answer to GET CLIENTINFO ALL
// (itself included), or -1 when the probe got no answer.
int ProbeRegistry(LoadLoop& loop, ChurnSink& sink, uint16_t port) {
  LoadConnection* probe = loop.Connect(port);
  if (!probe) return -1;
  ClientState& state = sink.States[probe->Index];
  state.Kind = Role::Probe;
  loop.RunUntil([&] { return probe->Closed; }, Clock::now() + seconds(10));
  if (!probe->Closed) loop.Close(*probe, CloseMode::Normal);
  return state.ProbeCount;
}

}  // namespace
}  // namespace quorvil::bench

int main(int argc, char** argv) {
  using namespace quorvil::bench;
  using quorvil::WriteLine;
  if (argc < 2) {
    WriteLine("usage: QuorvilChurn SERVER_BINARY [DISCONNECTS] [--held H] [--timeout SECONDS]");
    return 2;
  }
  quorvil::RaiseDescriptorLimit();
  int target = 10000, held = 20;
  seconds timeout(1800);
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--held" && i + 1 < argc) {
      held = std::atoi(argv[++i]);
    } else if (argument == "--timeout" && i + 1 < argc) {
      timeout = seconds(std::atoi(argv[++i]));
    } else {
      target = std::atoi(argv[i]);
    }
  }

  ServerProcess server;
  if (!server.Start(argv[1])) {
    WriteLine("server did not start");
    return 1;
  }
  ChurnSink sink;
  LoadLoop loop(sink);
  sink.Loop = &loop;
  std::vector<LoadConnection*> heldClients;
  for (int k = 0; k < held; ++k) {
    LoadConnection* connection = loop.Connect(server.Port());
    sink.States[connection->Index].Kind = Role::Held;
    loop.Send(*connection, "SET NAME \"h" + std::to_string(k) + "\"");
    heldClients.push_back(connection);
  }
  auto allReady = [&] {
    for (auto* connection : heldClients) {
      if (!sink.States[connection->Index].Ready) return false;
    }
    return true;
  };
  loop.RunUntil(allReady, Clock::now() + seconds(20));
  loop.RunUntilQuiet(milliseconds(300), Clock::now() + seconds(5));
  ProcessStats baseline = ReadProcessStats(server.Pid());
  WriteLine(Format("baseline with %d held clients: %d threads, %d descriptors", held, baseline.Threads,
                   baseline.Descriptors));

  // The churn.
  auto start = Clock::now();
  auto deadline = start + timeout;
  auto lastRename = start;
  auto lastReport = start;
  uint64_t renames = 0;
  int started = 0;
  loop.RunUntil(
      [&] {
        auto now = Clock::now();
        if (now - lastRename >= kRenameEvery) {
          for (auto* connection : heldClients) {
            loop.Send(*connection, "SET NAME \"h" + std::to_string(connection->Index) + "_" + std::to_string(renames % 2) + "\"");
          }
          ++renames;
          lastRename = now;
        }
        while (!sink.DelayedCloses.empty() && sink.DelayedCloses.front().first <= now) {
          LoadConnection& connection = *loop.Connections()[sink.DelayedCloses.front().second];
          sink.DelayedCloses.pop_front();
          if (!connection.Closed) sink.Vanish(connection, sink.States[connection.Index], CloseMode::Normal);
        }
        bool pausing = now - sink.RefusedAt < kRefusedPause;
        while (!pausing && sink.AliveChurners < kConcurrentChurners && sink.Disconnects + sink.AliveChurners < target) {
          LoadConnection* connection = loop.Connect(server.Port());
          if (!connection) break;
          ClientState& state = sink.States[connection->Index];
          state.Kind = Role::Churner;
          state.How = static_cast<Exit>(started++ % kExitKinds);
          ++sink.AliveChurners;
        }
        if (now - lastReport >= seconds(30)) {
          WriteLine(Format("  %.0f s: %d disconnects, %d refused while full",
                           std::chrono::duration<double>(now - start).count(), sink.Disconnects, sink.Refused));
          lastReport = now;
        }
        return sink.Disconnects >= target && sink.AliveChurners == 0;
      },
      deadline);
  double churnSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  WriteLine(Format("churn: %d abrupt disconnects of registered clients in %.1f s (%d refused while the registry was full)",
                   sink.Disconnects, churnSeconds, sink.Refused));
  for (int kind = 0; kind < kExitKinds; ++kind) WriteLine(Format("  %-24s %d", ExitName(kind), sink.ByKind[kind]));

  // The vanished clients go by the keep-alive rule; then the registry must
  // hold the held clients and the probe, and nothing else.
  auto settled = Clock::now() + kZombieLimit;
  int registry = -1;
  do {
    loop.RunUntil([] { return false; }, Clock::now() + seconds(2));
    registry = ProbeRegistry(loop, sink, server.Port());
  } while (registry != held + 1 && Clock::now() < settled);
  size_t open = 0;
  for (auto* connection : heldClients) open += !connection->Closed;
  WriteLine(Format("afterwards: registry holds %d clients, %zu held connections + 1 probe are open", registry, open));

  // A thread whose client has gone waits for the next one, and ends after
  // the pool's idle limit without one.
  ProcessStats after;
  auto back = Clock::now() + quorvil::ThreadPool::kDefaultIdleLimit + seconds(10);
  do {
    loop.RunUntilQuiet(milliseconds(200), Clock::now() + seconds(2));
    after = ReadProcessStats(server.Pid());
  } while ((after.Threads != baseline.Threads || after.Descriptors != baseline.Descriptors) && Clock::now() < back);
  WriteLine(Format("server: %d threads (baseline %d), %d descriptors (baseline %d), resident %llu KiB, peak %llu KiB",
                   after.Threads, baseline.Threads, after.Descriptors, baseline.Descriptors,
                   (unsigned long long)after.ResidentKiB, (unsigned long long)after.PeakKiB));

  int phantoms = 0;
  std::set<int32_t> heldIds;
  for (auto* connection : heldClients) heldIds.insert(sink.States[connection->Index].Id);
  for (auto* connection : heldClients) {
    for (int32_t id : sink.States[connection->Index].Live) phantoms += !heldIds.count(id);
  }
  WriteLine(Format("held clients: %d lost, %d ids announced to them and never removed", sink.HeldLost, phantoms));

  int exitCode = server.Stop();
  bool ok = sink.Disconnects >= target && registry == static_cast<int>(open) + 1 && open == heldClients.size() &&
            after.Threads == baseline.Threads && after.Descriptors == baseline.Descriptors && phantoms == 0 &&
            sink.HeldLost == 0 && exitCode == 0;
  if (exitCode != 0) WriteLine(Format("server exit code %d", exitCode));
  if (!ok) WriteLine(server.Output().substr(0, 2000));
  WriteLine(ok ? "churn: passed" : "churn: FAILED");
  return ok ? 0 : 1;
}
