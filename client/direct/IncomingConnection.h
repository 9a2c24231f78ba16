#pragma once
// The invited side of one direct connection, on the network loop: the
// exchange up to the user's answer (InvitedExchange), the question box, and
// then the game in server mode on a thread of its own, which takes the
// socket whole. The question is a box that the window thread shows without
// anyone waiting for it; its answer is posted back to the loop. Loop thread
// only, from Begin to the end handler; the game's thread only in the game.

#include "client/core/lobby/LineConnection.h"
#include "client/core/window/MainDialogPort.h"
#include "client/direct/InvitedExchange.h"
#include "client/games/GameThreads.h"
#include "common/EventLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvil {

class IncomingConnection : public std::enable_shared_from_this<IncomingConnection> {
public:
  struct Setup {
    MainDialogPort* Dialog = nullptr;  // the question, the automatic rejection
    InvitationLimits Limits;
    GameThreads* Games = nullptr;      // where an accepted game runs; none: no game
    bool Full = false;                 // refused at once with ERROR 001
    // Once, on the loop, when the loop is done with the connection: toGame
    // when its game has taken it over and goes on on its own thread.
    std::function<void(bool toGame)> Ended;
    // On the game's thread, as its game has ended and the socket is closed.
    std::function<void()> GameEnded;
  };

  // Greets the peer of the accepted socket and goes on from the loop's
  // events; nullptr (the socket closed, Ended not run) when the loop cannot
  // watch it.
  static std::shared_ptr<IncomingConnection> Begin(EventLoop& loop, Socket socket, Setup setup);
  ~IncomingConnection();
  IncomingConnection(const IncomingConnection&) = delete;
  IncomingConnection& operator=(const IncomingConnection&) = delete;

  // The client is ending: an open question goes, nothing more is said, and
  // the connection closes.
  void Stop();

private:
  IncomingConnection(EventLoop& loop, std::shared_ptr<LineConnection> connection, Setup setup);
  void Go(std::optional<InvitedResult> decided);
  void Ask(const Invitation& invitation);
  void CloseQuestion(bool withdrawn);
  void Decided(const InvitedResult& result);
  void Close(std::chrono::milliseconds linger);
  void Finish(bool toGame = false);

  EventLoop& loop_;
  std::shared_ptr<LineConnection> connection_;
  Setup setup_;
  std::optional<InvitedExchange> exchange_;
  // While the invitation is awaited: the time since its last byte, and the whole line's.
  void StartInvitationTimer(EventLoop::TimerId& timer, int32_t limitMs);
  void CancelInvitationTimers();
  EventLoop::TimerId characterTimer_ = EventLoop::kNoTimer;
  EventLoop::TimerId lineTimer_ = EventLoop::kNoTimer;
  WindowHandle question_ = kNoWindow;
  std::string inviterName_;  // for the notice of a withdrawal
  bool stopping_ = false;  // the client is ending: nobody is told anything more
  bool finished_ = false;
};

// The question of an invitation: "<inviter> is inviting you for <game>!",
// LF CR, "Do you accept it?".
std::string InvitationQuestionText(const Invitation& invitation);

// The invited side's game, on its game thread: load, set up, play in server
// mode, unload; then "DISCONNECT" and the socket closed so that the line
// arrives. The thread owns the socket from here on.
void PlayServerModeGame(const GameModule& module, Socket socket, const std::string& peerName,
                        MainDialogPort* dialog);

}  // namespace quorvil
