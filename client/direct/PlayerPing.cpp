/*
 * Tests whether a player's client can be reached directly, and shows the result in the information
 * box. PingPressed posts the work to the network loop, where a Ping connects to one address after
 * another, waits for the first line and tells its outcome once through PingDone. The result is
 * stored in last_ under mutex_, since the window side reads it too, and the box is then rewritten
 * if that player is still selected. One deadline covers all connects and the greeting together.
 */
#include "client/direct/PlayerPing.h"

#include "client/core/lobby/LineConnection.h"
#include "client/direct/DirectProtocol.h"
#include "client/direct/Invitation.h"
#include "common/ErrorTable.h"
#include "common/LineTransport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <vector>

namespace quorvil {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kLineEnd = "\r\n";

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One decimal: 12.34 becomes "12.3 ms".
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

// Stamps a result that no Ping produced; a Ping's own results get their time in Tell.
PingResult Ended(PingResult result) {
  result.At = std::chrono::system_clock::now();
  return result;
}

// One ping on the loop: its own non-blocking connect, so that a failure
// keeps the system's reason, then the greeting read in blocks.
class Ping : public std::enable_shared_from_this<Ping> {
public:
  Ping(EventLoop& loop, PingDone done) : loop_(loop), done_(std::move(done)) {}

  // Needs an owning shared_ptr to exist already, because of shared_from_this. From here self_
  // keeps the object alive until End gives it up, so the caller may drop its pointer at once.
  void Begin(const PlayerEntry& player, std::chrono::milliseconds limit) {
    start_ = Clock::now();
    deadline_ = start_ + limit;
    self_ = shared_from_this();  // alive until its end, whoever else lets go
    std::vector<sockaddr_in> addresses;
    if (SharesRouterWith(player)) addresses.push_back(Address(player.LanIp, player.LanPort));
    // Added whether or not there is a LAN address, so tries_ has at least one entry when Try takes
    // its front.
    addresses.push_back(Address(player.DirectIp, player.DirectPort));
    tries_ = std::move(addresses);
    // The loop's end cuts the ping short.
    atStop_ = loop_.AtStop([weak = weak_from_this()] {
      if (auto me = weak.lock()) {
        me->atStop_ = 0;
        me->Stopped();
      }
    });
    Try();
  }

private:
  // No htonl or htons here: the fields already hold the bytes in network order. Port 8080 is
  // 0x1F90, which DirectPortField on a little-endian machine gives as 0x901F, or 36895, and that
  // number goes back into sin_port unchanged.
  static sockaddr_in Address(int32_t ip, int32_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = static_cast<uint32_t>(ip);
    address.sin_port = static_cast<uint16_t>(port & 0xFFFF);
    return address;
  }

  // Takes the next address off tries_, so the list must not be empty; ConnectEnded checks that
  // before it calls again.
  void Try() {
    const sockaddr_in address = tries_.front();
    tries_.erase(tries_.begin());
    socket_ = Socket::CreateTcp();
    const int fd = socket_.Handle();
    if (fd < 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
      Fail(errno);
      return;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      // Posted rather than called, so that a connect that finishes at once also reaches
      // ConnectEnded from the loop and not from inside Try.
      loop_.Post([weak = weak_from_this()] {
        if (auto me = weak.lock()) me->ConnectEnded(0);
      });
      return;
    }
    if (errno != EINPROGRESS) {
      // Copied at once, as later calls may overwrite errno before the task runs.
      const int error = errno;
      loop_.Post([weak = weak_from_this(), error] {
        if (auto me = weak.lock()) me->ConnectEnded(error);
      });
      return;
    }
    watched_ = loop_.Watch(fd, EventLoop::kWritable, [this](uint32_t) {
      int error = 0;
      socklen_t size = sizeof error;
      // Writable means only that the connect is over; SO_ERROR tells how, with 0 for success.
      if (::getsockopt(socket_.Handle(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      ConnectEnded(error);
    });
    if (!watched_) {
      Fail(errno);
      return;
    }
    // The LAN address first, for a short while; the announced one for the rest.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    const auto limit = tries_.empty() ? left : std::min(left, kLanFirstLimit);
    // If the deadline has passed already, the time left is negative and is raised to 0, so the
    // timer is due at once.
    timer_ = loop_.StartTimer(std::max(limit, std::chrono::milliseconds(0)), [this] {
      timer_ = EventLoop::kNoTimer;
      ConnectEnded(ETIMEDOUT);
    });
  }

  // Every connect that got under way ends here, with 0 or an errno value. A failure moves on to
  // the next address while time remains; only the last failure is reported.
  void ConnectEnded(int error) {
    // A posted call can still arrive after the ping has ended, for instance when the loop was
    // stopped in between.
    if (ended_) return;
    // Before the socket is closed or handed on, since Unwatch needs its handle.
    StopWaiting();
    if (error != 0) {
      socket_.Close();
      if (!tries_.empty() && Clock::now() < deadline_) {
        Try();
        return;
      }
      Fail(error);
      return;
    }
    // Counted from the start of the ping, not of this connect: 300 ms lost on the LAN address and
    // 40 ms on the announced one give 340.0 ms.
    result_.ConnectMs = MillisecondsSince(start_);
    connection_ = LineConnection::Adopt(loop_, std::move(socket_), LineConnection::Reading::InBlocks);
    if (!connection_) {
      Fail(errno);
      return;
    }
    // The handlers hold the ping weakly: it owns the connection, and a strong pointer back would
    // keep both alive.
    std::weak_ptr<Ping> weak = weak_from_this();
    connection_->Start(
        [weak](std::string line) {
          if (auto me = weak.lock()) me->Greeted(line);
        },
        [weak](LineConnection::End) {
          if (auto me = weak.lock()) me->ConnectionEnded();
        });
    // The greeting gets what the connects left of the limit, not a fresh one.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    timer_ = loop_.StartTimer(std::max(left, std::chrono::milliseconds(0)), [weak] {
      if (auto me = weak.lock()) {
        me->timer_ = EventLoop::kNoTimer;
        me->Judged(PingOutcome::NoAnswer);
      }
    });
  }

  void Greeted(const std::string& line) {
    // Only the first line is judged; anything after it is ignored.
    if (greeted_) return;
    result_.GreetingMs = MillisecondsSince(start_);
    if (line == kDirectGreeting) {
      Judged(PingOutcome::Reachable);
    } else if (ErrorReplyCode(line) == ERR_TOO_MANY_CLIENTS) {
      Judged(PingOutcome::Full);
    } else {
      result_.Answer = line;
      Judged(PingOutcome::Unexpected);
    }
  }

  // The answer is in (or its time is over): DISCONNECT, and the close that
  // delivers it; the result is told at once.
  void Judged(PingOutcome outcome) {
    // Whichever comes first, the line or the timer, settles the outcome; the other finds greeted_
    // set.
    if (greeted_) return;
    greeted_ = true;
    if (outcome == PingOutcome::NoAnswer) result_.GreetingMs = MillisecondsSince(start_);
    result_.Outcome = outcome;
    StopWaiting();
    connection_->Send(kDirectDisconnect);
    connection_->Close();
    Tell();
  }

  // Runs after the close in Judged as well as when the peer goes first. Only in the second case is
  // there still an outcome to tell; in both, the connection is let go and the ping ends.
  void ConnectionEnded() {
    if (!greeted_) {
      greeted_ = true;
      result_.GreetingMs = MillisecondsSince(start_);
      result_.Outcome = PingOutcome::ClosedWithoutGreeting;
      StopWaiting();
      Tell();
    }
    connection_.reset();
    End();
  }

  // For failures before a LineConnection exists, so there is no end to wait for and the ping
  // finishes here. A timeout counts as NoAnswer and a refusal as Refused; everything else is
  // Unreachable, the one outcome whose text shows Reason.
  void Fail(int error) {
    result_.Outcome = error == ECONNREFUSED ? PingOutcome::Refused
                      : error == ETIMEDOUT  ? PingOutcome::NoAnswer
                                            : PingOutcome::Unreachable;
    result_.Reason = std::strerror(error);
    greeted_ = true;
    Tell();
    End();
  }

  void Stopped() {
    if (!greeted_) {
      greeted_ = true;
      result_.Outcome = PingOutcome::NoAnswer;
      StopWaiting();
      Tell();
    }
    if (connection_) return;  // its own end follows from the loop's
    End();
  }

  void StopWaiting() {
    if (watched_) loop_.Unwatch(socket_.Handle());
    watched_ = false;
    if (timer_ != EventLoop::kNoTimer) loop_.CancelTimer(timer_);
    timer_ = EventLoop::kNoTimer;
  }

  void Tell() {
    if (!done_) return;
    result_.At = std::chrono::system_clock::now();
    // Moved out and cleared before the call, so the result is told at most once.
    PingDone done = std::move(done_);
    done_ = nullptr;
    done(result_);
  }

  void End() {
    if (ended_) return;
    ended_ = true;
    // Must come before the close, which would take away the handle to unwatch.
    StopWaiting();
    socket_.Close();
    if (atStop_) loop_.CancelAtStop(atStop_);
    atStop_ = 0;
    // Not here: this may run inside one of its handlers.
    loop_.Post([self = std::move(self_)] {});
  }

  EventLoop& loop_;
  PingDone done_;
  std::shared_ptr<Ping> self_;
  std::vector<sockaddr_in> tries_;
  Clock::time_point start_, deadline_;
  Socket socket_;  // while connecting
  bool watched_ = false;
  std::shared_ptr<LineConnection> connection_;
  EventLoop::TimerId timer_ = EventLoop::kNoTimer;
  EventLoop::StopTaskId atStop_ = 0;
  // Set once the outcome is settled, by a failure, a timeout or a stop as well as by a greeting.
  bool greeted_ = false;
  bool ended_ = false;
  PingResult result_;
};

}  // namespace

// Without a direct address, done runs before this returns, on the caller's thread; no connection
// is tried, even if a LAN address is known.
void PingPlayer(EventLoop& loop, const PlayerEntry& player, std::chrono::milliseconds limit, PingDone done) {
  if (player.DirectIp == -1) {
    PingResult result;
    result.Outcome = PingOutcome::NoAddress;
    done(Ended(result));
    return;
  }
  std::make_shared<Ping>(loop, std::move(done))->Begin(player, limit);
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
      // Whole seconds, cut and not rounded: a limit of 2500 ms would read as 2.
      text = "not reachable: no answer within " + std::to_string(kPingLimit.count() / 1000) + " seconds";
      break;
    case PingOutcome::ClosedWithoutGreeting: text = "not reachable: the connection closed without a greeting"; break;
    case PingOutcome::Full: text = "not reachable: the player's client is full (too many connections)"; break;
    case PingOutcome::Unexpected: text = "not reachable: it answered \"" + result.Answer + "\""; break;
    case PingOutcome::Unreachable: text = "not reachable: " + result.Reason; break;
  }
  return text + " (at " + TimeOfDay(result.At) + ")";
}

// A null lastPing reads as "none yet". The text has no line end after its last line, so
// PingPressed adds one before its own.
std::string PlayerInformationText(const PlayerEntry& player, const PingResult* lastPing) {
  std::string text = "Name: " + player.Name + kLineEnd;
  text += "Direct address: ";
  text += player.DirectIp == -1 ? std::string("none") : FormatDirectAddress(player.DirectIp, player.DirectPort);
  text += kLineEnd;
  text += "Last ping: " + (lastPing ? PingResultText(*lastPing) : std::string("none yet"));
  return text;
}

// Returns a copy made under the lock, as the loop thread may replace the entry right afterwards.
std::optional<PingResult> PlayerPings::LastPing(int32_t playerId) const {
  std::scoped_lock lock(mutex_);
  auto it = last_.find(playerId);
  if (it == last_.end()) return std::nullopt;
  return it->second;
}

std::optional<PlayerEntry> PlayerPings::SelectedPlayer(MainDialogPort* dialog) {
  return ListedPlayer(dialog->SelectedItemHandle(kPlayersList));
}

// With only set, the box is left alone unless that player is selected: when a ping of player 7
// ends while player 9 is selected, nothing is written. The result stays in last_ and shows once 7
// is selected again. Without only, an empty selection clears the box.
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
  // The entry is captured by value, so the ping uses the addresses as they were when the button
  // was pressed.
  loop_.Post([this, dialog, player] {
    PingPlayer(loop_, player, kPingLimit, [this, dialog, id = player.Id](const PingResult& result) {
      {
        // The lock is released before RunAsOneCall, because ShowSelected takes the same mutex
        // through LastPing.
        std::scoped_lock lock(mutex_);
        last_[id] = result;
      }
      // The selection is looked at and the box written in one call, so that
      // a selection that changes meanwhile never shows this player's
      // result. A short call of the window thread's; none at the loop's end.
      if (loop_.Stopped()) return;
      dialog->RunAsOneCall([this, dialog, id] { ShowSelected(dialog, id); });
    });
  });
}

}  // namespace quorvil
