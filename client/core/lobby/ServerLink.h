#pragma once
// The client's connection to the lobby server, kept by ServerCommThread for
// the whole life of the client: connect, register, follow the lobby in
// PlayerList and the players list box, answer pings, reconnect about once a
// second after every end. Each attempt is a Connection of its own.

#include "client/core/lobby/Connection.h"
#include "client/core/lobby/LobbyLink.h"
#include "client/core/window/MainDialogPort.h"
#include "client/core/lobby/NameRequest.h"
#include "client/core/lobby/PlayerList.h"
#include "common/ChatProtocol.h"
#include "common/LobbyProtocol.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <vector>

namespace quorvil {

// The id the server gave this client with YOURID; -1 until it has told us.
// Written by ServerCommThread only.
extern std::atomic<int32_t> OwnClientId;

class ServerLink : public LobbyLink {
public:
  // dialog: the main dialog the link keeps up to date (nullptr: none).
  explicit ServerLink(MainDialogPort* dialog) : dialog_(dialog) {}

  // The thread body, started once by the main routine. It ends when
  // ShuttingDown is set or a stop is requested; a stop cancels the current
  // connection's blocking call by itself.
  void ServerCommThread(std::stop_token stop);
  // Any thread: cancels the blocking call of the current connection, if any.
  void Cancel();
  // Any thread: the connection of the current attempt, nullptr between attempts.
  std::shared_ptr<Connection> ServerSocket() const;

  bool PostLine(std::string_view text) override;
  void AskForName(std::string_view name) override;
  void RequestReconnect() override;
  void AnnounceDirectAddress(int32_t ip, int32_t port) override;

private:
  void RunConnection(const std::stop_token& stop, Connection& connection);
  void SetCurrent(std::shared_ptr<Connection> connection);
  void Register(Connection& connection);

  MainDialogPort* const dialog_;
  NameRequest nameRequest_;
  // The last connection ended with the server's word that it shuts down,
  // and none has been greeted since. ServerCommThread only.
  bool serverShutDown_ = false;
  mutable std::mutex mutex_;
  std::shared_ptr<Connection> current_;  // guarded by mutex_; set by ServerCommThread only
  bool registered_ = false;              // guarded by mutex_: current_ has sent its direct address
};

// One attempt to connect the connection to ServerAddress ("host:port"), the
// host resolved anew each time. True when connected.
bool ConnectToServer(Connection& connection);

// Acts on the server's lines. The players list box changes that the lines
// cause are gathered and handed to the window together by Flush, in order.
// ServerCommThread only (one handler per connection).
class ServerLineHandler {
public:
  // names: where the requests for the chosen name are kept (nullptr: the
  // handler's own, for a connection of which nobody else asks a name).
  ServerLineHandler(MainDialogPort* dialog, Connection& connection, NameRequest* names = nullptr)
      : dialog_(dialog), connection_(connection), names_(names ? *names : ownNames_) {}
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
  Connection& connection_;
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
