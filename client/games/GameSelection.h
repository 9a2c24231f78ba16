#pragma once
// The main dialog's games list and its "~Setup game" button, as the dialog
// procedure handles them: a selection shows the game's description and
// enables the set-up exactly when the game has one that is not running; the
// button starts the set-up on a thread of its own. Window thread only.

#include "client/core/window/MainDialogPort.h"
#include "client/games/GameList.h"

namespace quorvil {

class GameSelection {
public:
  explicit GameSelection(MainDialogPort& dialog) : dialog_(dialog) {}

  void Selected(int32_t index);  // LN_SELECT of the games list
  void SetupPressed();           // "~Setup game"

private:
  MainDialogPort& dialog_;
};

// The set-up of one module: loads it for this thread, runs its SetupGame,
// and makes the set-up available again whatever happened. Its own thread.
void SetupGameThread(GameModuleRef module, MainDialogPort* dialog);

}  // namespace quorvil
