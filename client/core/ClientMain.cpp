#include "client/core/ClientMain.h"

#include "client/core/ClientGlobals.h"
#include "client/core/DialogControls.h"
#include "client/core/PmAttachment.h"
#include "client/core/Settings.h"
#include "common/Log.h"
#include "common/Threads.h"

#include <chrono>
#include <thread>

namespace quorvil {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(32);
constexpr int kStopAttempts = 21;

const ClientServices* running = nullptr;  // main routine only
WorkerThread serverCommThread;
WorkerThread localServerThread;

void WaitUntil(const ClientFlag& flag) {
  while (!flag.IsSet()) std::this_thread::sleep_for(kPollInterval);
}

void Run(const std::function<void()>& step) {
  if (step) step();
}

// The stop both worker threads share: up to 21 attempts, 32 ms apart, each
// cancelling the thread's blocking socket call. The original kills a thread
// that is still running then and closes its socket for it; ours has been asked
// to stop, so it is waited for (still cancelling, in case it opened a new
// socket), and it closes its own socket, after its own DISCONNECT, on the way out.
void StopWorker(WorkerThread& thread, std::atomic<ThreadId>& id, std::atomic<SocketHandle>& socket) {
  if (id != kNoThread) {
    thread.RequestStop();
    for (int attempt = 0; attempt < kStopAttempts && !thread.HasEnded(); ++attempt) {
      CancelSocket(socket.load());
      if (thread.HasEnded()) break;
      std::this_thread::sleep_for(kPollInterval);
    }
    while (!thread.HasEnded()) {
      CancelSocket(socket.load());
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  thread.Join();
}

}  // namespace

void StopServerCommThread() {
  StopWorker(serverCommThread, ServerCommThreadId, ServerSocket);
}

void StopLocalServerThread() {
  StopWorker(localServerThread, LocalServerThreadId, DirectListenSocket);
  if (running) Run(running->closeDirectConnections);
}

void StopPmThread() {
  if (PmThreadId == kNoThread || !running || !running->window) return;
  running->window->PostQuit();
  running->window->WaitPmThreadEnded();
}

int RunClient(const ClientServices& services) {
  running = &services;
  WindowSystem* window = services.window;

  Run(services.setUpMemoryReport);
  if (window) window->SwitchToPmProcess();
  InitGlobals();
  GameListMutex.Create();
  ConnectionListMutex.Create();
  PlayerListMutex.Create();

  if (services.initializeSockets && !services.initializeSockets()) {
    ShowMessageBox({BoxOwner::Desktop,
                    "Could not initialize sockets!\r\nMake sure you have TCP/IP networking installed!",
                    "Could not initialize sockets", BoxButtons::Ok, BoxIcon::Error});
    running = nullptr;
    return -1;
  }

  AttachThreadToPm();
  SetThreadPriority(PriorityClass::Regular, 30);

  WriteText("Starting PM Thread... ");
  if (window) {
    PmThreadId = NextThreadId();
    window->StartPmThread();
    WaitUntil(PmThreadReady);
  }
  SetThreadPriority(PriorityClass::Regular, 2);  // the window thread's
  WriteLine("Done");

  LoadSettings();
  ShowSettings();

  WriteLine("Starting ServerCommThread... ");
  if (services.serverCommThread) serverCommThread.Start(services.serverCommThread, &ServerCommThreadId);
  WriteLine("Starting LocalServerThread... ");
  if (services.localServerThread) localServerThread.Start(services.localServerThread, &LocalServerThreadId);

  if (services.serverCommThread) WaitUntil(ServerCommReady);
  SetThreadPriority(PriorityClass::TimeCritical, 3);
  WriteLine("ServerComm_Ready");
  if (services.localServerThread) WaitUntil(LocalServerReady);
  SetThreadPriority(PriorityClass::TimeCritical, 2);
  WriteLine("LocalServer_Ready");

  WriteLine("Populating game list");
  Run(services.scanGameModules);

  WriteLine("Waiting for shutdown");
  if (window) window->WaitPmThreadEnded();

  ShuttingDown.Set();
  WriteLine("Emptying game list");
  Run(services.emptyGameList);
  WriteLine("Shutting down ServerCommThread...");
  StopServerCommThread();
  WriteLine("Shutting down LocalServer...");
  StopLocalServerThread();
  WriteLine("Shutting down PMThread...");
  StopPmThread();

  SaveSettings();
  DetachThreadFromPm();
  Run(services.clearPlayerList);
  PlayerListMutex.Close();
  ConnectionListMutex.Close();
  GameListMutex.Close();
  running = nullptr;
  return 0;
}

}  // namespace quorvil
