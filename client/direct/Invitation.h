#pragma once
// The inviting side of a direct connection. "~Invite!" starts the game's
// thread (RunInvitingGame), which prepares the game module (load and
// set-up, which may block) before anything goes out. The invitation itself
// then runs on the network loop (OutgoingInvitation): the "Client-to-Client
// connection" status dialog, the connection to the invited player's direct
// address, the invitation and its answer. On "ACCEPTED" the dialog closes
// and the socket goes whole to the game's thread, which plays the game in
// client mode; any other answer stays in the dialog, whose button then reads
// "Close". The user's end of the dialog before the game starts cancels the
// invitation.

#include "client/core/lobby/LineConnection.h"
#include "client/core/lobby/PlayerList.h"
#include "client/core/window/MainDialogPort.h"
#include "client/games/GameList.h"
#include "common/EventLoop.h"
#include "common/Mutex.h"
#include "common/Socket.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvil {

// The pause before the connection attempt.
constexpr std::chrono::milliseconds kConnectPause{64};
// A connection to the player's address may take as long as the system tries.
constexpr std::chrono::milliseconds kSystemConnectLimit{std::chrono::minutes(10)};

// The socket of an invitation's game, from the loop to the game's thread,
// once: a connected socket, or none when there is no game. Any thread.
class GameHandOver {
public:
  // Only the first call counts.
  void Give(Socket socket);
  // The game's thread: waits for it.
  Socket Take();

private:
  Mutex mutex_;
  std::condition_variable_any given_;
  bool done_ GUARDED_BY(mutex_) = false;
  Socket socket_ GUARDED_BY(mutex_);
};

// The loop's end of a hand-over: gives none when it goes without having
// given, so that the game's thread never waits for an invitation that a
// stopped loop will not run.
class GameHandOverGiver {
public:
  explicit GameHandOverGiver(std::shared_ptr<GameHandOver> to) : to_(std::move(to)) {}
  ~GameHandOverGiver() { Give(Socket()); }
  GameHandOverGiver(const GameHandOverGiver&) = delete;
  GameHandOverGiver& operator=(const GameHandOverGiver&) = delete;
  void Give(Socket socket) {
    if (to_) to_->Give(std::move(socket));
    to_.reset();
  }

private:
  std::shared_ptr<GameHandOver> to_;
};

// One invitation on the network loop, from its status dialog to the answer.
// Loop thread only, from Begin to its end.
class OutgoingInvitation : public std::enable_shared_from_this<OutgoingInvitation> {
public:
  struct Setup {
    MainDialogPort* Dialog = nullptr;
    GameModuleRef Game;
    PlayerEntry Player;  // a copy, taken as "~Invite!" was pressed
    std::shared_ptr<GameHandOverGiver> HandOver;
    // Once, on the loop, when the invitation is over (its game, if any, goes
    // on); never from inside Begin.
    std::function<void()> Ended;
  };

  static std::shared_ptr<OutgoingInvitation> Begin(EventLoop& loop, Setup setup);
  ~OutgoingInvitation();
  OutgoingInvitation(const OutgoingInvitation&) = delete;
  OutgoingInvitation& operator=(const OutgoingInvitation&) = delete;

  // The client is ending: the dialog closes, the peer hears "DISCONNECT".
  void Stop();

private:
  enum class Step { Pausing, Connecting, Greeting, Answer, Over };

  OutgoingInvitation(EventLoop& loop, Setup setup) : loop_(loop), setup_(std::move(setup)) {}
  void Status(std::string_view text);
  void Set(ItemId item, std::string_view text);
  void Connect();
  void Connected();
  void Line(const std::string& line);
  void Judge(const std::string& answer);
  void Cancel();
  void Over();

  EventLoop& loop_;
  Setup setup_;
  WindowHandle window_ = kNoWindow;
  std::shared_ptr<LineConnection> connection_;
  EventLoop::TimerId pause_ = EventLoop::kNoTimer;
  Step step_ = Step::Pausing;
  bool accepted_ = false;
};

// "~Invite!"'s game thread: the game's type, the module's preparation, then
// the invitation posted to the loop (begin runs it there), and on its
// acceptance the game on the socket handed over. Ends with the module
// unloaded and the socket closed.
void RunInvitingGame(const GameModuleRef& game, const PlayerEntry& player, MainDialogPort* dialog,
                     const std::function<void(std::shared_ptr<GameHandOverGiver>)>& begin);

// Connects to the player's registered direct address, taken unchanged; the
// player must have one (DirectIp not -1). limit: for each attempt.
void ConnectToPlayer(LineConnection& connection, const PlayerEntry& player, std::chrono::milliseconds limit,
                     LineConnection::ConnectHandler done);
// This client and the player announce the same address (one router's) and
// the player has told the lobby its LAN address: ConnectToPlayer tries that
// first, for at most kLanFirstLimit.
bool SharesRouterWith(const PlayerEntry& player);
constexpr std::chrono::milliseconds kLanFirstLimit{1500};

// The status field's text for an answer other than "ACCEPTED".
std::string InvitationOutcomeText(std::string_view answer, std::string_view playerName);

}  // namespace quorvil
