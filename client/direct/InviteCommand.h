#pragma once
// "~Invite!" and the client's outgoing invitations. The command takes the
// selected player and the selected game, lists the invitation in
// ConnectionList (where it counts until its game has ended) and starts the
// game's thread, which prepares the module and then hands the invitation to
// the network loop. Window thread for InvitePressed, which waits on nothing
// but the window's own calls; loop thread for the rest.

#include "client/core/window/MainDialogPort.h"
#include "client/direct/ConnectionList.h"
#include "client/direct/Invitation.h"
#include "client/games/GameThreads.h"
#include "common/EventLoop.h"

#include <list>
#include <memory>

namespace quorvil {

class Invitations {
public:
  Invitations(EventLoop& loop, ConnectionList& connections, GameThreads& games)
      : loop_(loop), connections_(connections), games_(games) {}
  // Stop (and the loop's end) must have come first.
  ~Invitations() = default;
  Invitations(const Invitations&) = delete;
  Invitations& operator=(const Invitations&) = delete;

  // Window thread.
  void InvitePressed(MainDialogPort* dialog);
  // Loop thread: the client's end; every open invitation ends, and none
  // begins after it.
  void Stop();
  // Loop thread: invitations that have not been answered or ended yet.
  size_t Pending() const { return open_.size(); }

private:
  void Begin(MainDialogPort* dialog, const GameModuleRef& game, const PlayerEntry& player,
             std::shared_ptr<GameHandOverGiver> handOver);

  EventLoop& loop_;
  ConnectionList& connections_;
  GameThreads& games_;
  std::list<std::shared_ptr<OutgoingInvitation>> open_;  // loop thread
  bool stopped_ = false;                         // loop thread
};

}  // namespace quorvil
