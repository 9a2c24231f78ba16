#include "client/direct/PlayerPing.h"

#include "client/core/process/PmAttachment.h"
#include "client/direct/DirectProtocol.h"
#include "client/direct/Invitation.h"
#include "common/ErrorTable.h"
#include "common/LineTransport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace quorvil {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kLineEnd = "\r\n";

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string Milliseconds(double ms) {
  char text[32] = {};
  std::snprintf(text, sizeof text, "%.1f ms", ms);
  return text;
}

std::string TimeOfDay(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[16] = {};
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

PingResult Ended(PingResult result) {
  result.At = std::chrono::system_clock::now();
  return result;
}

}  // namespace

PingResult PingPlayer(const PlayerEntry& player, std::chrono::milliseconds limit,
                      const std::function<void(const std::shared_ptr<Connection>&)>& made) {
  PingResult result;
  if (player.DirectIp == -1) {
    result.Outcome = PingOutcome::NoAddress;
    return Ended(result);
  }
  auto connection = Connection::Create();
  if (!connection) {
    result.Reason = std::strerror(errno);
    return Ended(result);
  }
  if (made) made(connection);
  const auto start = Clock::now();
  const auto deadline = start + limit;
  if (!ConnectToPlayer(*connection, player, static_cast<int>(limit.count()))) {
    const int error = errno;
    result.Outcome = error == ECONNREFUSED ? PingOutcome::Refused
                     : error == ETIMEDOUT  ? PingOutcome::NoAnswer
                                           : PingOutcome::Unreachable;
    result.Reason = std::strerror(error);
    return Ended(result);
  }
  result.ConnectMs = MillisecondsSince(start);
  const ReceivedLine greeting = ReceiveLineWithStatus(connection->Handle(), RemainingMs(deadline), deadline);
  result.GreetingMs = MillisecondsSince(start);
  if (greeting.Status == ReceiveStatus::Line && greeting.Text == kDirectGreeting) {
    result.Outcome = PingOutcome::Reachable;
  } else if (greeting.Status == ReceiveStatus::Line && ErrorReplyCode(greeting.Text) == ERR_TOO_MANY_CLIENTS) {
    result.Outcome = PingOutcome::Full;
  } else if (greeting.Status == ReceiveStatus::Line) {
    result.Outcome = PingOutcome::Unexpected;
    result.Answer = greeting.Text;
  } else if (greeting.Status == ReceiveStatus::Closed) {
    result.Outcome = PingOutcome::ClosedWithoutGreeting;
  } else {
    result.Outcome = PingOutcome::NoAnswer;
  }
  connection->Send(kDirectDisconnect);
  connection->Close();
  return Ended(result);
}

std::string PingResultText(const PingResult& result) {
  std::string text;
  switch (result.Outcome) {
    case PingOutcome::Reachable:
      text = "reachable: connected in " + Milliseconds(result.ConnectMs) + ", greeted after " +
             Milliseconds(result.GreetingMs);
      break;
    case PingOutcome::NoAddress: text = "not reachable: the player has no direct address"; break;
    case PingOutcome::Refused: text = "not reachable: the connection was refused (nothing listens there)"; break;
    case PingOutcome::NoAnswer:
      text = "not reachable: no answer within " + std::to_string(kPingLimit.count() / 1000) + " seconds";
      break;
    case PingOutcome::ClosedWithoutGreeting: text = "not reachable: the connection closed without a greeting"; break;
    case PingOutcome::Full: text = "not reachable: the player's client is full (too many connections)"; break;
    case PingOutcome::Unexpected: text = "not reachable: it answered \"" + result.Answer + "\""; break;
    case PingOutcome::Unreachable: text = "not reachable: " + result.Reason; break;
  }
  return text + " (at " + TimeOfDay(result.At) + ")";
}

std::string PlayerInformationText(const PlayerEntry& player, const PingResult* lastPing) {
  std::string text = "Name: " + player.Name + kLineEnd;
  text += "Direct address: ";
  text += player.DirectIp == -1 ? std::string("none") : FormatDirectAddress(player.DirectIp, player.DirectPort);
  text += kLineEnd;
  text += "Last ping: " + (lastPing ? PingResultText(*lastPing) : std::string("none yet"));
  return text;
}

std::optional<PingResult> PlayerPings::LastPing(int32_t playerId) const {
  std::scoped_lock lock(mutex_);
  auto it = last_.find(playerId);
  if (it == last_.end()) return std::nullopt;
  return it->second;
}

std::optional<PlayerEntry> PlayerPings::SelectedPlayer(MainDialogPort* dialog) {
  return ListedPlayer(dialog->SelectedItemHandle(kPlayersList));
}

void PlayerPings::ShowSelected(MainDialogPort* dialog, std::optional<int32_t> only) {
  const auto player = SelectedPlayer(dialog);
  if (only && (!player || player->Id != *only)) return;
  if (!player) {
    dialog->SetItemText(kInformationBox, "");  // the player has gone, or none is selected
    return;
  }
  const auto last = LastPing(player->Id);
  dialog->SetItemText(kInformationBox, PlayerInformationText(*player, last ? &*last : nullptr));
}

void PlayerPings::Selected(MainDialogPort* dialog) {
  if (dialog) ShowSelected(dialog);
}

void PlayerPings::PingPressed(MainDialogPort* dialog) {
  if (!dialog) return;
  const auto selected = SelectedPlayer(dialog);
  if (!selected) {
    dialog->SetItemText(kInformationBox, "Please select a player to ping!");
    return;
  }
  const PlayerEntry& player = *selected;
  // The last result stays in view until the new one replaces it.
  const auto last = LastPing(player.Id);
  dialog->SetItemText(kInformationBox, PlayerInformationText(player, last ? &*last : nullptr) + kLineEnd +
                                           "Pinging " + player.Name + "...");
  threads_.Start([this, dialog, player](ThreadGroup::Member& self) {
    AttachThreadToPm();
    const PingResult result = PingPlayer(player, kPingLimit, [&self](const std::shared_ptr<Connection>& connection) {
      self.SetWaker([connection] { connection->Cancel(); });
    });
    {
      std::scoped_lock lock(mutex_);
      last_[player.Id] = result;
    }
    // The selection is looked at and the box written in one call, so that a
    // selection that changes meanwhile never shows this player's result.
    if (!self.Stopping()) {
      dialog->RunAsOneCall([this, dialog, id = player.Id] { ShowSelected(dialog, id); });
    }
    DetachThreadFromPm();
  });
}

}  // namespace quorvil
