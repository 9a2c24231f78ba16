#pragma once
// The client's connection to the lobby server, kept on the network loop for
// the whole life of the client: connect, register, follow the lobby in
// PlayerList and the players list box, answer pings, reconnect about once a
// second after every end. Each attempt is a LineConnection of its own.
// Loop thread only, but for Start, Shutdown and the LobbyLink calls (any
// thread), which reach it through the loop.

#include "client/core/lobby/HostLookup.h"
#include "client/core/lobby/LineConnection.h"
#include "client/core/lobby/LobbyLink.h"
#include "client/core/window/MainDialogPort.h"
#include "client/core/lobby/NameRequest.h"
#include "client/core/lobby/PlayerList.h"
#include "common/ChatProtocol.h"
#include "common/EventLoop.h"
#include "common/LobbyProtocol.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvil {

// The id the server gave this client with YOURID; -1 until it has told us.
// Written on the network loop only.
extern std::atomic<int32_t> OwnClientId;

class ServerLineHandler;

class ServerLink : public LobbyLink {
public:
  // dialog: the main dialog the link keeps up to date (nullptr: none). The
  // link must outlive the loop's run.
  ServerLink(EventLoop& loop, MainDialogPort* dialog);
  ~ServerLink() override;

  // Any thread: the first attempt begins on the loop.
  void Start();
  // Any thread: no attempt follows; a connection that is made says
  // DISCONNECT and closes so that its last lines arrive. ended runs on the
  // loop once the link has ended (within the close's linger).
  void Shutdown(std::function<void()> ended);
  // Loop thread: an attempt's connection is there (from its start to its end).
  bool HasConnection() const { return connection_ != nullptr; }

  bool PostLine(std::string_view text) override;
  void AskForName(std::string_view name) override;
  void RequestReconnect() override;
  void AnnounceDirectAddress(int32_t ip, int32_t port) override;

private:
  enum class Phase {
    Idle,        // before Start
    Waiting,     // the short wait before an attempt, or the pause after one
    Connecting,  // looking the host up, then connecting
    Following,   // connected: registered, following the lobby
    Ended,       // after Shutdown
  };

  void BeginAttempt();
  void Connect();
  void Resolved(std::optional<in_addr> address, uint16_t port);
  void Connected(bool made);
  void Register();
  // Sends the line, recording the report that its answer brings, if any.
  bool SendRecorded(std::string_view line);
  void OnLine(std::string line);
  void OnSilenceTimer();
  void FlushLater();
  // Ends the attempt: its word to the server, its status, the close; then
  // the pause before the next attempt, unless the link has ended.
  void EndAttempt();
  void Pause();
  void Ended();

  EventLoop& loop_;
  MainDialogPort* const dialog_;
  NameRequest nameRequest_;
  HostLookup lookup_;
  Phase phase_ = Phase::Idle;
  // The last connection ended with the server's word that it shuts down,
  // and none has been greeted since.
  bool serverShutDown_ = false;
  std::shared_ptr<LineConnection> connection_;
  std::unique_ptr<ServerLineHandler> handler_;
  std::atomic<bool> registered_{false};  // set on the loop: lines posted by other threads go out
  std::pair<int32_t, int32_t> toldAddress_{-1, -1};  // the direct address the server has last heard
  EventLoop::TimerId wait_ = EventLoop::kNoTimer;
  EventLoop::TimerId silence_ = EventLoop::kNoTimer;
  std::chrono::milliseconds silenceLimit_{0};
  std::chrono::steady_clock::time_point lastLine_;
  bool flushPosted_ = false;
  std::function<void()> onEnded_;
};

// What the host part of ServerAddress ("host:port") names, and its port;
// false when the port is no number.
bool ReadServerAddress(const std::string& address, std::string* host, uint16_t* port);

// How a line handler sends: the lines it answers with go to the same
// connection; false when the line is dropped.
using SendToServer = std::function<bool(std::string_view line)>;

// Acts on the server's lines. The players list box changes that the lines
// cause are gathered and handed to the window together by Flush, in order.
// The network loop only (one handler per connection).
class ServerLineHandler {
public:
  // names: where the requests for the chosen name are kept (nullptr: the
  // handler's own, for a connection of which nobody else asks a name).
  ServerLineHandler(MainDialogPort* dialog, SendToServer send, NameRequest* names = nullptr)
      : dialog_(dialog), send_(std::move(send)), names_(names ? *names : ownNames_) {}
  void HandleServerLine(std::string_view line);
  // Every item of the players list box goes, and PlayerList is emptied.
  void ClearPlayers();
  // Applies the gathered list box changes as one call to the window.
  void Flush();
  size_t PendingChanges() const { return pending_.size(); }
  // The server's greeting has come.
  bool Greeted() const { return greeted_; }
  // The server has said that it shuts down.
  bool ServerShutDown() const { return serverShutDown_; }

private:
  void HandleOtherLine(std::string_view line);
  void HandleClientInfo(const lobby::ClientInfo& info);
  void HandleStatus(const lobby::StatusReport& report);
  // Puts the player into the players list box, with what it is doing.
  void ListPlayer(const PlayerEntry& entry);
  void HandleOwnReport(const std::string& name);
  // A player who held the chosen name has left it: ask for it again.
  void NameFreed(std::string_view name);
  void DeleteItem(int32_t id);

  MainDialogPort* const dialog_;
  SendToServer send_;
  NameRequest ownNames_;
  NameRequest& names_;
  std::vector<ListChange> pending_;
  bool greeted_ = false;
  // READY has come: the server now acts on our lines, so a report about us
  // carries a name it has decided on, no longer the placeholder every
  // newcomer gets.
  bool ready_ = false;
  bool refusalShown_ = false;
  bool serverShutDown_ = false;
};

}  // namespace quorvil
