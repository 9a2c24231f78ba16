/*
 * Runs an invitation received from another client as a chain of loop events. Begin wires the
 * connection's lines, end and bytes and two timers to an InvitedExchange, whose results go through
 * Go, which acts only when there is a decision. Decided then closes the connection or moves its
 * socket to a game thread, and both ways lead to Finish, which reports the end once. The question
 * box is answered on the window thread and the answer is posted back, so exchange_, question_ and
 * connection_ are touched on the loop alone.
 */
#include "client/direct/IncomingConnection.h"

#include "client/core/process/PmAttachment.h"
#include "client/core/process/RunningGames.h"
#include "client/games/GameLaunch.h"
#include "common/LineTransport.h"

namespace quorvil {
namespace {

// How long a connection that we end may take to read our last lines.
constexpr std::chrono::milliseconds kLastLinesLinger{500};

}  // namespace

std::string InvitationQuestionText(const Invitation& invitation) {
  return invitation.InviterName + " is inviting you for " + invitation.GameName + "!\n\rDo you accept it?";
}

void PlayServerModeGame(const GameModule& module, Socket socket, const std::string& peerName,
                        MainDialogPort* dialog) {
  // Paired with the detach at the end; the game and its closing line run between the two.
  AttachThreadToPm();
  {
    // The inner block destroys this scope as soon as the game returns, before the last line is
    // sent and the close lingers.
    RunningGameScope game(peerName);
    LaunchServerMode(module, socket.Handle(), peerName, dialog);
  }
  SendLine(socket.Handle(), kDirectDisconnect);
  CloseAfterLastLines(socket, kLastLinesLinger);
  DetachThreadFromPm();
}

std::shared_ptr<IncomingConnection> IncomingConnection::Begin(EventLoop& loop, Socket socket, Setup setup) {
  auto connection = LineConnection::Adopt(loop, std::move(socket), LineConnection::Reading::NeverPastLineEnd);
  if (!connection) return nullptr;
  std::shared_ptr<IncomingConnection> self(new IncomingConnection(loop, std::move(connection), std::move(setup)));
  // The handlers below hold weak references, because self owns the exchange and the connection
  // that keep them, and strong ones would form a cycle. Nothing here keeps the object alive, so
  // the caller must hold the returned pointer until Ended has run.
  std::weak_ptr<IncomingConnection> weak = self;
  InvitedExchangeSetup exchange;
  exchange.Send = [weak](std::string_view text) {
    auto me = weak.lock();
    return me && me->connection_ && me->connection_->Send(text);
  };
  // For a full client the next setting short-circuits and the window thread is not asked.
  // Otherwise the check box is read once here, and a later tick does not change this connection.
  exchange.Full = self->setup_.Full;
  // A short call of the window thread's, which never waits for the loop.
  exchange.AutoReject = !self->setup_.Full && self->setup_.Dialog &&
                        self->setup_.Dialog->IsItemChecked(kAutoRejectCheckBox);
  exchange.FindGame = FindGameModule;
  exchange.AskUser = [weak](const Invitation& invitation, const GameModule&) {
    if (auto me = weak.lock()) me->Ask(invitation);
  };
  // Must be in place before the connection starts, since the handlers dereference exchange_.
  self->exchange_.emplace(std::move(exchange));
  self->connection_->Start(
      [weak](std::string line) {
        if (auto me = weak.lock()) me->Go(me->exchange_->LineArrived(line));
      },
      [weak](LineConnection::End) {
        auto me = weak.lock();
        if (!me) return;
        // Dropped first, so that a decision from PeerEnded finds no connection and Close goes
        // straight to Finish instead of waiting for another end.
        me->connection_.reset();
        if (me->exchange_->Waiting() == InvitedExchange::Step::Done) {
          me->Finish();
        } else {
          me->Go(me->exchange_->PeerEnded());
        }
      },
      [weak] {
        // The limit is for each character: a byte of the line starts it again.
        auto me = weak.lock();
        // A late byte does not revive a timer that has fired or been cancelled.
        if (!me || me->characterTimer_ == EventLoop::kNoTimer) return;
        me->loop_.CancelTimer(me->characterTimer_);
        me->StartInvitationTimer(me->characterTimer_, me->setup_.Limits.CharacterMs);
      });
  self->Go(self->exchange_->Start());
  // Start may have decided already, as it does for a full client; then no invitation is awaited
  // and no limit runs.
  if (self->exchange_->Waiting() == InvitedExchange::Step::Invitation) {
    self->StartInvitationTimer(self->characterTimer_, self->setup_.Limits.CharacterMs);
    self->StartInvitationTimer(self->lineTimer_, self->setup_.Limits.LineMs);
  }
  return self;
}

// The callback refers to one of the object's own timer members, so it may touch it only after the
// lock has shown the object alive. With a CharacterMs of 5000, each byte grants a new 5 seconds,
// while the LineMs timer runs on from the start; whichever fires first cancels the other.
void IncomingConnection::StartInvitationTimer(EventLoop::TimerId& timer, int32_t limitMs) {
  timer = loop_.StartTimer(std::chrono::milliseconds(limitMs), [weak = weak_from_this(), &timer] {
    if (auto me = weak.lock()) {
      // This timer has fired, so clearing its id leaves only the other one to cancel.
      timer = EventLoop::kNoTimer;
      me->CancelInvitationTimers();
      me->Go(me->exchange_->TimedOut());
    }
  });
}

void IncomingConnection::CancelInvitationTimers() {
  for (EventLoop::TimerId* timer : {&characterTimer_, &lineTimer_}) {
    if (*timer != EventLoop::kNoTimer) loop_.CancelTimer(*timer);
    *timer = EventLoop::kNoTimer;
  }
}

IncomingConnection::IncomingConnection(EventLoop& loop, std::shared_ptr<LineConnection> connection, Setup setup)
    : loop_(loop), connection_(std::move(connection)), setup_(std::move(setup)) {}

IncomingConnection::~IncomingConnection() { CancelInvitationTimers(); }

void IncomingConnection::Ask(const Invitation& invitation) {
  inviterName_ = invitation.InviterName;
  MainDialogPort* dialog = setup_.Dialog;
  WindowTable* windows = dialog ? dialog->Windows() : nullptr;
  if (!windows) {
    // Without a window table nobody can be asked, which counts as a refusal. It is given from
    // inside the AskUser callback, so the exchange must accept Answered before that call has
    // returned.
    Go(exchange_->Answered(UserAnswer::No));
    return;
  }
  question_ = dialog->OpenMessageBox({BoxOwner::Desktop, InvitationQuestionText(invitation), "Invitation arrived",
                                      BoxButtons::YesNo, BoxIcon::Question});
  if (question_ == kNoWindow) {  // the window loop has ended: the client is ending
    Go(exchange_->Answered(UserAnswer::Withdrawn));
    return;
  }
  // The answer comes on the window thread and goes to the loop; a session
  // gone by then finds nobody.
  windows->WhenEnded(question_, [&loop = loop_, weak = weak_from_this()](int result) {
    loop.Post([weak, result] {
      auto me = weak.lock();
      // CloseQuestion clears question_, so the late result of a box it closed is dropped here and
      // not taken for the user's answer.
      if (!me || me->question_ == kNoWindow) return;
      // Cleared before Answered, so that Decided finds no open box to close and shows no notice of
      // a withdrawal.
      me->question_ = kNoWindow;
      const UserAnswer answer = result == WindowTable::kClosedByLoop                     ? UserAnswer::Withdrawn
                                : static_cast<BoxAnswer>(result) == BoxAnswer::Yes ? UserAnswer::Yes
                                                                                   : UserAnswer::No;
      me->Go(me->exchange_->Answered(answer));
    });
  });
}

// Ask sets question_ only when there is a Dialog, so past the first test Dialog is not null.
void IncomingConnection::CloseQuestion(bool withdrawn) {
  if (question_ == kNoWindow) return;
  WindowTable* windows = setup_.Dialog->Windows();
  windows->Close(question_);
  question_ = kNoWindow;
  if (!withdrawn) return;
  const WindowHandle notice = setup_.Dialog->OpenMessageBox({BoxOwner::Desktop, inviterName_ +
                                                             " withdrew the invitation.", "Invitation withdrawn",
                                                             BoxButtons::Ok, BoxIcon::Information});
  windows->Forget(notice);
}

void IncomingConnection::Go(std::optional<InvitedResult> decided) {
  if (decided) Decided(*decided);
}

void IncomingConnection::Decided(const InvitedResult& result) {
  // Once the outcome is known nothing may time out, even while the connection lingers in closing.
  CancelInvitationTimers();
  switch (result.Outcome) {
    case InvitedOutcome::Withdrawn:
      // The inviter has said or done something before the answer (the
      // question goes with it, and the user is told), or the client ends.
      CloseQuestion(!stopping_ && !loop_.Stopped() && question_ != kNoWindow);
      Close(std::chrono::milliseconds(0));
      return;
    case InvitedOutcome::AcceptFailed:
      if (setup_.Dialog) {
        const WindowHandle box = setup_.Dialog->OpenMessageBox({BoxOwner::Desktop,
                                                                "The peer has closed the connection!",
                                                                "Connection lost", BoxButtons::Ok, BoxIcon::Error});
        if (WindowTable* windows = setup_.Dialog->Windows()) windows->Forget(box);
      }
      if (connection_) connection_->Send(kDirectDisconnect);
      Close(std::chrono::milliseconds(0));
      return;
    case InvitedOutcome::PlayServerMode: {
      // An empty Socket stands for a connection that is already gone, so that case and a failed
      // release meet the same test.
      Socket socket = connection_ ? connection_->Release() : Socket();
      if (!socket.IsOpen() || !setup_.Games) {
        // Not handed over (the peer has stopped reading "ACCEPTED"), or no
        // game can run here: the connection ends as after a failed launch.
        if (connection_) connection_->Send(kDirectDisconnect);
        Close(kLastLinesLinger);
        return;
      }
      connection_.reset();
      {
        const GameModuleRef module = result.Module;
        // The game's thread gets copies of its own, as this object may be gone long before the
        // game ends. The dialog is a bare pointer and must outlive the game.
        const std::string peer = result.Invite.InviterName;
        MainDialogPort* dialog = setup_.Dialog;
        // A shared owner, so that a refused start closes the socket here.
        auto owned = std::make_shared<Socket>(std::move(socket));
        auto gameEnded = setup_.GameEnded;
        const bool started = setup_.Games->Start([module, owned, peer, dialog, gameEnded] {
          PlayServerModeGame(*module, std::move(*owned), peer, dialog);
          if (gameEnded) gameEnded();
        });
        // A refused start reports toGame as false, since no game holds the connection.
        Finish(started);
      }
      return;
    }
    default:
      Close(kLastLinesLinger);  // everything has been said
      return;
  }
}

// The end handler comes only from a connection; without one, Finish has to be called here or Ended
// would not run.
void IncomingConnection::Close(std::chrono::milliseconds linger) {
  if (connection_) {
    connection_->Close(linger);  // the end handler finishes
  } else {
    Finish();
  }
}

void IncomingConnection::Stop() {
  if (finished_) return;
  // Set before the exchange is told, because Decided reads it to leave out the notice of a
  // withdrawal.
  stopping_ = true;
  Go(exchange_->Stopped());
  // Needed when Stopped yields no decision, as Go then does nothing.
  if (connection_) connection_->Close(std::chrono::milliseconds(0));
}

void IncomingConnection::Finish(bool toGame) {
  // The first caller settles what Ended is told; a later one finds finished_ set.
  if (finished_) return;
  finished_ = true;
  if (setup_.Ended) setup_.Ended(toGame);
}

}  // namespace quorvil
