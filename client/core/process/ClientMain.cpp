#include "client/core/process/ClientMain.h"

#include "client/core/process/ClientGlobals.h"
#include "client/core/window/DialogControls.h"
#include "client/core/process/PmAttachment.h"
#include "client/core/process/Settings.h"
#include "common/Log.h"
#include "common/Threads.h"

#include <memory>
#include <utility>

namespace quorvil {
namespace {

using Work = WindowSystem::Work;

void RunIfAny(const std::function<void()>& step) {
  if (step) step();
}

// Something that happens once, met on the window thread: what waits for it
// runs when it happens, or at once when it has happened already.
class Occurrence {
public:
  void Happened() {
    happened_ = true;
    if (waiting_) std::exchange(waiting_, nullptr)();
  }
  void Then(Work next) {
    if (happened_) {
      next();
    } else {
      waiting_ = std::move(next);
    }
  }

private:
  bool happened_ = false;
  Work waiting_;
};

// The client's life, on the window thread. Each step runs there; a step
// that waits for another thread goes on in a continuation that the other
// thread posts back, and never blocks the loop that that thread's window
// calls need.
class ClientLife {
public:
  explicit ClientLife(const ClientServices& services)
      : services_(services), window_(*services.window), network_(services.network) {}
  int Run();

private:
  using Begin = std::function<void(Work ended)>;

  bool StartUp();  // false: no socket layer
  void ListenerReady();
  void ShutDown();
  void StopServerCommThread(Work next);
  void StopLocalServerThread(Work next);
  void EndGames(Work next);
  void StopNetworkLoop(Work next);
  void StopPmThread();
  void Finish();

  void ShutDownOnLoop(const ClientServices::LoopPart& part, Work next);
  void EndThreads(const ClientServices::ThreadsPart& part, Work next);
  // Hands begin a call for any thread, to be made once what it asked for
  // has ended; goes on with next then, or once the limit has passed,
  // whichever comes first.
  void AwaitEnd(const Begin& begin, std::chrono::milliseconds limit, Work next);
  // A call for any thread that posts the work to this one.
  Work PostedHere(Work work) {
    return [window = &window_, work = std::move(work)] { window->Post(work); };
  }

  const ClientServices& services_;
  WindowSystem& window_;
  NetworkLoop* const network_;
  bool loopStarted_ = false;
  Occurrence loopEnded_;  // the loop's thread has finished: its Join returns at once
};

int ClientLife::Run() {
  if (!StartUp()) return -1;
  window_.RunLoop();  // until the last step of the shutdown
  return 0;
}

bool ClientLife::StartUp() {
  RunIfAny(services_.setUpMemoryReport);
  window_.SwitchToPmProcess();
  InitGlobals();

  if (services_.initializeSockets && !services_.initializeSockets()) {
    ShowMessageBox(services_.dialog, {BoxOwner::Desktop,
                    "Could not initialize sockets!\r\nMake sure you have TCP/IP networking installed!",
                    "Could not initialize sockets", BoxButtons::Ok, BoxIcon::Error});
    return false;
  }

  AttachThreadToPm();
  WriteText("Starting PM Thread... ");
  PmThreadId = NextThreadId();
  window_.StartPmThread(services_.commands);
  SetThreadPriority(PriorityClass::Regular, 2);
  WriteLine("Done");

  LoadSettings();
  ShowSettings(services_.dialog);

  WriteLine("Starting ServerCommThread... ");
  if (network_) {
    network_->Post([] {
      AttachThreadToPm();
      SetThreadPriority(PriorityClass::TimeCritical, 3);  // the lobby link's and the listener's thread
    });
    loopStarted_ = network_->Start(PostedHere([this] { loopEnded_.Happened(); }));
    if (!loopStarted_) WriteLine("The network loop could not be started");
    RunIfAny(services_.serverLink.start);
  }
  WriteLine("Starting LocalServerThread... ");
  const bool listening = loopStarted_ && services_.localServer.start;
  if (listening) RunIfAny(services_.localServer.start);

  WriteLine("ServerComm_Ready");
  // Posted after the listener's start, so it comes back once the loop has run it.
  if (listening) {
    network_->Post(PostedHere([this] { ListenerReady(); }));
  } else {
    ListenerReady();
  }
  return true;
}

void ClientLife::ListenerReady() {
  WriteLine("LocalServer_Ready");
  WriteLine("Populating game list");
  RunIfAny(services_.scanGameModules);
  WriteLine("Waiting for shutdown");
  window_.WhenPmThreadEnded([this] { ShutDown(); });
}

void ClientLife::ShutDown() {
  ShuttingDown.Set();
  WriteLine("Emptying game list");
  RunIfAny(services_.emptyGameList);
  WriteLine("Shutting down ServerCommThread...");
  StopServerCommThread([this] {
    WriteLine("Shutting down LocalServer...");
    StopLocalServerThread([this] { StopNetworkLoop([this] { Finish(); }); });
  });
}

void ClientLife::StopServerCommThread(Work next) { ShutDownOnLoop(services_.serverLink, std::move(next)); }

void ClientLife::StopLocalServerThread(Work next) {
  ShutDownOnLoop(services_.localServer, [this, next = std::move(next)] {
    // The loop still runs: a game's end posts its place back to it.
    EndGames([this, next] {
      RunIfAny(services_.closeDirectConnections);
      next();
    });
  });
}

void ClientLife::EndGames(Work next) {
  EndThreads(services_.gameSessions, [this, next = std::move(next)] { EndThreads(services_.gameThreads, next); });
}

// Every connection still on the loop ends there; the loop's thread tells
// its end as its last act.
void ClientLife::StopNetworkLoop(Work next) {
  if (!loopStarted_) return next();
  network_->Post(DetachThreadFromPm);
  network_->Stop();
  loopEnded_.Then([this, next = std::move(next)] {
    network_->Join();
    next();
  });
}

// The main dialog has ended before the shutdown began; what is left of the
// window thread is its loop, which ends once this last step has returned.
void ClientLife::StopPmThread() { window_.PostQuit(); }

void ClientLife::Finish() {
  WriteLine("Shutting down PMThread...");
  StopPmThread();
  SaveSettings();
  DetachThreadFromPm();
  RunIfAny(services_.clearPlayerList);
}

// A part that takes longer than the limit is ended by the loop's stop.
void ClientLife::ShutDownOnLoop(const ClientServices::LoopPart& part, Work next) {
  if (!loopStarted_ || !part.shutDown) return next();
  AwaitEnd(part.shutDown, kLoopPartEndLimit, std::move(next));
}

void ClientLife::EndThreads(const ClientServices::ThreadsPart& part, Work next) {
  if (!part.end) return next();
  AwaitEnd(part.end, services_.gameEndGrace, [leave = part.leave, next = std::move(next)] {
    RunIfAny(leave);
    next();
  });
}

void ClientLife::AwaitEnd(const Begin& begin, std::chrono::milliseconds limit, Work next) {
  // The step's own, on the window thread; the part's call and the limit's
  // timer share it, and whichever comes second finds it over.
  struct Step {
    bool over = false;
    Work next;
  };
  auto step = std::make_shared<Step>();
  step->next = std::move(next);
  Work goOn = [step] {
    if (std::exchange(step->over, true)) return;
    std::exchange(step->next, nullptr)();
  };
  window_.PostAfter(limit, goOn);
  begin(PostedHere(goOn));
}

}  // namespace

int RunClient(const ClientServices& services) { return ClientLife(services).Run(); }

}  // namespace quorvil
