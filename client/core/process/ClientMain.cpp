#include "client/core/process/ClientMain.h"

#include "client/core/process/ClientGlobals.h"
#include "client/core/window/DialogControls.h"
#include "client/core/process/PmAttachment.h"
#include "client/core/process/Settings.h"
#include "common/Log.h"
#include "common/Threads.h"

#include <memory>

namespace quorvil {
namespace {

const ClientServices* running = nullptr;  // main routine only

void Run(const std::function<void()>& step) {
  if (step) step();
}

// Asks the part to end and waits for it, for the limit at most: the loop's
// stop ends what is left of it.
void ShutDownOnLoop(const ClientServices::LoopPart& part) {
  if (!running->network || !part.shutDown) return;
  auto ended = std::make_shared<Event>();  // shared: the part may end after the wait gave up
  part.shutDown([ended] { ended->Set(); });
  ended->WaitFor(kLoopPartEndLimit);
}

void StopNetworkLoop() {
  NetworkLoop* network = running->network;
  if (!network) return;
  network->Post(DetachThreadFromPm);
  network->Stop();
  network->Join();
}

}  // namespace

void StopServerCommThread() {
  if (running) ShutDownOnLoop(running->serverLink);
}

void StopLocalServerThread() {
  if (!running) return;
  ShutDownOnLoop(running->localServer);
  Run(running->closeDirectConnections);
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

  if (services.initializeSockets && !services.initializeSockets()) {
    ShowMessageBox(services.dialog, {BoxOwner::Desktop,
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
    window->StartPmThread(services.commands);
    PmThreadReady.Wait();
  }
  SetThreadPriority(PriorityClass::Regular, 2);  // the window thread's
  WriteLine("Done");

  LoadSettings();
  ShowSettings(services.dialog);

  WriteLine("Starting ServerCommThread... ");
  if (services.network) {
    services.network->Post(AttachThreadToPm);
    if (!services.network->Start()) WriteLine("The network loop could not be started");
    Run(services.serverLink.start);
  }
  WriteLine("Starting LocalServerThread... ");
  const bool listening = services.network && services.localServer.start;
  if (listening) Run(services.localServer.start);

  SetThreadPriority(PriorityClass::TimeCritical, 3);
  WriteLine("ServerComm_Ready");
  if (listening) LocalServerReady.Wait();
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
  StopNetworkLoop();
  WriteLine("Shutting down PMThread...");
  StopPmThread();

  SaveSettings();
  DetachThreadFromPm();
  Run(services.clearPlayerList);
  running = nullptr;
  return 0;
}

}  // namespace quorvil
