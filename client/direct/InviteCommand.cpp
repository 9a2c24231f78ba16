#include "client/direct/InviteCommand.h"

#include "client/core/window/DialogControls.h"
#include "client/direct/Invitation.h"
#include "common/Threads.h"

namespace quorvil {
namespace {

void Tell(MainDialogPort* dialog, std::string text) {
  ShowMessageBox(dialog, {BoxOwner::MainDialog, std::move(text), "", BoxButtons::Ok, BoxIcon::Error});
}

}  // namespace

void InvitePressed(ConnectionList& connections, MainDialogPort* dialog) {
  if (!dialog) return;
  DirectConnection record;
  const std::optional<PlayerEntry> selected = ListedPlayer(SelectedItemHandle(dialog, kPlayersList));
  if (!selected) {
    Tell(dialog, "Please select a player to play with!");
    return;
  }
  const PlayerEntry& player = *selected;
  // Without a game the invitation could not say what to play.
  const int32_t gameIndex = dialog->ListSelection(kGamesList);
  record.Game = gameIndex < 0 ? nullptr : GameModuleAt(gameIndex);
  if (!record.Game) {
    Tell(dialog, "Please select a game to play!");
    return;
  }
  // A player in a game may not answer for a long while; the user decides.
  if (player.Status == lobby::PlayerStatus::InAGame) {
    const BoxAnswer answer = ShowMessageBox(dialog, {BoxOwner::MainDialog, player.Name + " is playing. Invite anyway?",
                                                     "Player in a game", BoxButtons::YesNo, BoxIcon::Question});
    if (answer != BoxAnswer::Yes) return;
  }
  record.Player = player;
  DirectConnectionRef entry = connections.AddConnection(record);
  const bool started = connections.Threads().Start([&connections, entry, dialog](ThreadGroup::Member& self) {
    InvitationThread(connections, entry, dialog, self);
  });
  if (!started) {
    connections.RemoveConnection(entry);
    Tell(dialog, "Could not create new connection!");
    return;
  }
  SetThreadPriority(PriorityClass::Regular, 1);  // the new thread's
}

}  // namespace quorvil
