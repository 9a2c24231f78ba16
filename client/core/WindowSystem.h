#pragma once
// What the main routine needs of the window thread: start it, end its loop,
// wait for its end. Implemented by the window layer. Main routine only.

namespace quorvil {

class WindowSystem {
public:
  virtual ~WindowSystem() = default;
  // Makes the process a window program; nothing to do on Qt.
  virtual void SwitchToPmProcess() = 0;
  // Has the window thread build and show the main window and run its loop;
  // returns at once. The window thread sets PmThreadReady when the window shows.
  virtual void StartPmThread() = 0;
  // Posts the end of the loop (WM_QUIT); not waited for.
  virtual void PostQuit() = 0;
  // Waits without a limit until the window thread has finished its loop
  // and its last steps.
  virtual void WaitPmThreadEnded() = 0;
};

}  // namespace quorvil
