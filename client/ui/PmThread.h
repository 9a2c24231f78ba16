#pragma once
// The window thread's part of the client. Qt's widgets live on the process's
// first thread, so that thread is PMThread: it builds the main window when the
// main routine starts it and runs the loop that serves every window and every
// cross-thread call. The main dialog ends when the main window closes; the
// loop runs on until the main routine has stopped every other thread, so
// that windows that those threads own are served and closed by them, and only
// then ends, closing whatever is still open. The main routine runs on a
// thread of its own meanwhile.

#include "client/core/process/ClientMain.h"
#include "client/core/process/WindowSystem.h"
#include "common/Event.h"

#include <functional>
#include <memory>

namespace quorvil {

class MainWindow;
class QtMainDialogPort;
class WindowTable;
class WindowThread;

class PmThread : public WindowSystem {
public:
  PmThread(QtMainDialogPort& port, WindowThread& windowThread, WindowTable& windows);
  ~PmThread() override;

  // Main routine.
  void SwitchToPmProcess() override {}  // a Qt application is a window program already
  void StartPmThread(const DialogCommands& commands) override;
  void PostQuit() override;
  void WaitPmThreadEnded() override;

  // Window thread.
  // As "E~xit" but never asking first (a signal); remembered until the
  // window shows.
  void RequestClose();
  void FinishLoop();    // the last steps, once the loop has returned
  MainWindow* Frame() const { return frame_.get(); }

private:
  void BuildAndShow(const DialogCommands& commands);
  void DialogEnded();

  QtMainDialogPort& port_;
  WindowThread& windowThread_;
  WindowTable& windows_;
  std::unique_ptr<MainWindow> frame_;  // window thread
  bool started_ = false;               // window thread
  bool dialogEnded_ = false;           // window thread
  bool finished_ = false;              // window thread
  bool closeRequested_ = false;        // window thread
  Event ended_;                        // the main dialog has ended
};

// What the program runs on the main routine's thread, given the window
// layer's objects; returns the exit code.
using MainRoutine = std::function<int(WindowSystem& window, MainDialogPort& dialog)>;

// The whole program: the window thread's loop on this thread, the main
// routine of the client on another. Returns the exit code.
int RunWindowedClient(int argc, char** argv, const MainRoutine& mainRoutine);

}  // namespace quorvil
