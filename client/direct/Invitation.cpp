/*
 * Carries an invitation from the game's thread through the network loop and back. RunInvitingGame
 * prepares the module, hands a giver to begin and sleeps in Take. On the loop, OutgoingInvitation
 * moves step_ from the pause to connecting, greeting and answer, driven by a timer, the
 * connection's handlers and the dialog. The ends meet in Over(), which drops the giver, so the
 * waiting thread wakes with the connected socket or an empty one. Handlers test step_ first, so
 * that events arriving after a cancel change nothing.
 */
#include "client/direct/Invitation.h"

#include "client/core/process/ClientGlobals.h"
#include "client/core/process/PmAttachment.h"
#include "client/core/process/RunningGames.h"
#include "client/core/process/Settings.h"
#include "client/core/window/DialogControls.h"
#include "client/direct/DirectProtocol.h"
#include "client/games/GameSession.h"
#include "common/ErrorTable.h"
#include "common/LineTransport.h"

#include <algorithm>

namespace quorvil {
namespace {

constexpr uint32_t kInvitingGreen = Rgb(0, 128, 0);
constexpr std::string_view kLineBreak = "\r\n";
// How long a connection that we end may take to read our last lines.
constexpr std::chrono::milliseconds kLastLinesLinger{500};

// Address and port are copied without a byte swap, so both must already be in the network order
// that sockaddr_in requires. Only the low 16 bits of the port are kept.
sockaddr_in AddressOf(int32_t ip, int32_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = static_cast<uint32_t>(ip);
  address.sin_port = static_cast<uint16_t>(port & 0xFFFF);
  return address;
}

}  // namespace

// The first call settles the matter, even with an empty socket; the socket of a later one is not
// stored. done_ and socket_ change under one lock, so Take cannot see the flag without its socket.
void GameHandOver::Give(Socket socket) {
  {
    MutexLock lock(mutex_);
    if (done_) return;
    done_ = true;
    socket_ = std::move(socket);
  }
  given_.notify_all();
}

// Returns at once when Give came first, because the wait tests done_ and does not rely on the
// notification alone. The socket is moved out, so only one caller can have it.
Socket GameHandOver::Take() {
  MutexLock lock(mutex_);
  given_.wait(mutex_, [this]() NO_THREAD_SAFETY_ANALYSIS { return done_; });  // under the lock the wait holds
  return std::move(socket_);
}

std::string InvitationOutcomeText(std::string_view answer, std::string_view playerName) {
  std::string text;
  const InvitationAnswer reading = ReadInvitationAnswer(answer);
  const int32_t code = reading.ErrorCode;
  // Tested before the range below, so that this code gets the text with the player's name whatever
  // its number is.
  if (reading.Kind == InvitationAnswerKind::Error && code == ERR_NOT_ACCEPTED) {
    text.append(playerName).append(" did not accept your invitation!");
  } else if (reading.Kind == InvitationAnswerKind::Error && code >= 1 && code <= 9) {
    text.append(ErrorUserText(code));
  } else {
    // Reached by other codes outside 1 to 9 and by lines that are no error reply. An empty answer
    // leaves a blank line under the heading.
    text.append("Error while inviting:").append(kLineBreak).append(answer);
  }
  return text.append(kLineBreak).append("Client disconnected.");
}

bool SharesRouterWith(const PlayerEntry& player) {
  // A LAN address of -1 is not known, and one equal to the direct address would only lead to the
  // same host.
  return player.LanIp != -1 && player.LanIp != player.DirectIp && player.DirectIp == OwnDirectIp.load();
}

void ConnectToPlayer(LineConnection& connection, const PlayerEntry& player, std::chrono::milliseconds limit,
                     LineConnection::ConnectHandler done) {
  const sockaddr_in direct = AddressOf(player.DirectIp, player.DirectPort);
  // Routers rarely loop a connection to their own external address back
  // inside: a player behind the same one is met at its LAN address first.
  if (SharesRouterWith(player)) {
    std::weak_ptr<LineConnection> weak = connection.shared_from_this();
    // With the ten minutes of kSystemConnectLimit, the LAN attempt gets 1.5 seconds and the direct
    // one after it the full ten minutes.
    connection.Connect(AddressOf(player.LanIp, player.LanPort), std::min(limit, kLanFirstLimit),
                       [weak, direct, limit, done](bool connected) {
                         auto again = weak.lock();
                         // A success is final, and with the connection gone there is nothing left
                         // to retry on; in both cases done gets this first result.
                         if (connected || !again) {
                           done(connected);
                           return;
                         }
                         again->Connect(direct, limit, done);
                       });
    return;
  }
  connection.Connect(direct, limit, std::move(done));
}

std::shared_ptr<OutgoingInvitation> OutgoingInvitation::Begin(EventLoop& loop, Setup setup) {
  std::shared_ptr<OutgoingInvitation> self(new OutgoingInvitation(loop, std::move(setup)));
  // The timer, dialog and connection handlers hold only this weak reference, so the caller must
  // keep the returned pointer until Ended has run, or the invitation dies with it.
  std::weak_ptr<OutgoingInvitation> weak = self;
  MainDialogPort* dialog = self->setup_.Dialog;
  WindowTable* windows = dialog ? dialog->Windows() : nullptr;
  if (windows) self->window_ = dialog->OpenInvitationStatus();
  // Without a dialog window_ stays kNoWindow, Set does nothing, and the invitation goes on unseen.
  if (self->window_ != kNoWindow) {
    // The dialog's end (its button, Esc, its close command, the close on
    // acceptance, the window loop's end) comes back to the loop.
    windows->WhenEnded(self->window_, [&loop, weak](int) {
      loop.Post([weak] {
        if (auto me = weak.lock()) me->Cancel();
      });
    });
  }
  const GameModule& game = *self->setup_.Game;
  self->Set(kInvitedPlayerField, PlayerDisplayText(self->setup_.Player));
  self->Set(kInvitedGameField, GameNameOf(game) + " v" + GameVersionText(game.Info));
  self->Status("Creating socket...");
  self->connection_ = LineConnection::Create(loop, LineConnection::Reading::NeverPastLineEnd);
  if (!self->connection_) {
    self->step_ = Step::Over;
    self->Status("Could not create socket!");
    self->Set(kInvitationCancelButton, "Close");
    // Told from the loop, never from inside Begin, as every other end.
    loop.Post([weak] {
      if (auto me = weak.lock()) me->Over();
    });
    return self;
  }
  self->Status("Connecting to client...");
  self->pause_ = loop.StartTimer(kConnectPause, [weak] {
    if (auto me = weak.lock()) {
      // The timer has fired, so neither Cancel nor the destructor may cancel its id again.
      me->pause_ = EventLoop::kNoTimer;
      me->Connect();
    }
  });
  return self;
}

OutgoingInvitation::~OutgoingInvitation() {
  if (pause_ != EventLoop::kNoTimer) loop_.CancelTimer(pause_);
}

void OutgoingInvitation::Set(ItemId item, std::string_view text) {
  // A short call of the window thread's, which never waits for the loop.
  if (setup_.Dialog && window_ != kNoWindow) setup_.Dialog->SetWindowItemText(window_, item, text);
}

void OutgoingInvitation::Status(std::string_view text) { Set(kInvitationStatusField, text); }

void OutgoingInvitation::Connect() {
  if (setup_.Player.DirectIp == -1) {  // not tried
    step_ = Step::Over;
    connection_.reset();
    Status("Could not connect to client!");
    Set(kInvitationCancelButton, "Close");
    Over();
    return;
  }
  step_ = Step::Connecting;
  std::weak_ptr<OutgoingInvitation> weak = weak_from_this();
  ConnectToPlayer(*connection_, setup_.Player, kSystemConnectLimit, [weak](bool connected) {
    auto me = weak.lock();
    // A Cancel during the attempt has set step_ to Over and reported the end already, so a result
    // arriving after it is dropped.
    if (!me || me->step_ != Step::Connecting) return;
    if (connected) {
      me->Connected();
      return;
    }
    me->step_ = Step::Over;
    me->connection_.reset();
    me->Status("Could not connect to client!");
    me->Set(kInvitationCancelButton, "Close");
    me->Over();
  });
}

void OutgoingInvitation::Connected() {
  Status("Sending invitation...");
  SetStatusPresParam(setup_.Dialog, PresParam::BackgroundColor, kInvitingGreen);
  // Set before Start, because Line and the end handler choose what to do by step_.
  step_ = Step::Greeting;
  std::weak_ptr<OutgoingInvitation> weak = weak_from_this();
  connection_->Start(
      [weak](std::string line) {
        if (auto me = weak.lock()) me->Line(line);
      },
      [weak](LineConnection::End) {
        auto me = weak.lock();
        if (!me) return;
        // The peer's end before its answer reads as an empty answer.
        if (me->step_ == Step::Greeting || me->step_ == Step::Answer) me->Judge("");
        // Also reached after Judge or Cancel has closed the connection with a linger. Both leave
        // step_ at Over, so nothing is judged twice and only the report remains.
        me->connection_.reset();
        me->Over();
      });
}

// The first line counts as the greeting whatever it says and draws the INVITE line; the second is
// the answer. Later lines meet step_ at Over and are ignored.
void OutgoingInvitation::Line(const std::string& line) {
  if (step_ == Step::Greeting) {
    // The greeting, not looked at.
    const GameModule& game = *setup_.Game;
    connection_->Send(InvitationLine(UserName.Get(), GameNameOf(game), game.Info.ProtocolMajor,
                                     game.Info.ProtocolMinor));
    step_ = Step::Answer;
  } else if (step_ == Step::Answer) {
    Judge(line);
  }
}

void OutgoingInvitation::Judge(const std::string& answer) {
  step_ = Step::Over;
  if (ReadInvitationAnswer(answer).Kind == InvitationAnswerKind::Accepted && connection_) {
    // Closing the dialog comes back as a posted Cancel; with accepted_ set, that call only forgets
    // the window handle.
    accepted_ = true;
    if (WindowTable* windows = setup_.Dialog ? setup_.Dialog->Windows() : nullptr) windows->Close(window_);
    // Whole, for the game's thread; nothing of the loop touches it again.
    Socket socket = connection_->Release();
    if (socket.IsOpen()) {
      connection_.reset();
      // Must come before Over, which drops the giver and would otherwise send the game's thread an
      // empty socket.
      setup_.HandOver->Give(std::move(socket));
      Over();
      return;
    }
  }
  Status(InvitationOutcomeText(answer, setup_.Player.Name));
  if (connection_) {
    connection_->Send(kDirectDisconnect);
    connection_->Close(kLastLinesLinger);  // the end handler ends it
  }
  Set(kInvitationCancelButton, "Close");
}

// Comes from the dialog's posted end and directly from Stop, so it must bear a second call: the
// first leaves step_ at Over, and the next then returns without reporting again.
void OutgoingInvitation::Cancel() {
  window_ = kNoWindow;  // ended: nothing more is set in it
  if (accepted_) return;
  const Step was = step_;
  step_ = Step::Over;
  switch (was) {
    case Step::Pausing:
    case Step::Connecting:
      // Nothing is connected yet: nobody to tell, nothing to wait for.
      if (pause_ != EventLoop::kNoTimer) loop_.CancelTimer(pause_);
      pause_ = EventLoop::kNoTimer;
      connection_.reset();
      Over();
      return;
    case Step::Greeting:
    case Step::Answer:
      // step_ is Over by now, so the end handler will show no outcome for the cancelled
      // invitation.
      connection_->Send(kDirectDisconnect);
      connection_->Close(kLastLinesLinger);  // its end handler ends the invitation
      return;
    case Step::Over:
      return;  // answered already; its connection is closing, or gone
  }
}

void OutgoingInvitation::Stop() {
  if (WindowTable* windows = setup_.Dialog && window_ != kNoWindow ? setup_.Dialog->Windows() : nullptr) {
    windows->Close(window_);
  }
  // Called directly because the dialog's own end arrives only through a later post, and without a
  // dialog not at all.
  Cancel();
}

// HandOver doubles as the mark that the end is still to be reported. Dropping the last reference
// to the giver hands over an empty socket if none was given, which wakes the game's thread in
// Take.
void OutgoingInvitation::Over() {
  if (!setup_.HandOver) return;  // over already
  setup_.HandOver.reset();       // no game, unless given already
  if (setup_.Ended) setup_.Ended();
}

void RunInvitingGame(const GameModuleRef& game, const PlayerEntry& player, MainDialogPort* dialog,
                     const std::function<void(std::shared_ptr<GameHandOverGiver>)>& begin) {
  AttachThreadToPm();
  GameSession session(*game, dialog);
  if (game->Info.GameType == QUORVIL_MULTIPLAYER_GAME) {
    ShowWarning(dialog, "Multiplayer games not yet supported!", "Unsupported game type");
  } else if (game->Info.GameType != QUORVIL_TWO_PLAYER_GAME) {
    ShowWarning(dialog, "Unknown game type!", "Unsupported game type");
  } else if (session.Prepare()) {
    auto handOver = std::make_shared<GameHandOver>();
    // The giver is passed as a temporary, so this thread keeps no reference to it: if begin or the
    // loop lets it go unused, its destructor ends the wait in Take.
    begin(std::make_shared<GameHandOverGiver>(handOver));
    Socket socket = handOver->Take();
    // An empty socket means that the invitation came to nothing; the prepared session is still
    // ended below.
    if (socket.IsOpen()) {
      bool played = false;
      {
        // This scope is gone before the closing line and the linger, so it covers the play alone.
        RunningGameScope running(player.Name);
        played = session.Play(GameMode::Client, socket.Handle(), player.Name);
      }
      // A game that could not start ends without a word.
      if (played) SendLine(socket.Handle(), kDirectDisconnect);
      // Done whether or not the game was played; only the line before it depends on that.
      CloseAfterLastLines(socket, kLastLinesLinger);
    }
    session.End();
  }
  DetachThreadFromPm();
}

}  // namespace quorvil
