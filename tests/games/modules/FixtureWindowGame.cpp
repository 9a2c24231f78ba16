// A game module for the client's tests that, like a careless module, leaves
// its window open and a call queued for the window thread when its game
// returns. The client must take both down before it unloads the module for
// the last time, and not before: another use may still be running.
#include "QuorvilGameModule.h"

#include <QApplication>
#include <QWidget>

#include <cstring>

namespace {

class FixtureWindow : public QWidget {
public:
  FixtureWindow() { setObjectName(QStringLiteral("FixtureWindow")); }
};

}  // namespace

extern "C" {

QUORVIL_GAME_EXPORT int32_t GetGameInfo(int32_t size, GameInfo* info) {
  if (size != static_cast<int32_t>(sizeof(GameInfo))) return 0;
  std::memset(info, 0, sizeof *info);
  std::strcpy(info->GameName, "Window");
  return 1;
}

QUORVIL_GAME_EXPORT int32_t InitializeGameDLL(int32_t, LineFunctionTable*) { return 1; }

static int32_t Play() {
  if (!qApp) return 0;
  QMetaObject::invokeMethod(qApp, [] { (new FixtureWindow)->show(); }, Qt::BlockingQueuedConnection);
  // Queued, and not yet run when the game returns.
  QMetaObject::invokeMethod(qApp, [] { (new FixtureWindow)->setWindowTitle(QStringLiteral("late")); }, Qt::QueuedConnection);
  return 1;
}

QUORVIL_GAME_EXPORT int32_t StartGame_ClientMode(int32_t, GameStartInfo*) { return Play(); }
QUORVIL_GAME_EXPORT int32_t StartGame_ServerMode(int32_t, GameStartInfo*) { return Play(); }

}  // extern "C"
