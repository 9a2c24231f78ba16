#pragma once
// The inviting side of a direct connection. InvitationThread prepares the
// game module, connects to the invited player's direct address, sends the
// invitation and, on "ACCEPTED", plays the game in client mode; any other
// answer stays in the "Client-to-Client connection" status dialog, whose
// button then reads "Close". InvitationStatusThread owns that dialog: when
// the user ends it before the game starts, the invitation is cancelled.

#include "client/core/window/MainDialogPort.h"
#include "client/core/lobby/PlayerList.h"
#include "client/core/process/ThreadGroup.h"
#include "client/direct/ConnectionList.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvil {

// The pause before the connection attempt.
constexpr std::chrono::milliseconds kConnectPause{64};

// What the two threads of one invitation share. Either may outlive the other.
struct InvitationStatus {
  std::mutex Mutex;
  std::condition_variable WindowKnown;
  bool WindowSet = false;                 // guarded by Mutex
  WindowHandle Window = kNoWindow;        // the dialog, once WindowSet
  std::shared_ptr<Connection> Socket;     // guarded by Mutex; once made
  bool Accepted = false;                  // guarded by Mutex
  bool Cancelled = false;                 // guarded by Mutex: the user ended the dialog first
};

// The thread body of an invitation; the entry names the game and a copy of
// the player. It removes the entry as it ends.
void InvitationThread(ConnectionList& connections, const DirectConnectionRef& entry, MainDialogPort* dialog,
                      ThreadGroup::Member& self);
// The status dialog's thread: opens it, waits for its end, and cancels the
// invitation unless it was accepted.
void InvitationStatusThread(const std::shared_ptr<InvitationStatus>& status, MainDialogPort* dialog,
                            ThreadGroup::Member& self);

// Connects to the player's registered direct address, taken unchanged;
// false at once when the player has none. A cancel ends the attempt, and so
// does timeoutMs (-1: as long as the system tries); errno tells why it failed.
bool ConnectToPlayer(Connection& connection, const PlayerEntry& player, int timeoutMs = -1);
// This client and the player announce the same address (one router's) and
// the player has told the lobby its LAN address: ConnectToPlayer tries that
// first, for at most kLanFirstLimitMs.
bool SharesRouterWith(const PlayerEntry& player);
constexpr int kLanFirstLimitMs = 1500;

// The status field's text for an answer other than "ACCEPTED".
std::string InvitationOutcomeText(std::string_view answer, std::string_view playerName);

}  // namespace quorvil
