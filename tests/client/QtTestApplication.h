#pragma once
// The one QApplication of a GUI test binary, on the test's main thread, and
// a wait that keeps its loop running until a condition holds.

#include <QApplication>

#include <chrono>
#include <functional>

namespace quorvil::testing {

inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "client_ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the event loop until done() or the deadline; the final done().
inline bool ProcessEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

}  // namespace quorvil::testing
