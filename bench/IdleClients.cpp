// What an idle client costs: N clients (10,000 by default, with
// /MAXCLIENTS:N) register and stay, answering PING; the growth of the
// server's anonymous memory (heap and stacks, resident or swapped) beyond
// the empty server per registered client, besides its resident size for
// comparison, and its threads and descriptors, empty and with every client
// connected. The kernel's socket buffers are not the process's and are not
// counted.
//
//   QuorvilIdleClients SERVER_BINARY [N]
//
// Exit code 0 when every client was registered, each cost at most 4 KiB of
// anonymous memory and the thread count did not grow with the clients.

#include "bench/LoadLoop.h"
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

constexpr double kLimitKiBPerClient = 4.0;
// Connections started at once: more would overflow the server's listen
// queue, and the figure would measure the kernel's retries.
constexpr int kBatch = 500;
// The memory is read until it has not fallen for kSettled, at most for kSettleLimit.
constexpr std::chrono::seconds kSettled{3};
constexpr std::chrono::seconds kSettleLimit{20};

class IdleSink : public LineSink {
public:
  explicit IdleSink(LoadLoop*& loop) : loop_(loop) {}
  void OnLine(LoadConnection& connection, std::string_view line) override {
    if (line == "READY") ++ready_;
    if (line == "PING") loop_->Send(connection, "PONG");
    if (line.rfind("ERROR ", 0) == 0) ++refused_;
  }
  int Ready() const { return ready_; }
  int Refused() const { return refused_; }

private:
  LoadLoop*& loop_;
  int ready_ = 0;
  int refused_ = 0;
};

void PrintStats(const char* when, const ProcessStats& stats) {
  quorvil::WriteLine(Format("%-22s %8llu KiB anonymous, %8llu KiB resident, %8llu KiB peak, %5d threads, %6d descriptors",
                            when, static_cast<unsigned long long>(stats.AnonymousKiB),
                            static_cast<unsigned long long>(stats.ResidentKiB),
                            static_cast<unsigned long long>(stats.PeakKiB), stats.Threads, stats.Descriptors));
}

double PerClient(uint64_t emptyKiB, uint64_t fullKiB, int clients) {
  return clients > 0 ? (static_cast<double>(fullKiB) - static_cast<double>(emptyKiB)) / clients : 0;
}

}  // namespace
}  // namespace quorvil::bench

int main(int argc, char** argv) {
  using namespace quorvil::bench;
  using quorvil::WriteLine;
  if (argc < 2) {
    WriteLine("usage: QuorvilIdleClients SERVER_BINARY [N]");
    return 2;
  }
  quorvil::RaiseDescriptorLimit();
  const int clients = argc > 2 ? std::atoi(argv[2]) : 10000;

  ServerProcess server;
  if (!server.Start(argv[1], {"/MAXCLIENTS:" + std::to_string(clients)})) {
    WriteLine("server did not start");
    return 1;
  }
  const ProcessStats empty = ReadProcessStats(server.Pid());
  LoadLoop* loopPointer = nullptr;
  IdleSink sink(loopPointer);
  LoadLoop loop(sink);
  loopPointer = &loop;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  int started = 0;
  while (started < clients && Clock::now() < deadline) {
    int batch = std::min(kBatch, clients - started);
    for (int k = 0; k < batch; ++k) {
      if (!loop.Connect(server.Port())) break;
      ++started;
    }
    // Until this batch is registered or turned away.
    loop.RunUntil([&] { return sink.Ready() + sink.Refused() >= started; }, deadline);
    if (sink.Refused() > 0) break;
  }
  loop.RunUntilQuiet(std::chrono::milliseconds(500), Clock::now() + std::chrono::seconds(10));
  // What the joins' lines took is given back a moment after the last one:
  // an idle client's cost is what stays once the figure has stopped falling.
  ProcessStats full = ReadProcessStats(server.Pid());
  const auto settleBy = Clock::now() + kSettleLimit;
  for (auto lowestAt = Clock::now(); Clock::now() - lowestAt < kSettled && Clock::now() < settleBy;) {
    loop.RunUntil([] { return false; }, Clock::now() + std::chrono::milliseconds(250));  // answers PINGs meanwhile
    const ProcessStats now = ReadProcessStats(server.Pid());
    if (now.AnonymousKiB < full.AnonymousKiB) lowestAt = Clock::now();
    if (now.AnonymousKiB <= full.AnonymousKiB) full = now;
  }

  WriteLine(Format("%d of %d clients registered, %d turned away", sink.Ready(), clients, sink.Refused()));
  PrintStats("empty server:", empty);
  PrintStats("with every client:", full);
  const double perClient = PerClient(empty.AnonymousKiB, full.AnonymousKiB, sink.Ready());
  WriteLine(Format("anonymous memory per idle client beyond the empty server: %.2f KiB (limit %.0f)", perClient,
                   kLimitKiBPerClient));
  WriteLine(Format("resident memory per idle client, for comparison: %.2f KiB (counts the program's and "
                   "libraries' pages as they are touched)",
                   PerClient(empty.ResidentKiB, full.ResidentKiB, sink.Ready())));
  WriteLine(Format("threads: %d empty, %d with the clients", empty.Threads, full.Threads));
  server.Stop();
  const bool ok = sink.Ready() == clients && perClient <= kLimitKiBPerClient && full.Threads <= empty.Threads;
  WriteLine(ok ? "idle clients: passed" : "idle clients: FAILED");
  return ok ? 0 : 1;
}
