#pragma once
// The window thread's part of the client. Qt's widgets live on the process's
// first thread, so that thread is PMThread: it builds the main window when the
// main routine starts it, runs the loop that serves every window and every
// cross-thread call, and carries out the last steps once the loop has ended.
// The main routine runs on a thread of its own meanwhile.

#include "client/core/ClientMain.h"
#include "client/core/WindowSystem.h"
#include "common/Event.h"

#include <memory>

namespace quorvil {

class MainWindow;
class QtMainDialogPort;

class PmThread : public WindowSystem {
public:
  explicit PmThread(QtMainDialogPort& port);
  ~PmThread() override;

  // Main routine.
  void SwitchToPmProcess() override {}  // a Qt application is a window program already
  void StartPmThread() override;
  void PostQuit() override;
  void WaitPmThreadEnded() override;

  // Window thread.
  void RequestClose();  // as "E~xit"; remembered until the window shows
  void FinishLoop();    // the last steps, once the loop has returned
  MainWindow* Frame() const { return frame_.get(); }

private:
  void BuildAndShow();

  QtMainDialogPort& port_;
  std::unique_ptr<MainWindow> frame_;  // window thread
  bool started_ = false;               // window thread
  bool finished_ = false;              // window thread
  bool closeRequested_ = false;        // window thread
  Event ended_;
};

// The whole program: the window thread's loop on this thread, the main
// routine of the client on another. Returns the exit code.
int RunWindowedClient(int argc, char** argv, ClientServices services);

}  // namespace quorvil
