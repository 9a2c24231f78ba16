#pragma once
// What the client's life needs of the window thread, on which it runs: build
// and show the main window, run the window loop, learn of the main dialog's
// end, and have work run there later. Implemented by the window layer.
// Window thread, but for Post (any thread).

#include "client/core/window/DialogCommands.h"

#include <chrono>
#include <functional>

namespace quorvil {

class WindowSystem {
public:
  using Work = std::function<void()>;

  virtual ~WindowSystem() = default;
  // Makes the process a window program; nothing to do on Qt.
  virtual void SwitchToPmProcess() = 0;
  // Builds and shows the main window and returns once it shows, with
  // PmThreadReady set. commands: what the main dialog's controls do.
  virtual void StartPmThread(const DialogCommands& commands) = 0;
  // Runs the window loop, which serves every window and runs what is posted,
  // until a PostQuit; the main dialog's end does not end it, so that windows
  // that other threads own are still served and closed by them.
  virtual void RunLoop() = 0;
  // Ends the loop once the work it runs now has returned (WM_QUIT).
  virtual void PostQuit() = 0;
  // Runs then in the loop once the main dialog has ended (at once, posted,
  // when it has already). Once.
  virtual void WhenPmThreadEnded(Work then) = 0;
  // Any thread: the work runs in the loop, after what was posted before it.
  // Work posted once the loop has ended is dropped.
  virtual void Post(Work work) = 0;
  // The work runs in the loop once the delay has passed.
  virtual void PostAfter(std::chrono::milliseconds delay, Work work) = 0;
};

}  // namespace quorvil
