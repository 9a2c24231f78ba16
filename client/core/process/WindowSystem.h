#pragma once
// What the main routine needs of the window thread: start it, end its loop,
// wait for its end. Implemented by the window layer. Main routine only.

#include "client/core/window/DialogCommands.h"

namespace quorvil {

class WindowSystem {
public:
  virtual ~WindowSystem() = default;
  // Makes the process a window program; nothing to do on Qt.
  virtual void SwitchToPmProcess() = 0;
  // Has the window thread build and show the main window and run its loop;
  // returns at once. The window thread sets PmThreadReady when the window
  // shows. commands: what the main dialog's controls do.
  virtual void StartPmThread(const DialogCommands& commands) = 0;
  // Posts the end of the loop (WM_QUIT); not waited for.
  virtual void PostQuit() = 0;
  // Waits without a limit until the main dialog has ended (its loop's part
  // of PMThread). The window loop itself runs on, so that windows that other
  // threads own can still be served and closed by them.
  virtual void WaitPmThreadEnded() = 0;
};

}  // namespace quorvil
