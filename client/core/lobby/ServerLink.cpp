#include "client/core/lobby/ServerLink.h"

#include "client/core/process/ClientGlobals.h"
#include "client/core/window/DialogControls.h"
#include "client/core/lobby/LinkTimings.h"
#include "client/core/lobby/LobbyChat.h"
#include "client/core/lobby/OwnPresence.h"
#include "client/core/lobby/PlayerList.h"
#include "client/core/process/PmAttachment.h"
#include "client/core/lobby/DirectCheckAnswers.h"
#include "client/core/lobby/ServerFeatures.h"
#include "client/core/lobby/ServerLineReader.h"
#include "client/core/process/Settings.h"
#include "common/ChatProtocol.h"
#include "common/ErrorTable.h"
#include "common/ExtensionProtocol.h"
#include "common/LineTransport.h"
#include "common/LobbyProtocol.h"
#include "common/ReachProtocol.h"
#include "common/StringRoutines.h"
#include "common/Threads.h"

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <utility>

namespace quorvil {

std::atomic<int32_t> OwnClientId{-1};

namespace {

using namespace std::chrono_literals;

constexpr int32_t kOwnClientType = 1;
constexpr auto kBeforeConnect = 64ms;
constexpr auto kPause = 1000ms;
// Lines waiting in the socket are handled together, but a stream that never
// pauses is still shown in portions, so the window keeps up with it.
constexpr size_t kMaxBatch = 2048;

enum class LinkStatus { Connecting, Connected, CouldNotConnect, Disconnecting, ShutDown, GoneSinceShutDown };

constexpr uint32_t kRefusedNameBackground = Rgb(160, 96, 0);

void ShowStatusText(MainDialogPort* dialog, std::string_view text, uint32_t background) {
  SetStatusText(dialog, text);
  SetStatusPresParam(dialog, PresParam::BackgroundColor, background);
}

void ShowStatus(MainDialogPort* dialog, LinkStatus status) {
  struct Look { const char* text; uint32_t background; };
  static constexpr Look kLooks[] = {
      {"Connecting to server...", Rgb(0, 0, 160)},
      {"Connected to server.", Rgb(0, 128, 0)},
      {"Could not connect to server!", Rgb(176, 0, 0)},
      {"Disconnecting...", Rgb(96, 96, 96)},
      {"The server has shut down.", Rgb(176, 0, 0)},
      {"Server shut down; trying again...", Rgb(176, 0, 0)},
  };
  const Look& look = kLooks[static_cast<int>(status)];
  ShowStatusText(dialog, look.text, look.background);
}

// Texts go to the window zero-terminated.
std::string ListText(std::string text) {
  size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  return text;
}

// The local time of day, "HH:MM", as the chat pane shows it.
std::string TimeOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

std::string ListedName(int32_t id) {
  PlayerEntry entry;
  return FindPlayer(id, &entry) ? entry.Name : std::string();
}

bool LinkRunning(const std::stop_token& stop) { return !ShuttingDown.IsSet() && !stop.stop_requested(); }

// The receive loop of one connection; ends on the connection's end, a
// reconnect request, the shutdown, or a connection that has gone silent.
void FollowLobby(const std::stop_token& stop, Connection& connection, ServerLineHandler& handler) {
  ServerLineReader reader(connection);
  const int silenceMs = static_cast<int>(CurrentLinkTimings().serverSilenceLimit.count());
  for (;;) {
    std::string line;
    if (reader.Next(line, silenceMs) != ServerLineReader::Result::Line) break;
    handler.HandleServerLine(line);
    if (ShuttingDown.IsSet() || ReconnectRequested.IsSet() || stop.stop_requested()) break;
    if (handler.PendingChanges() >= kMaxBatch || !reader.HasLineWaiting()) handler.Flush();
  }
  handler.Flush();
}

}  // namespace

void ServerLink::SetCurrent(std::shared_ptr<Connection> connection) {
  std::scoped_lock lock(mutex_);
  current_ = std::move(connection);
  registered_ = false;
  nameRequest_.Forget();
}

void ServerLink::Register(Connection& connection) {
  OwnClientId = -1;
  // The name the user chose, also when the last server refused it.
  const std::string chosen = ChosenUserName.Get();
  nameRequest_.PostTo(connection, lobby::SetNameLine(chosen));
  nameRequest_.PostTo(connection, lobby::SetTypeLine(kOwnClientType));
  // Queued under the lock that a new address takes too, so that the server
  // hears every address once and the newest last.
  std::scoped_lock lock(mutex_);
  nameRequest_.PostTo(connection, lobby::SetDirectAddrLine(OwnDirectIp.load(), OwnDirectPort.load()));
  // Last of the registration: a server without extensions answers it as an
  // unknown command, after it has taken the lines above.
  connection.Post(lobby::kGetFeatures);
  registered_ = true;
}

void ServerLink::AnnounceDirectAddress(int32_t ip, int32_t port) {
  std::scoped_lock lock(mutex_);
  OwnDirectIp = ip;
  OwnDirectPort = port;
  if (registered_ && current_) nameRequest_.PostTo(*current_, lobby::SetDirectAddrLine(ip, port));
}

std::shared_ptr<Connection> ServerLink::ServerSocket() const {
  std::scoped_lock lock(mutex_);
  return current_;
}

void ServerLink::Cancel() {
  if (auto connection = ServerSocket()) connection->Cancel();
}

bool ServerLink::PostLine(std::string_view text) {
  std::scoped_lock lock(mutex_);
  return current_ && nameRequest_.PostTo(*current_, text);
}

void ServerLink::AskForName(std::string_view name) {
  PostLine(lobby::SetNameLine(name));
}

void ServerLink::RequestReconnect() {
  ReconnectRequested.Set();
  Cancel();
}

void ServerLink::RunConnection(const std::stop_token& stop, Connection& connection) {
  ShowStatus(dialog_, LinkStatus::Connecting);
  InterruptibleSleep(stop, kBeforeConnect);
  if (stop.stop_requested() || !ConnectToServer(connection)) {
    ShowStatus(dialog_, serverShutDown_ ? LinkStatus::GoneSinceShutDown : LinkStatus::CouldNotConnect);
    return;
  }
  // "Connected" waits for the server's greeting: a port that takes the
  // connection says nothing yet about a server that answers there.
  // Chat waits for this server's answer to GET FEATURES.
  if (dialog_) dialog_->ShowChatState(MainDialogPort::ChatState::NotYet);
  Register(connection);
  ServerLineHandler handler(dialog_, connection, &nameRequest_);
  handler.ClearPlayers();
  nameRequest_.PostTo(connection, lobby::GetClientInfoAllLine());
  ReconnectRequested.Clear();
  FollowLobby(stop, connection, handler);
  if (handler.Greeted()) serverShutDown_ = handler.ServerShutDown();
  // The server's word that it shuts down stays in view.
  if (!handler.ServerShutDown()) ShowStatus(dialog_, LinkStatus::Disconnecting);
  connection.Send(lobby::kDisconnect);
  nameRequest_.Forget();
}

void ServerLink::ServerCommThread(std::stop_token stop) {
  AttachThreadToPm();
  ServerCommReady.Set();
  // A stop reaches whatever the current connection waits for.
  std::stop_callback cancelOnStop(stop, [this] { Cancel(); });
  do {
    if (auto connection = Connection::Create()) {
      SetCurrent(connection);
      LobbyFeatures.Reset();
      if (stop.stop_requested()) connection->Cancel();  // the stop came before the connection was known
      RunConnection(stop, *connection);
      SetCurrent(nullptr);  // posts from here on are dropped
      LobbyFeatures.Reset();
      connection->Close();
    }
    InterruptibleSleep(stop, kPause);
  } while (LinkRunning(stop));
  ServerCommReady.Clear();
  DetachThreadFromPm();
  ServerCommThreadId = kNoThread;
}

bool ConnectToServer(Connection& connection) {
  const std::string address = ServerAddress.Get();
  const size_t colon = address.find(':');
  const std::string host = colon == std::string::npos ? std::string() : address.substr(0, colon);
  const std::string_view portText =
      colon == std::string::npos ? std::string_view(address) : std::string_view(address).substr(colon + 1);

  sockaddr_in target;
  std::memset(&target, 0, sizeof target);
  target.sin_family = AF_INET;
  if (!connection.Resolve(host, &target.sin_addr)) return false;
  bool valid = false;
  const int32_t port = StrToInt(portText, &valid);
  if (!valid) return false;
  target.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
  return connection.Connect(target);
}

void ServerLineHandler::DeleteItem(int32_t id) {
  pending_.push_back({ListChange::Kind::DeleteByHandle, static_cast<uint32_t>(id), {}, {}});
}

void ServerLineHandler::ClearPlayers() {
  pending_.push_back({ListChange::Kind::DeleteAll, 0, {}, {}});
  Flush();
  ClearPlayerList();
}

void ServerLineHandler::Flush() {
  if (pending_.empty()) return;
  if (dialog_) dialog_->ApplyListChanges(kPlayersList, pending_);
  pending_.clear();
}

void ServerLineHandler::HandleServerLine(std::string_view line) {
  const lobby::ServerLine read = lobby::ReadServerLine(line);
  switch (read.message) {
    case lobby::ServerMessage::Ping:
      connection_.Send(lobby::kPong);
      break;
    case lobby::ServerMessage::YourId:
      OwnClientId = read.id;
      if (FindPlayer(read.id, nullptr)) DeleteItem(read.id);  // the entry itself stays
      break;
    case lobby::ServerMessage::ClientInfo:
      HandleClientInfo(read.info);
      break;
    case lobby::ServerMessage::RemoveUser: {
      PlayerEntry left;
      if (FindPlayer(read.id, &left)) {
        DeleteItem(read.id);
        RemovePlayer(read.id);
        if (read.id != OwnClientId.load()) NameFreed(left.Name);
      }
      break;
    }
    case lobby::ServerMessage::Other:
      HandleOtherLine(line);
      break;
  }
}

void ServerLineHandler::HandleOtherLine(std::string_view line) {
  // ADDUSER, PONG, DISCONNECT and the other error lines change nothing here.
  if (line == lobby::kGreeting && !greeted_) {
    greeted_ = true;
    ShowStatus(dialog_, LinkStatus::Connected);
  } else if (line == lobby::kReady) {
    ready_ = true;
  } else if (std::vector<std::string> words; lobby::ReadFeaturesLine(line, &words)) {
    LobbyFeatures.Set(std::move(words));
    const bool chat = LobbyFeatures.Has(lobby::kChatWord);
    if (dialog_) dialog_->ShowChatState(chat ? MainDialogPort::ChatState::Available : MainDialogPort::ChatState::NotAvailable);
    // What the user is doing now, for a server that learns it only from us.
    const lobby::PlayerStatus status = Presence().Current();
    if (LobbyFeatures.Has(lobby::kPresenceWord) && status != lobby::PlayerStatus::Available) {
      connection_.Send(lobby::SetStatusLine(status));
    }
  } else if (lobby::IsFeaturesRefusal(line)) {
    LobbyFeatures.SetNone();
    if (dialog_) dialog_->ShowChatState(MainDialogPort::ChatState::NotAvailable);
  } else if (auto said = lobby::ReadSaidLine(line)) {
    const ChatPaneLine shown = ChatLineFor(*said, TimeOfDay(), {OwnClientId.load(), UserName.Get(), ListedName});
    if (dialog_) dialog_->AppendChatLine(shown.text, shown.attention);
  } else if (auto report = lobby::ReadStatusLine(line)) {
    HandleStatus(*report);
  } else if (lobby::LanAddress lan; lobby::ReadLanAddrLine(line, &lan)) {
    SetPlayerLanAddress(lan.id, lan.ip, lan.port);
  } else if (lobby::DirectCheckAnswer answer; lobby::ReadDirectCheckAnswer(line, &answer)) {
    LobbyCheckAnswers.Answered(answer);
  } else if (ErrorReplyCode(line) == ERR_SHUTTING_DOWN) {
    serverShutDown_ = true;
    ShowStatus(dialog_, LinkStatus::ShutDown);
  }
}

void ServerLineHandler::HandleClientInfo(const lobby::ClientInfo& info) {
  PlayerEntry entry;
  entry.Id = info.id;
  entry.ClientType = static_cast<uint8_t>(info.type);
  entry.Name = CutToLine(info.name);
  entry.DirectIp = info.ip;
  entry.DirectPort = info.port;

  PlayerEntry before;
  const bool known = FindPlayer(entry.Id, &before);
  // Until the server says otherwise, the player does what it did.
  if (known) entry.Status = before.Status;
  DeleteItem(entry.Id);
  if (entry.Id == OwnClientId.load()) {
    HandleOwnReport(entry.Name);
  } else {
    ListPlayer(entry);
  }
  StorePlayer(entry);
  if (known && entry.Id != OwnClientId.load() && before.Name != entry.Name) NameFreed(before.Name);
}

void ServerLineHandler::ListPlayer(const PlayerEntry& entry) {
  if (entry.ClientType != kOwnClientType) return;
  pending_.push_back({ListChange::Kind::InsertSorted, static_cast<uint32_t>(entry.Id),
                      ListText(PlayerDisplayText(entry)), PresenceNote(entry.Status)});
}

void ServerLineHandler::HandleStatus(const lobby::StatusReport& report) {
  PlayerEntry entry;
  if (!FindPlayer(report.id, &entry) || entry.Status == report.status) return;
  entry.Status = report.status;
  StorePlayer(entry);
  if (entry.Id == OwnClientId.load()) return;
  DeleteItem(entry.Id);
  ListPlayer(entry);
}

// The name the server keeps for us, also when it refused the one we asked for.
void ServerLineHandler::HandleOwnReport(const std::string& name) {
  UserName.Set(name);
  // Before READY the server has not read our lines yet: the name is the
  // placeholder every newcomer gets, not worth a flicker in the field.
  if (!ready_) return;
  SetDlgItemString(dialog_, kUserNameField, name);
  std::string asked;
  switch (names_.Reported(name, &asked)) {
    case NameRequest::Verdict::Refused:
      ShowStatusText(dialog_, asked + " is taken; you are " + name + ".",
                     kRefusedNameBackground);
      refusalShown_ = true;
      break;
    case NameRequest::Verdict::Granted:
      if (std::exchange(refusalShown_, false)) ShowStatus(dialog_, LinkStatus::Connected);
      break;
    case NameRequest::Verdict::None:
      break;
  }
}

void ServerLineHandler::NameFreed(std::string_view name) {
  const std::string chosen = ChosenUserName.Get();
  if (!ready_ || name != chosen || UserName.Get() == chosen) return;
  names_.PostTo(connection_, lobby::SetNameLine(chosen));
}

}  // namespace quorvil
