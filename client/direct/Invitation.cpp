#include "client/direct/Invitation.h"

#include "client/core/process/ClientGlobals.h"
#include "client/core/window/DialogControls.h"
#include "client/core/process/PmAttachment.h"
#include "client/core/process/RunningGames.h"
#include "client/core/process/Settings.h"
#include "client/direct/DirectProtocol.h"
#include "client/games/GameSession.h"
#include "common/ErrorTable.h"
#include "common/LineTransport.h"
#include "common/Threads.h"

#include <algorithm>
#include <poll.h>

namespace quorvil {
namespace {

constexpr uint32_t kInvitingGreen = Rgb(0, 128, 0);
constexpr std::string_view kLineBreak = "\r\n";

// Waits the time, or less when the connection is cancelled or the group stops.
void PauseUnlessWoken(SocketHandle socket, std::chrono::milliseconds pause) {
  pollfd fds[2] = {{CancelDescriptor(socket), POLLIN, 0}, {ThreadGroup::WakeDescriptorOfThisThread(), POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + pause;
  // Whole milliseconds, rounded down: the last part of one is waited again.
  while (std::chrono::steady_clock::now() < deadline) {
    const int ready = ::poll(fds, 2, std::max(RemainingMs(deadline), 1));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return;
  }
}

// The status dialog of one invitation, as InvitationThread changes it.
class StatusDialog {
public:
  StatusDialog(MainDialogPort* dialog, WindowHandle window) : dialog_(dialog), window_(window) {}
  void Set(ItemId item, std::string_view text) {
    if (dialog_ && window_ != kNoWindow) dialog_->SetWindowItemText(window_, item, text);
  }
  void Status(std::string_view text) { Set(kInvitationStatusField, text); }
  void Close() {
    if (WindowTable* windows = dialog_ ? dialog_->Windows() : nullptr) windows->Close(window_);
  }

private:
  MainDialogPort* const dialog_;
  const WindowHandle window_;
};

// Starts the status thread and waits until it has opened (or failed to open)
// the dialog. The dialog's end before a socket exists is seen as Cancelled.
std::shared_ptr<InvitationStatus> OpenStatus(ConnectionList& connections, MainDialogPort* dialog) {
  auto status = std::make_shared<InvitationStatus>();
  const bool started = connections.Threads().Start([status, dialog](ThreadGroup::Member& self) {
    InvitationStatusThread(status, dialog, self);
  });
  std::unique_lock lock(status->Mutex);
  if (!started) {
    status->WindowSet = true;
    status->Cancelled = true;  // the client is ending
  }
  status->WindowKnown.wait(lock, [&] { return status->WindowSet; });
  return status;
}

// Hands the socket to the status record; false when the user has cancelled
// already, so that no connection is made.
bool ShareSocket(InvitationStatus& status, const std::shared_ptr<Connection>& socket) {
  std::scoped_lock lock(status.Mutex);
  status.Socket = socket;
  return !status.Cancelled;
}

bool MarkAccepted(InvitationStatus& status) {
  std::scoped_lock lock(status.Mutex);
  if (status.Cancelled) return false;
  status.Accepted = true;
  return true;
}

// From the greeting to the game's end, or to the failure's text in the
// dialog. The connection is made; the caller closes it.
void Invite(Connection& connection, const GameModule& game, GameSession& session, const PlayerEntry& player,
            InvitationStatus& status, StatusDialog& window) {
  const SocketHandle socket = connection.Handle();
  // The greeting, not looked at; a cancel meanwhile sends no invitation.
  if (ReceiveLineWithStatus(socket, -1).Status == ReceiveStatus::Cancelled) {
    connection.Send(kDirectDisconnect);
    return;
  }
  connection.Send(InvitationLine(UserName.Get(), GameNameOf(game), game.Info.ProtocolMajor,
                                 game.Info.ProtocolMinor));
  const ReceivedLine answer = ReceiveLineWithStatus(socket, -1);
  const bool accepted = answer.Status == ReceiveStatus::Line &&
                        ReadInvitationAnswer(answer.Text).Kind == InvitationAnswerKind::Accepted;
  if (accepted && MarkAccepted(status)) {
    window.Close();
    RunningGameScope game(player.Name);
    if (session.Play(GameMode::Client, socket, player.Name)) connection.Send(kDirectDisconnect);
    return;
  }
  window.Status(InvitationOutcomeText(answer.Text, player.Name));
  connection.Send(kDirectDisconnect);
}

}  // namespace

std::string InvitationOutcomeText(std::string_view answer, std::string_view playerName) {
  std::string text;
  const InvitationAnswer reading = ReadInvitationAnswer(answer);
  const int32_t code = reading.ErrorCode;
  if (reading.Kind == InvitationAnswerKind::Error && code == ERR_NOT_ACCEPTED) {
    text.append(playerName).append(" did not accept your invitation!");
  } else if (reading.Kind == InvitationAnswerKind::Error && code >= 1 && code <= 9) {
    text.append(ErrorUserText(code));
  } else {
    text.append("Error while inviting:").append(kLineBreak).append(answer);
  }
  return text.append(kLineBreak).append("Client disconnected.");
}

bool SharesRouterWith(const PlayerEntry& player) {
  return player.LanIp != -1 && player.LanIp != player.DirectIp && player.DirectIp == OwnDirectIp.load();
}

bool ConnectToPlayer(Connection& connection, const PlayerEntry& player, int timeoutMs) {
  if (player.DirectIp == -1) return false;
  const auto addressOf = [](int32_t ip, int32_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = static_cast<uint32_t>(ip);
    address.sin_port = static_cast<uint16_t>(port & 0xFFFF);
    return address;
  };
  // Routers rarely loop a connection to their own external address back
  // inside: a player behind the same one is met at its LAN address first.
  if (SharesRouterWith(player)) {
    const int lanLimit = timeoutMs < 0 ? kLanFirstLimitMs : std::min(timeoutMs, kLanFirstLimitMs);
    if (connection.Connect(addressOf(player.LanIp, player.LanPort), lanLimit)) return true;
    if (!connection.AbandonConnect()) return false;
  }
  return connection.Connect(addressOf(player.DirectIp, player.DirectPort), timeoutMs);
}

void InvitationStatusThread(const std::shared_ptr<InvitationStatus>& status, MainDialogPort* dialog,
                            ThreadGroup::Member& self) {
  AttachThreadToPm();
  WindowTable* windows = dialog ? dialog->Windows() : nullptr;
  const WindowHandle window = windows ? dialog->OpenInvitationStatus() : kNoWindow;
  {
    std::scoped_lock lock(status->Mutex);
    status->Window = window;
    status->WindowSet = true;
  }
  status->WindowKnown.notify_all();
  if (window != kNoWindow) {
    self.SetWaker([windows, window] { windows->Close(window); });
    int result = 0;
    // Ends with the dialog: its button, Esc, its close command, the close
    // on acceptance, or the group's stop, which closes it too.
    if (windows->WaitForEnd(window, &result) != WindowTable::Wait::Ended) windows->Close(window);
  }
  std::shared_ptr<Connection> socket;
  {
    std::scoped_lock lock(status->Mutex);
    if (!status->Accepted) {
      status->Cancelled = true;
      socket = status->Socket;
    }
  }
  // The invitation's thread wakes from its connect or read, sends its
  // DISCONNECT and closes: the socket is only ever closed by its owner.
  if (socket) socket->Cancel();
  DetachThreadFromPm();
}

void InvitationThread(ConnectionList& connections, const DirectConnectionRef& entry, MainDialogPort* dialog,
                      ThreadGroup::Member& self) {
  AttachThreadToPm();
  self.SetWaker([&connections, entry] { connections.CancelEntry(entry); });
  const GameModule& game = *entry->Game;
  const PlayerEntry& player = *entry->Player;
  GameSession session(game, dialog);
  if (game.Info.GameType == QUORVIL_MULTIPLAYER_GAME) {
    ShowWarning(dialog, "Multiplayer games not yet supported!", "Unsupported game type");
  } else if (game.Info.GameType != QUORVIL_TWO_PLAYER_GAME) {
    ShowWarning(dialog, "Unknown game type!", "Unsupported game type");
  } else if (!self.Stopping() && session.Prepare()) {
    const std::shared_ptr<InvitationStatus> status = OpenStatus(connections, dialog);
    StatusDialog window(dialog, status->Window);
    window.Set(kInvitedPlayerField, PlayerDisplayText(player));
    window.Set(kInvitedGameField, GameNameOf(game) + " v" + GameVersionText(game.Info));
    window.Status("Creating socket...");
    if (auto connection = Connection::Create(); !connection) {
      window.Status("Could not create socket!");
    } else {
      connections.SetSocket(entry, connection);
      if (ShareSocket(*status, connection) && !self.Stopping()) {
        window.Status("Connecting to client...");
        PauseUnlessWoken(connection->Handle(), kConnectPause);
        if (!ConnectToPlayer(*connection, player)) {
          window.Status("Could not connect to client!");
        } else {
          window.Status("Sending invitation...");
          SetStatusPresParam(dialog, PresParam::BackgroundColor, kInvitingGreen);
          Invite(*connection, game, session, player, *status, window);
        }
      }
      connection->Close();
      connections.SetSocket(entry, nullptr);
    }
    window.Set(kInvitationCancelButton, "Close");
    session.End();
  }
  connections.RemoveConnection(entry);
  DetachThreadFromPm();
}

}  // namespace quorvil
