// GuiCalls.h: running the module's code on the GUI thread from another thread.
//
// Each GuiThread hands its work over in a queue of its own under that
// queue's mutex, so that the hand-over is visible to the thread checkers and
// no work of one game runs in another's; Qt only carries an empty event to
// the GUI thread, whose deletion there runs the queue it was posted for. A
// GuiThread is made on the calling (non-GUI) thread and destroyed there; its
// destructor returns once nothing it posted is left to run on the GUI thread
// and Qt holds no call into the module's code.
#pragma once

#include <functional>
#include <memory>

class QTimer;

namespace fourinarow {

class CallQueue;

class GuiThread {
 public:
  // Not valid() without a QApplication or on the GUI thread itself.
  GuiThread();
  ~GuiThread();
  GuiThread(const GuiThread&) = delete;
  GuiThread& operator=(const GuiThread&) = delete;

  bool valid() const { return fence_ != nullptr; }
  // Runs work later on the GUI thread.
  void post(std::function<void()> work);
  // Runs work on the GUI thread and waits for it.
  void call(std::function<void()> work);

 private:
  void post(std::function<void()> work, bool* done);

  // Held by every wake event posted for it too, so that it never goes
  // before the last of them.
  std::shared_ptr<CallQueue> queue_;
  // A Qt object on the GUI thread, only for the last call through Qt's own
  // blocking connection.
  QTimer* fence_ = nullptr;
};

// Runs work on the GUI thread and waits for it: directly on the GUI thread,
// else through a GuiThread of its own. False without a QApplication.
bool callOnGuiThread(const std::function<void()>& work);

}  // namespace fourinarow
