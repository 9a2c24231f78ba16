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
#include "client/core/process/Settings.h"
#include "common/ChatProtocol.h"
#include "common/ErrorTable.h"
#include "common/ExtensionProtocol.h"
#include "common/LineTransport.h"
#include "common/LobbyProtocol.h"
#include "common/ReachProtocol.h"
#include "common/StringRoutines.h"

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
// A connect is left to the system's own retries, which give up after about two minutes.
constexpr auto kConnectLimit = std::chrono::minutes(10);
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

}  // namespace

ServerLink::ServerLink(EventLoop& loop, MainDialogPort* dialog) : loop_(loop), dialog_(dialog), lookup_(loop) {}

ServerLink::~ServerLink() {
  loop_.CancelTimer(wait_);
  loop_.CancelTimer(silence_);
}

void ServerLink::Start() {
  loop_.Post([this] {
    if (phase_ == Phase::Idle) BeginAttempt();
  });
}

void ServerLink::Shutdown(std::function<void()> ended) {
  loop_.Post([this, ended = std::move(ended)]() mutable {
    onEnded_ = std::move(ended);
    const Phase was = std::exchange(phase_, Phase::Ended);
    if (was == Phase::Following) {
      EndAttempt();
      return;
    }
    lookup_.Cancel();
    if (connection_) connection_->Close();
    connection_.reset();
    Ended();
  });
}

void ServerLink::Ended() {
  loop_.CancelTimer(wait_);
  wait_ = EventLoop::kNoTimer;
  if (auto ended = std::exchange(onEnded_, nullptr)) ended();
}

void ServerLink::BeginAttempt() {
  phase_ = Phase::Waiting;
  LobbyFeatures.Reset();
  ShowStatus(dialog_, LinkStatus::Connecting);
  wait_ = loop_.StartTimer(kBeforeConnect, [this] {
    wait_ = EventLoop::kNoTimer;
    Connect();
  });
}

void ServerLink::Connect() {
  phase_ = Phase::Connecting;
  connection_ = LineConnection::Create(loop_, LineConnection::Reading::InBlocks);
  std::string host;
  uint16_t port = 0;
  // The host is looked up anew each time: its address may have changed.
  if (!connection_ || !ReadServerAddress(ServerAddress.Get(), &host, &port)) {
    Connected(false);
    return;
  }
  lookup_.Start(host, [this, port](std::optional<in_addr> address) { Resolved(address, port); });
}

void ServerLink::Resolved(std::optional<in_addr> address, uint16_t port) {
  if (!address) {
    Connected(false);
    return;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr = *address;
  target.sin_port = htons(port);
  // As long as the system tries: a server that is slow to answer is still waited for.
  connection_->Connect(target, kConnectLimit, [this](bool made) { Connected(made); });
}

void ServerLink::Connected(bool made) {
  if (!made) {
    ShowStatus(dialog_, serverShutDown_ ? LinkStatus::GoneSinceShutDown : LinkStatus::CouldNotConnect);
    connection_.reset();
    Pause();
    return;
  }
  phase_ = Phase::Following;
  // "Connected" waits for the server's greeting: a port that takes the
  // connection says nothing yet about a server that answers there.
  // Chat waits for this server's answer to GET FEATURES.
  if (dialog_) dialog_->ShowChatState(MainDialogPort::ChatState::NotYet);
  handler_ = std::make_unique<ServerLineHandler>(
      dialog_, [connection = connection_.get()](std::string_view line) { return connection->Send(line); },
      &nameRequest_);
  connection_->Start([this](std::string line) { OnLine(std::move(line)); },
                     [this](LineConnection::End) { EndAttempt(); });
  nameRequest_.Forget();
  Register();
  handler_->ClearPlayers();
  SendRecorded(lobby::GetClientInfoAllLine());
  silenceLimit_ = CurrentLinkTimings().serverSilenceLimit;
  lastLine_ = std::chrono::steady_clock::now();
  silence_ = loop_.StartTimer(silenceLimit_, [this] { OnSilenceTimer(); });
}

void ServerLink::Register() {
  OwnClientId = -1;
  // The name the user chose, also when the last server refused it.
  const std::string chosen = ChosenUserName.Get();
  SendRecorded(lobby::SetNameLine(chosen));
  SendRecorded(lobby::SetTypeLine(kOwnClientType));
  toldAddress_ = {OwnDirectIp.load(), OwnDirectPort.load()};
  SendRecorded(lobby::SetDirectAddrLine(toldAddress_.first, toldAddress_.second));
  // Last of the registration: a server without extensions answers it as an
  // unknown command, after it has taken the lines above.
  connection_->Send(lobby::kGetFeatures);
  registered_ = true;
}

void ServerLink::OnLine(std::string line) {
  lastLine_ = std::chrono::steady_clock::now();
  handler_->HandleServerLine(line);
  if (phase_ != Phase::Following || !handler_) return;
  // Lines of one read are shown together, at the end of the loop's round;
  // a stream that never pauses is still shown in portions.
  if (handler_->PendingChanges() >= kMaxBatch) {
    handler_->Flush();
  } else {
    FlushLater();
  }
}

void ServerLink::FlushLater() {
  if (flushPosted_) return;
  flushPosted_ = true;
  loop_.Post([this] {
    flushPosted_ = false;
    if (!handler_) return;
    // More lines on their way come with the next read: they go to the
    // window together with these.
    if (connection_ && connection_->HasInputWaiting()) return;
    handler_->Flush();
  });
}

void ServerLink::OnSilenceTimer() {
  silence_ = EventLoop::kNoTimer;
  const auto silent = std::chrono::steady_clock::now() - lastLine_;
  if (silent < silenceLimit_) {
    // A line came meanwhile: the limit counts from it.
    silence_ = loop_.StartTimer(std::chrono::ceil<std::chrono::milliseconds>(silenceLimit_ - silent),
                                [this] { OnSilenceTimer(); });
    return;
  }
  EndAttempt();  // a connection this quiet is lost
}

void ServerLink::EndAttempt() {
  if (!connection_) return;
  loop_.CancelTimer(silence_);
  silence_ = EventLoop::kNoTimer;
  registered_ = false;  // posts from here on are dropped
  if (handler_) {
    handler_->Flush();
    if (handler_->Greeted()) serverShutDown_ = handler_->ServerShutDown();
    // The server's word that it shuts down stays in view.
    if (!handler_->ServerShutDown()) ShowStatus(dialog_, LinkStatus::Disconnecting);
  }
  connection_->Send(lobby::kDisconnect);
  nameRequest_.Forget();
  LobbyFeatures.Reset();
  std::shared_ptr<LineConnection> closing = std::move(connection_);
  handler_.reset();
  if (phase_ == Phase::Ended) {
    // The link's end waits for the close, so that DISCONNECT arrives; the
    // handler holds the connection until then, also one that has ended
    // already and is yet to say so.
    closing->Start([](std::string) {}, [this, closing](LineConnection::End) { Ended(); });
    closing->Close();
    return;
  }
  closing->Close();
  Pause();
}

void ServerLink::Pause() {
  if (phase_ == Phase::Ended) {
    Ended();
    return;
  }
  phase_ = Phase::Waiting;
  wait_ = loop_.StartTimer(kPause, [this] {
    wait_ = EventLoop::kNoTimer;
    BeginAttempt();
  });
}

bool ServerLink::PostLine(std::string_view text) {
  if (!registered_) return false;
  loop_.Post([this, line = std::string(text)] {
    if (registered_ && connection_) SendRecorded(line);
  });
  return true;
}

bool ServerLink::SendRecorded(std::string_view line) {
  // Every line goes out from the loop, so the records keep the order of the wire.
  return nameRequest_.Post(line, [this](std::string_view text) { return connection_->Send(text); });
}

void ServerLink::AskForName(std::string_view name) {
  PostLine(lobby::SetNameLine(name));
}

void ServerLink::RequestReconnect() {
  loop_.Post([this] {
    switch (phase_) {
      case Phase::Following:
        EndAttempt();
        break;
      case Phase::Connecting:
        // The attempt under way goes to the old address: it ends as one that failed.
        lookup_.Cancel();
        if (connection_) connection_->Close();
        Connected(false);
        break;
      case Phase::Idle:
      case Phase::Waiting:
      case Phase::Ended:
        break;  // the next attempt reads the address anew
    }
  });
}

void ServerLink::AnnounceDirectAddress(int32_t ip, int32_t port) {
  OwnDirectIp = ip;
  OwnDirectPort = port;
  loop_.Post([this] {
    // The newest address, once: a registration since may have carried it already.
    const std::pair<int32_t, int32_t> now{OwnDirectIp.load(), OwnDirectPort.load()};
    if (!registered_ || !connection_ || now == toldAddress_) return;
    toldAddress_ = now;
    SendRecorded(lobby::SetDirectAddrLine(now.first, now.second));
  });
}

bool ReadServerAddress(const std::string& address, std::string* host, uint16_t* port) {
  const size_t colon = address.find(':');
  *host = colon == std::string::npos ? std::string() : address.substr(0, colon);
  const std::string_view portText =
      colon == std::string::npos ? std::string_view(address) : std::string_view(address).substr(colon + 1);
  bool valid = false;
  const int32_t number = StrToInt(portText, &valid);
  *port = static_cast<uint16_t>(number & 0xFFFF);
  return valid;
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
      send_(lobby::kPong);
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
      send_(lobby::SetStatusLine(status));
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
  names_.Post(lobby::SetNameLine(chosen), send_);
}

}  // namespace quorvil
