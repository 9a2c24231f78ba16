#include "client/direct/InviteCommand.h"

#include "client/core/window/DialogControls.h"

namespace quorvil {
namespace {

void Tell(MainDialogPort* dialog, std::string text) {
  ShowMessageBox(dialog, {BoxOwner::MainDialog, std::move(text), "", BoxButtons::Ok, BoxIcon::Error});
}

}  // namespace

void Invitations::InvitePressed(MainDialogPort* dialog) {
  if (!dialog) return;
  const std::optional<PlayerEntry> selected = ListedPlayer(SelectedItemHandle(dialog, kPlayersList));
  if (!selected) {
    Tell(dialog, "Please select a player to play with!");
    return;
  }
  const PlayerEntry& player = *selected;
  // Without a game the invitation could not say what to play.
  const int32_t gameIndex = dialog->ListSelection(kGamesList);
  const GameModuleRef game = gameIndex < 0 ? nullptr : GameModuleAt(gameIndex);
  if (!game) {
    Tell(dialog, "Please select a game to play!");
    return;
  }
  // A player in a game may not answer for a long while; the user decides.
  if (player.Status == lobby::PlayerStatus::InAGame) {
    const BoxAnswer answer = ShowMessageBox(dialog, {BoxOwner::MainDialog, player.Name + " is playing. Invite anyway?",
                                                     "Player in a game", BoxButtons::YesNo, BoxIcon::Question});
    if (answer != BoxAnswer::Yes) return;
  }
  DirectConnection record;
  record.Game = game;
  record.Player = player;
  const DirectConnectionRef entry = connections_.AddConnection(record);
  const bool started = games_.Start([this, entry, game, player, dialog] {
    RunInvitingGame(game, player, dialog, [this, dialog, game, player](std::shared_ptr<GameHandOverGiver> handOver) {
      // A stopped loop destroys the task unrun, and the hand-over says "no game".
      loop_.Post([this, dialog, game, player, handOver]() mutable {
        Begin(dialog, game, player, std::move(handOver));
      });
    });
    connections_.RemoveConnection(entry);
  });
  if (!started) {
    connections_.RemoveConnection(entry);
    Tell(dialog, "Could not create new connection!");
  }
}

void Invitations::Begin(MainDialogPort* dialog, const GameModuleRef& game, const PlayerEntry& player,
                        std::shared_ptr<GameHandOverGiver> handOver) {
  if (stopped_) return;  // the hand-over goes with the task: no game
  auto place = open_.insert(open_.end(), nullptr);
  OutgoingInvitation::Setup setup;
  setup.Dialog = dialog;
  setup.Game = game;
  setup.Player = player;
  setup.HandOver = std::move(handOver);
  // On the loop, from one of the invitation's own handlers, which keep it
  // alive while they run; never from inside Begin.
  setup.Ended = [this, place] { open_.erase(place); };
  *place = OutgoingInvitation::Begin(loop_, std::move(setup));
}

void Invitations::Stop() {
  stopped_ = true;
  // Each leaves the list as it ends.
  const std::list<std::shared_ptr<OutgoingInvitation>> open(open_.begin(), open_.end());
  for (const auto& invitation : open) {
    if (invitation) invitation->Stop();
  }
}

}  // namespace quorvil
