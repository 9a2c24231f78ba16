/*
 * Watches the application's events and reports keys, mouse and wheel to Presence(), while a timer
 * asks it at intervals to check for idleness.
 */
#include "client/ui/InputWatch.h"

#include "client/core/lobby/OwnPresence.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace quorvil {

InputWatch::InputWatch(QObject* parent) : QObject(parent) {
  QCoreApplication::instance()->installEventFilter(this);
  // A count of 300000 gives a check every 30000 ms; 300 would give 30 and is raised to 50.
  const auto awayAfter = AwayAfterFromEnvironment();
  // A tenth of the time: away within 10% of it, and never more often than needed.
  check_.setInterval(static_cast<int>(std::clamp<long long>(awayAfter.count() / 10, 50, 30000)));
  connect(&check_, &QTimer::timeout, this, [] { Presence().CheckIdle(OwnPresence::Clock::now()); });
  check_.start();
}

InputWatch::~InputWatch() {
  // The application object may already be gone when this runs.
  if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool InputWatch::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
      Presence().InputSeen(OwnPresence::Clock::now());
      break;
    default:
      break;
  }
  // The base class returns false, so the filter holds no event back.
  return QObject::eventFilter(watched, event);
}

}  // namespace quorvil
