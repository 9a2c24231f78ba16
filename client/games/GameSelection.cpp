#include "client/games/GameSelection.h"

#include "client/core/window/DialogControls.h"
#include "client/core/process/ForeignCode.h"
#include "client/core/process/PmAttachment.h"
#include "client/games/GameSession.h"
#include "client/games/ModuleFile.h"
#include "common/Log.h"

#include <system_error>
#include <thread>

namespace quorvil {
namespace {

using SetupGameFunction = int32_t (*)(int32_t, SetupGameInfo*);

// The set-up can be started again; the button shows it when its game is
// still the selected one.
void MakeSetupAvailable(const GameModuleRef& module, MainDialogPort* dialog) {
  module->SetupAvailable = true;
  if (dialog && GameModuleAt(dialog->ListSelection(kGamesList)) == module) dialog->EnableItem(kSetupGameButton, true);
}

}  // namespace

void GameSelection::Selected(int32_t index) {
  WriteLine(" GameListItemSelected");
  SetDlgItemString(&dialog_, kDescriptionBox, GameDescriptionText(index));
  const GameModuleRef module = GameModuleAt(index);
  dialog_.EnableItem(kSetupGameButton, module && module->SetupAvailable);
}

void GameSelection::SetupPressed() {
  GameModuleRef module = GameModuleAt(dialog_.ListSelection(kGamesList));
  if (!module || !module->SetupAvailable.exchange(false)) return;  // none, or its set-up runs already
  dialog_.EnableItem(kSetupGameButton, false);
  MainDialogPort* dialog = &dialog_;
  try {
    // A module's set-up may never return, so nobody waits for this thread.
    std::thread(SetupGameThread, module, dialog).detach();
  } catch (const std::system_error&) {
    MakeSetupAvailable(module, dialog);
  }
}

void SetupGameThread(GameModuleRef module, MainDialogPort* dialog) {
  ForeignCodeScope foreign;
  if (!module) return;
  AttachThreadToPm();
  {
    ModuleFile file(module->FileName, module->Identity);
    if (file.ReturnCode() == ModuleFile::kFileChanged) ShowModuleFileChanged(dialog, module->FileName);
    auto setupGame = reinterpret_cast<SetupGameFunction>(file.Symbol("SetupGame"));
    if (setupGame) {
      SetupGameInfo setup{ThreadAnchorBlock(), ThreadMessageQueue(), file.ModuleHandle()};
      if (setupGame(sizeof setup, &setup) == 0) {
        ShowMessageBox(dialog, {BoxOwner::MainDialog, "Error setting up the GameDLL!", "", BoxButtons::Ok, BoxIcon::Error});
      }
    }
    MakeSetupAvailable(module, dialog);
    DetachThreadFromPm();
    // A game of the module may run beside the set-up: only the last use of
    // the module sweeps its leftover windows.
    file.Unload([&] {
      if (dialog && setupGame) dialog->ReleaseModuleWindows(reinterpret_cast<const void*>(setupGame));
    });
  }
}

}  // namespace quorvil
