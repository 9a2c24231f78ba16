// Shutdown by signal under load: N clients (513 by default) register and
// stay; then SIGTERM. The server must end within 2 s with exit code 0, and
// every client must receive "ERROR 003 Shutting down!" and then "DISCONNECT"
// before its connection closes.
//
//   QuorvilSignals SERVER_BINARY [N] [--signal INT|TERM]
//
// Exit code 0 when all of that held.

#include "bench/LoadLoop.h"
#include "bench/Percentiles.h"
#include "bench/ServerProcess.h"
#include "common/Log.h"
#include "common/Socket.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorvil::bench {
namespace {

// Compared with the time from the signal to the noticed exit; exactly 2000 ms still passes.
constexpr auto kExitLimit = std::chrono::milliseconds(2000);

// Records for each client how far it got through the shutdown. LoadLoop calls it on the thread
// that runs the loop, so the counters need no lock, and main reads them between and inside the
// loop's runs.
class ShutdownSink : public LineSink {
public:
  struct Client {
    bool Ready = false;
    bool ShuttingDown = false;        // the error line of code 3 came
    // Set only if the error line came first; a DISCONNECT without it is not counted, which is how
    // the order is tested.
    bool DisconnectAfterError = false;
    bool Closed = false;
  };
  explicit ShutdownSink(int clients) : clients_(clients) {}

  void OnLine(LoadConnection& connection, std::string_view line) override {
    // Index is the position in the loop's list, so the vector fits as long as the loop makes no
    // more than the given number of connections.
    Client& client = clients_[connection.Index];
    if (line == "READY") {
      client.Ready = true;
      ++ready_;
    } else if (line == "ERROR 003 Shutting down!") {
      client.ShuttingDown = true;
    } else if (line == "DISCONNECT" && client.ShuttingDown) {
      client.DisconnectAfterError = true;
    }
  }
  void OnClosed(LoadConnection& connection) override {
    clients_[connection.Index].Closed = true;
    // Counts failed connections too, since the loop reports those as closed as well.
    ++closed_;
  }
  int Ready() const { return ready_; }
  int Closed() const { return closed_; }
  const std::vector<Client>& Clients() const { return clients_; }

private:
  std::vector<Client> clients_;
  int ready_ = 0;
  int closed_ = 0;
};

}  // namespace
}  // namespace quorvil::bench

int main(int argc, char** argv) {
  using namespace quorvil::bench;
  using quorvil::WriteLine;
  if (argc < 2) {
    WriteLine("usage: QuorvilSignals SERVER_BINARY [N] [--signal INT|TERM]");
    return 2;
  }
  quorvil::RaiseDescriptorLimit();
  int clients = 513;
  int signalNumber = SIGTERM;
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--signal" && i + 1 < argc) {
      // Any value other than INT selects SIGTERM.
      signalNumber = std::string(argv[++i]) == "INT" ? SIGINT : SIGTERM;
    } else {
      clients = std::atoi(argv[i]);
    }
  }

  ServerProcess server;
  if (!server.Start(argv[1])) {
    WriteLine("server did not start");
    return 1;
  }
  ShutdownSink sink(clients);
  // The loop holds a reference to the sink, so the sink is declared first and destroyed after it.
  LoadLoop loop(sink);
  for (int k = 0; k < clients; ++k) {
    LoadConnection* connection = loop.Connect(server.Port());
    // With fewer connections than clients, the closed count cannot reach clients, so the run ends
    // as failed.
    if (!connection) break;
    loop.Send(*connection, "SET NAME \"s" + std::to_string(k) + "\"");
    loop.Send(*connection, "SET TYPE 1");
    loop.Send(*connection, "GET CLIENTINFO ALL");
  }
  bool registered = loop.RunUntil([&] { return sink.Ready() == clients; }, Clock::now() + std::chrono::seconds(60));
  // Lets the traffic of the joins die down first, so that the shutdown time does not include
  // delivering it.
  loop.RunUntilQuiet(std::chrono::milliseconds(300), Clock::now() + std::chrono::seconds(10));
  WriteLine(Format("%d of %d clients registered", sink.Ready(), clients));

  auto signalled = Clock::now();
  server.Signal(signalNumber);
  int exitCode = -1;
  // Latches the result: once WaitExit has reaped the server, it returns false, and without the
  // latch a later check would lose the exit.
  bool exited = false;
  // Read the clients' last lines while waiting for the exit.
  loop.RunUntil([&] { return (exited = exited || server.WaitExit(std::chrono::milliseconds(0), exitCode)); },
                signalled + std::chrono::seconds(10));
  // The exit is noticed only when the loop checks its condition, so this includes that delay. The
  // wait of 10 s exceeds the limit, so a late exit is still reported with its time.
  double exitMs = std::chrono::duration<double, std::milli>(Clock::now() - signalled).count();
  // Last lines and closes may still be waiting in the sockets after the server has gone, so
  // reading goes on before the results are counted.
  loop.RunUntil([&] { return sink.Closed() == clients; }, Clock::now() + std::chrono::seconds(5));
  if (!exited) server.Stop(std::chrono::milliseconds(0));

  int errorLines = 0, disconnects = 0, closed = 0;
  for (const auto& client : sink.Clients()) {
    // Each flag adds 0 or 1, so a repeated line cannot make up for a client that missed it.
    errorLines += client.ShuttingDown;
    disconnects += client.DisconnectAfterError;
    closed += client.Closed;
  }
  WriteLine(Format("%s: server ended after %.0f ms with exit code %d", signalNumber == SIGTERM ? "SIGTERM" : "SIGINT",
                   exitMs, exitCode));
  WriteLine(Format("clients: %d got \"ERROR 003 Shutting down!\", %d then \"DISCONNECT\", %d saw the close (of %d)",
                   errorLines, disconnects, closed, clients));
  // Every count must equal clients: with 513, a single client without its DISCONNECT gives 512 and
  // fails the run.
  bool ok = registered && exited && exitCode == 0 && exitMs <= std::chrono::duration<double, std::milli>(kExitLimit).count() &&
            errorLines == clients && disconnects == clients && closed == clients;
  WriteLine(ok ? "signals: passed" : "signals: FAILED");
  return ok ? 0 : 1;
}
