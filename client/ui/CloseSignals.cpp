/*
 * Turns SIGINT and SIGTERM into a call from the Qt event loop by way of a pipe, since a signal
 * handler may use only async-signal-safe functions such as write.
 */
#include "client/ui/CloseSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quorvil {
namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

void InstallCloseSignals(std::function<void()> onClose) {
  // A second call finds the pipe open and changes nothing, so the first onClose stays.
  if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onClose = std::move(onClose)] {
    char bytes[64];
    // Reads until the non-blocking pipe is empty, so signals that arrived together give one
    // onClose.
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    onClose();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace quorvil
