#include "client/core/ServerLink.h"

#include "client/core/ClientGlobals.h"
#include "client/core/DialogControls.h"
#include "client/core/PlayerList.h"
#include "client/core/PmAttachment.h"
#include "client/core/ServerLineReader.h"
#include "client/core/Settings.h"
#include "common/LineTransport.h"
#include "common/LobbyProtocol.h"
#include "common/StringRoutines.h"
#include "common/Threads.h"

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <cstring>

namespace quorvil {

std::atomic<int32_t> OwnClientId{-1};

namespace {

using namespace std::chrono_literals;

constexpr int32_t kOwnClientType = 1;
constexpr auto kBeforeConnect = 64ms;
constexpr auto kPause = 1000ms;
// How long a closing connection waits for the server to close its side.
constexpr auto kClosingWait = 500ms;
// Lines waiting in the socket are handled together, but a stream that never
// pauses is still shown in portions, so the window keeps up with it.
constexpr size_t kMaxBatch = 2048;

enum class LinkStatus { Connecting, Connected, CouldNotConnect, Disconnecting };

void ShowStatus(LinkStatus status) {
  struct Look { const char* text; uint32_t background; };
  static constexpr Look kLooks[] = {
      {"Connecting to server...", Rgb(0, 0, 160)},
      {"Connected to server.", Rgb(0, 128, 0)},
      {"Could not connect to server!", Rgb(176, 0, 0)},
      {"Disconnecting...", Rgb(96, 96, 96)},
  };
  const Look& look = kLooks[static_cast<int>(status)];
  SetStatusText(look.text);
  SetStatusPresParam(PresParam::BackgroundColor, look.background);
}

// Texts go to the window zero-terminated.
std::string ListText(std::string text) {
  size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  return text;
}

bool LinkRunning(const std::stop_token& stop) { return !ShuttingDown.IsSet() && !stop.stop_requested(); }

void Register() {
  const SocketHandle socket = ServerSocket.load();
  OwnClientId = -1;
  SendLine(socket, lobby::SetNameLine(UserName.Get()));
  SendLine(socket, lobby::SetTypeLine(kOwnClientType));
  SendLine(socket, lobby::SetDirectAddrLine(OwnDirectIp.load(), OwnDirectPort.load()));
}

// The receive loop of one connection; ends on the connection's end, a
// reconnect request, the shutdown, or a connection that has gone silent.
void FollowLobby(const std::stop_token& stop, ServerLineHandler& handler) {
  ServerLineReader reader(ServerSocket.load());
  const int silenceMs = static_cast<int>(kServerSilenceLimit.count());
  for (;;) {
    std::string line;
    if (reader.Next(line, silenceMs) != ServerLineReader::Result::Line) break;
    handler.HandleServerLine(line);
    if (ShuttingDown.IsSet() || ReconnectRequested.IsSet() || stop.stop_requested()) break;
    if (handler.PendingChanges() >= kMaxBatch || !reader.HasLineWaiting()) handler.Flush();
  }
  handler.Flush();
}

// Ends the connection so that its last lines arrive: closing a socket with
// unread bytes resets the connection, and a reset can make the server's
// kernel drop our DISCONNECT before the server has read it. So our side is
// shut first, and what the server still sends is read and dropped until it
// closes too, for a short while at most. Cancels do not cut this wait short.
void FinishConnection(SocketHandle socket) {
  if (::shutdown(socket, SHUT_WR) != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kClosingWait;
  char block[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd readable{socket, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t received = ::recv(socket, block, sizeof block, MSG_DONTWAIT);
    if (received == 0) return;
    if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
  }
}

void RunConnection(const std::stop_token& stop) {
  ShowStatus(LinkStatus::Connecting);
  InterruptibleSleep(stop, kBeforeConnect);
  if (stop.stop_requested() || !ConnectToServer()) {
    ShowStatus(LinkStatus::CouldNotConnect);
    return;
  }
  ShowStatus(LinkStatus::Connected);
  Register();
  ServerLineHandler handler;
  handler.ClearPlayers();
  SendLine(ServerSocket.load(), lobby::GetClientInfoAllLine());
  ReconnectRequested.Clear();
  FollowLobby(stop, handler);
  ShowStatus(LinkStatus::Disconnecting);
  SendLine(ServerSocket.load(), lobby::kDisconnect);
  FinishConnection(ServerSocket.load());
}

}  // namespace

bool ConnectToServer() {
  const std::string address = ServerAddress.Get();
  const size_t colon = address.find(':');
  const std::string host = colon == std::string::npos ? std::string() : address.substr(0, colon);
  const std::string_view portText =
      colon == std::string::npos ? std::string_view(address) : std::string_view(address).substr(colon + 1);

  sockaddr_in target;
  std::memset(&target, 0, sizeof target);
  target.sin_family = AF_INET;
  if (!ResolveIpv4(host, &target.sin_addr)) return false;
  bool valid = false;
  const int32_t port = StrToInt(portText, &valid);
  if (!valid) return false;
  target.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
  return ConnectSocket(ServerSocket.load(), target, -1);
}

void ServerLineHandler::DeleteItem(int32_t id) {
  pending_.push_back({ListChange::Kind::DeleteByHandle, static_cast<uint32_t>(id), {}});
}

void ServerLineHandler::ClearPlayers() {
  pending_.push_back({ListChange::Kind::DeleteAll, 0, {}});
  Flush();
  ClearPlayerList();
}

void ServerLineHandler::Flush() {
  if (pending_.empty()) return;
  if (auto* window = MainDialogWindow()) window->ApplyListChanges(kPlayersList, pending_);
  pending_.clear();
}

void ServerLineHandler::HandleServerLine(std::string_view line) {
  const lobby::ServerLine read = lobby::ReadServerLine(line);
  switch (read.message) {
    case lobby::ServerMessage::Ping:
      SendLine(ServerSocket.load(), lobby::kPong);
      break;
    case lobby::ServerMessage::YourId:
      OwnClientId = read.id;
      if (FindPlayer(read.id, nullptr)) DeleteItem(read.id);  // the entry itself stays
      break;
    case lobby::ServerMessage::ClientInfo:
      HandleClientInfo(read.info);
      break;
    case lobby::ServerMessage::RemoveUser:
      if (FindPlayer(read.id, nullptr)) {
        DeleteItem(read.id);
        RemovePlayer(read.id);
      }
      break;
    case lobby::ServerMessage::Other:
      break;  // the greeting, READY, ADDUSER, PONG, ERROR and DISCONNECT change nothing here
  }
}

void ServerLineHandler::HandleClientInfo(const lobby::ClientInfo& info) {
  PlayerEntry entry;
  entry.Id = info.id;
  entry.ClientType = static_cast<uint8_t>(info.type);
  entry.Name = CutToLine(info.name);
  entry.DirectIp = info.ip;
  entry.DirectPort = info.port;

  DeleteItem(entry.Id);
  if (entry.Id == OwnClientId.load()) {
    // The name the server keeps for us, also when it refused the one we asked for.
    UserName.Set(entry.Name);
    SetDlgItemString(kUserNameField, entry.Name);
  } else if (entry.ClientType == kOwnClientType) {
    pending_.push_back({ListChange::Kind::InsertSorted, static_cast<uint32_t>(entry.Id),
                        ListText(PlayerDisplayText(entry))});
  }
  StorePlayer(entry);
}

void ServerCommThread(std::stop_token stop) {
  AttachThreadToPm();
  ServerSocket = kNoSocket;
  ServerCommReady.Set();
  do {
    Socket socket = Socket::CreateTcp();
    if (socket.IsOpen()) {
      ServerSocket = socket.Handle();
      RunConnection(stop);
      // No other thread may pick up the number once it is closed.
      ServerSocket = kNoSocket;
      socket.Close();
    }
    InterruptibleSleep(stop, kPause);
  } while (LinkRunning(stop));
  ServerCommReady.Clear();
  DetachThreadFromPm();
  ServerCommThreadId = kNoThread;
}

}  // namespace quorvil
