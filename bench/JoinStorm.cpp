// The join storm: N clients connect to a real QuorvilServer at once and
// register (SET NAME, SET TYPE 1, SET DIRECTADDR, GET CLIENTINFO ALL) until
// every one has seen every other under its final name; then each renames
// once; then all leave. Prints per phase the wall time, the spread of the
// per-client times, the lines and bytes moved, the server's CPU time and the
// machine's TLB shootdown interrupts (memory unmapped while threads run), and
// per run the server's peak memory and the kernel's listen-queue counters.
//
//   QuorvilJoinStorm SERVER_BINARY [N ...] [--timeout SECONDS] [--max-kib-per-client K]
//
// Exit code 0 when every run converged (and, with K, every run of 400
// clients or more kept the server's peak memory below K KiB per client).

#include "bench/LoadLoop.h"
#include "bench/LobbyView.h"
#include "bench/Percentiles.h"
#include "bench/ProcessStats.h"
#include "bench/ServerProcess.h"
#include "common/Log.h"
#include "common/Socket.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace quorvil::bench {
namespace {

// The address bytes 127, 0, 0, 1 read lowest first: 127 + 1 * 16777216 = 16777343.
constexpr int32_t kDirectIp = 16777343;  // 127.0.0.1 in the wire form
constexpr auto kQuiet = std::chrono::milliseconds(200);
constexpr auto kQuietLimit = std::chrono::seconds(5);

// The values 0, 1 and 2 index RunFigures::Phases in PrintRun, so their order must match the slots
// that RunStorm fills.
enum class Phase { Join, Rename, Leave };
const char* PhaseName(Phase phase) { return phase == Phase::Join ? "join" : phase == Phase::Rename ? "rename" : "leave"; }

// Client 0 announces port 1, client 49 port 50. OnLine checks against the same function, so the
// port a client sends and the port expected of it cannot drift apart.
int32_t DirectPortOf(int k) { return k + 1; }

// Follows what every client has seen of every other.
class StormSink : public LineSink {
public:
  // The cast comes first so that the product is computed in size_t, not int. seenCount_ gets its
  // size only in BeginPhase, which must therefore run before the first line arrives.
  explicit StormSink(int clients) : clients_(clients), seen_(static_cast<size_t>(clients) * clients), doneAt_(clients) {}

  // Forgets the progress of the phase before. The counts of closes and error lines are left alone
  // on purpose: they add up over the run, and RunStorm judges them once at the end.
  void BeginPhase(Phase phase, Clock::time_point start) {
    phase_ = phase;
    start_ = start;
    std::fill(seen_.begin(), seen_.end(), 0);
    std::fill(doneAt_.begin(), doneAt_.end(), -1.0);
    seenCount_.assign(static_cast<size_t>(clients_), 0);
    doneClients_ = 0;
  }
  bool AllDone() const { return doneClients_ == clients_; }
  int DoneClients() const { return doneClients_; }
  const std::vector<double>& DoneAt() const { return doneAt_; }
  int Failures() const { return unexpectedCloses_ + errorLines_; }
  int UnexpectedCloses() const { return unexpectedCloses_; }
  int ErrorLines() const { return errorLines_; }
  void SetLoop(LoadLoop* loop) { loop_ = loop; }

  // Called by LoadLoop for each complete line. A client info line counts towards the phase only if
  // it shows another client in its final state for that phase; the rest are dropped, so partial or
  // repeated updates do no harm.
  void OnLine(LoadConnection& connection, std::string_view line) override {
    ClientInfoView info;
    if (ReadClientInfo(line, info)) {
      if (phase_ == Phase::Leave) return;
      // Joined clients are called b0, b1 and so on, renamed ones r0, r1. Asking for the letter of
      // the current phase keeps a late line with the old name from counting as a rename.
      int other = NameNumber(info.Name, phase_ == Phase::Join ? 'b' : 'r');
      if (other < 0 || other >= clients_ || other == connection.Index) return;
      // A client sets its name, type and address one after the other, so others may see it half
      // registered. Client 7 counts only once it shows as b7 with type 1 and port 8.
      if (phase_ == Phase::Join && (info.Type != 1 || info.Port != DirectPortOf(other))) return;
      // The row is the client that looks, the column the one it sees: with 50 clients, client 2
      // seeing client 5 is entry 2 * 50 + 5 = 105.
      uint8_t& seen = seen_[static_cast<size_t>(connection.Index) * clients_ + other];
      if (seen) return;
      seen = 1;
      // The target is one less than the number of clients because a client's own entry was skipped
      // above. With 50 clients the 49th new name completes it.
      if (++seenCount_[connection.Index] == clients_ - 1) MarkDone(connection.Index);
    } else if (line == "PING") {
      loop_->Send(connection, "PONG");
    } else if (line.substr(0, 6) == "ERROR ") {
      ++errorLines_;
    }
  }

  void OnClosed(LoadConnection& connection) override {
    // In the last phase the close is the goal, as each client waits for the server to end the
    // connection after DISCONNECT. Before that, a close or a failed connect counts against the
    // run.
    if (phase_ == Phase::Leave) {
      MarkDone(connection.Index);
    } else {
      ++unexpectedCloses_;
    }
  }

private:
  void MarkDone(int client) {
    // Only the first completion counts, so the time stays that of the first and doneClients_ never
    // counts a client twice.
    if (doneAt_[client] >= 0) return;
    doneAt_[client] = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    ++doneClients_;
  }

  const int clients_;
  Phase phase_ = Phase::Join;
  Clock::time_point start_;
  std::vector<uint8_t> seen_;  // [client * clients + other]
  std::vector<int> seenCount_;
  std::vector<double> doneAt_;  // ms from the phase's start; -1 while not done
  int doneClients_ = 0;
  int unexpectedCloses_ = 0;
  int errorLines_ = 0;
  LoadLoop* loop_ = nullptr;
};

struct PhaseFigures {
  bool Converged = false;
  double WallMs = 0;
  Spread Clients;
  uint64_t LinesIn = 0, BytesIn = 0, LinesOut = 0, BytesOut = 0;
  double ServerCpu = 0, BenchCpu = 0;
  uint64_t TlbShootdowns = 0;  // the whole machine's
};

struct RunFigures {
  int Clients = 0;
  PhaseFigures Phases[3];
  // Threads and descriptors are from that moment; PeakKiB is replaced by a later reading at the
  // end of the run.
  ProcessStats Peak;  // after the join, all connected
  ListenCounters Listen;
  bool Ok = false;
};

// Runs one phase: start() sends what opens it; the phase ends when every
// client is done, then the loop waits until the server has fallen quiet.
PhaseFigures RunPhase(Phase phase, LoadLoop& loop, StormSink& sink, pid_t server, std::chrono::seconds timeout,
                      const std::function<void()>& start) {
  PhaseFigures figures;
  // The counters of the loop and the CPU times keep growing across phases, so a phase's share is
  // the difference between a reading here and one at its end.
  uint64_t linesIn = loop.LinesIn, bytesIn = loop.BytesIn, linesOut = loop.LinesOut, bytesOut = loop.BytesOut;
  double serverCpu = ReadProcessStats(server).CpuSeconds, benchCpu = OwnCpuSeconds();
  uint64_t shootdowns = ReadTlbShootdowns();
  auto begin = Clock::now();
  // The sink must be reset before start() and the loop run, or lines of this phase would be judged
  // by the rules of the last one.
  sink.BeginPhase(phase, begin);
  start();
  figures.Converged = loop.RunUntil([&] { return sink.AllDone(); }, begin + timeout);
  // Taken before the quiet wait, so the wall time leaves that wait out. The traffic and CPU
  // figures below are read after it and include the tail of the phase.
  figures.WallMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  std::vector<double> done;
  for (double at : sink.DoneAt()) {
    // Clients still at -1 are left out, so after a timeout the spread describes only those that
    // finished.
    if (at >= 0) done.push_back(at);
  }
  figures.Clients = SpreadOf(done);
  // Without this wait, lines still on their way would be booked to the next phase. Once all
  // clients have left there is nothing more to wait for.
  if (phase != Phase::Leave) loop.RunUntilQuiet(kQuiet, Clock::now() + kQuietLimit);
  figures.LinesIn = loop.LinesIn - linesIn;
  figures.BytesIn = loop.BytesIn - bytesIn;
  figures.LinesOut = loop.LinesOut - linesOut;
  figures.BytesOut = loop.BytesOut - bytesOut;
  figures.ServerCpu = ReadProcessStats(server).CpuSeconds - serverCpu;
  figures.BenchCpu = OwnCpuSeconds() - benchCpu;
  figures.TlbShootdowns = ReadTlbShootdowns() - shootdowns;
  if (!figures.Converged) {
    WriteLine(Format("  %s did not converge: %d of %zu clients done", PhaseName(phase), sink.DoneClients(),
                     loop.Connections().size()));
  }
  return figures;
}

RunFigures RunStorm(const std::string& binary, int clients, std::chrono::seconds timeout) {
  RunFigures run;
  run.Clients = clients;
  // A server of its own for each run, so peak memory and CPU time do not carry over from a smaller
  // run before it.
  ServerProcess server;
  if (!server.Start(binary)) {
    WriteLine("server did not start: " + binary);
    return run;
  }
  ListenCounters before = ReadListenCounters();
  StormSink sink(clients);
  LoadLoop loop(sink);
  // The loop needs the sink to be built and the sink needs the loop to answer PING, so the second
  // link is set afterwards, before any line can arrive.
  sink.SetLoop(&loop);

  run.Phases[0] = RunPhase(Phase::Join, loop, sink, server.Pid(), timeout, [&] {
    for (int k = 0; k < clients; ++k) {
      LoadConnection* connection = loop.Connect(server.Port());
      if (!connection) continue;
      // The number in the name has to equal the connection's Index, because OnLine uses Index to
      // recognise a client's own entry and to pick its row.
      std::string index = std::to_string(k);
      loop.Send(*connection, "SET NAME \"b" + index + "\"");
      loop.Send(*connection, "SET TYPE 1");
      loop.Send(*connection, "SET DIRECTADDR " + std::to_string(kDirectIp) + " " + std::to_string(DirectPortOf(k)));
      loop.Send(*connection, "GET CLIENTINFO ALL");
    }
  });
  run.Peak = ReadProcessStats(server.Pid());
  run.Listen = ReadListenCounters() - before;
  // Type and address stay as they were, so the new name alone decides this phase.
  run.Phases[1] = RunPhase(Phase::Rename, loop, sink, server.Pid(), timeout, [&] {
    for (auto& connection : loop.Connections()) loop.Send(*connection, "SET NAME \"r" + std::to_string(connection->Index) + "\"");
  });
  run.Phases[2] = RunPhase(Phase::Leave, loop, sink, server.Pid(), timeout, [&] {
    for (auto& connection : loop.Connections()) loop.Send(*connection, "DISCONNECT");
  });
  // Read while the server still runs, as its figures are gone after Stop. This peak also covers
  // the rename and the leave.
  ProcessStats end = ReadProcessStats(server.Pid());
  run.Peak.PeakKiB = end.PeakKiB;
  int exitCode = server.Stop();
  run.Ok = run.Phases[0].Converged && run.Phases[1].Converged && run.Phases[2].Converged &&
           sink.Failures() == 0 && exitCode == 0;
  if (sink.Failures()) {
    WriteLine(Format("  unexpected: %d closes before leaving, %d error lines", sink.UnexpectedCloses(), sink.ErrorLines()));
  }
  if (exitCode != 0) WriteLine(Format("  server exit code %d", exitCode));
  return run;
}

void PrintRun(const RunFigures& run) {
  WriteLine(Format("N = %d", run.Clients));
  WriteLine("  phase    wall_ms   p50_ms   p90_ms   p99_ms   max_ms   lines_in    bytes_in  lines_out  server_cpu_s  bench_cpu_s  tlb_shootdowns");
  for (Phase phase : {Phase::Join, Phase::Rename, Phase::Leave}) {
    const PhaseFigures& f = run.Phases[static_cast<int>(phase)];
    WriteLine(Format("  %-6s %9.1f %8.1f %8.1f %8.1f %8.1f %10llu %11llu %10llu %13.2f %12.2f %15llu%s", PhaseName(phase),
                     f.WallMs, f.Clients.P50, f.Clients.P90, f.Clients.P99, f.Clients.Max, (unsigned long long)f.LinesIn,
                     (unsigned long long)f.BytesIn, (unsigned long long)f.LinesOut, f.ServerCpu, f.BenchCpu,
                     (unsigned long long)f.TlbShootdowns, f.Converged ? "" : "  NOT CONVERGED"));
  }
  WriteLine(Format("  server: peak memory %llu KiB (%.1f KiB per client), %d threads and %d descriptors with all connected",
                   (unsigned long long)run.Peak.PeakKiB, double(run.Peak.PeakKiB) / run.Clients, run.Peak.Threads,
                   run.Peak.Descriptors));
  WriteLine(Format("  kernel: listen overflows %llu, listen drops %llu, SYN cookies sent %llu",
                   (unsigned long long)run.Listen.ListenOverflows, (unsigned long long)run.Listen.ListenDrops,
                   (unsigned long long)run.Listen.SyncookiesSent));
}

}  // namespace
}  // namespace quorvil::bench

int main(int argc, char** argv) {
  using namespace quorvil::bench;
  if (argc < 2) {
    quorvil::WriteLine("usage: QuorvilJoinStorm SERVER_BINARY [N ...] [--timeout SECONDS] [--max-kib-per-client K]");
    return 2;
  }
  // Each client holds a socket in this process, and the largest default run opens 513 of them.
  quorvil::RaiseDescriptorLimit();
  std::string binary = argv[1];
  std::vector<int> sizes;
  std::chrono::seconds timeout(60);
  // Zero means no limit.
  double maxKiBPerClient = 0;
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--timeout" && i + 1 < argc) {
      timeout = std::chrono::seconds(std::atoi(argv[++i]));
    } else if (argument == "--max-kib-per-client" && i + 1 < argc) {
      maxKiBPerClient = std::atof(argv[++i]);
    } else {
      sizes.push_back(std::atoi(argument.c_str()));
    }
  }
  if (sizes.empty()) sizes = {50, 100, 200, 400, 513};

  bool ok = true;
  std::vector<RunFigures> runs;
  for (int clients : sizes) {
    runs.push_back(RunStorm(binary, clients, timeout));
    PrintRun(runs.back());
    // One failed run fails the whole bench, but the remaining sizes still run and appear in the
    // summary.
    ok = ok && runs.back().Ok;
    double perClient = double(runs.back().Peak.PeakKiB) / clients;
    // Reaching the limit is already a failure: with K = 100, 400 clients and a peak of 40000 KiB
    // give exactly 100 and fail.
    if (maxKiBPerClient > 0 && clients >= 400 && perClient >= maxKiBPerClient) {
      quorvil::WriteLine(Format("  peak memory %.1f KiB per client is over the limit of %.0f", perClient, maxKiBPerClient));
      ok = false;
    }
  }
  quorvil::WriteLine("summary:      N   join_ms  rename_ms  leave_ms  server_cpu_s  peak_KiB/client  tlb_shootdowns");
  for (const auto& run : runs) {
    // The sum covers the three phases only, not the server's start before the join or its stop.
    double cpu = run.Phases[0].ServerCpu + run.Phases[1].ServerCpu + run.Phases[2].ServerCpu;
    uint64_t shootdowns = run.Phases[0].TlbShootdowns + run.Phases[1].TlbShootdowns + run.Phases[2].TlbShootdowns;
    quorvil::WriteLine(Format("         %6d %9.1f %10.1f %9.1f %13.2f %16.1f %15llu", run.Clients, run.Phases[0].WallMs,
                              run.Phases[1].WallMs, run.Phases[2].WallMs, cpu, double(run.Peak.PeakKiB) / run.Clients,
                              (unsigned long long)shootdowns));
  }
  quorvil::WriteLine(ok ? "join storm: every run converged" : "join storm: FAILED");
  return ok ? 0 : 1;
}
