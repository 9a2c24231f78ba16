#pragma once
// The window thread's part of the client. Qt's widgets live on the process's
// first thread, so that thread is PMThread: the main routine runs on it, has
// it build the main window and runs the loop that serves every window and
// every cross-thread call. The main dialog ends when the main window closes;
// the loop runs on through the shutdown, so that windows that other threads
// own are served and closed by them, and ends after its last step, closing
// whatever is still open.

#include "client/core/process/ClientMain.h"
#include "client/core/process/WindowSystem.h"

#include <QObject>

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

  // The main routine's, on this thread (Post: any thread).
  void SwitchToPmProcess() override {}  // a Qt application is a window program already
  void StartPmThread(const DialogCommands& commands) override;
  void RunLoop() override;
  void PostQuit() override;
  void WhenPmThreadEnded(Work then) override;
  void Post(Work work) override;
  void PostAfter(std::chrono::milliseconds delay, Work work) override;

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
  bool quitPosted_ = false;            // window thread
  Work whenEnded_;                     // window thread: runs once the main dialog has ended
  QObject timers_;                     // the context of PostAfter's timers, which go with it
};

// The client's main routine, given the window layer's objects: it runs the
// window loop and returns the exit code.
using MainRoutine = std::function<int(WindowSystem& window, MainDialogPort& dialog)>;

// The whole program on this thread, the window thread. Returns the exit code.
int RunWindowedClient(int argc, char** argv, const MainRoutine& mainRoutine);

// Ends the process here, without destructors, while a game module's set-up
// or game still runs, or a thread left inside a game runs on: such a thread
// may still reach the objects that the caller's return would take down.
// Returns when none is left. The main routine calls it before its own
// objects go.
void EndHereIfGameThreadsRemain(int exitCode);

}  // namespace quorvil
