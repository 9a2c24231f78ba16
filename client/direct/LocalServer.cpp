#include "client/direct/LocalServer.h"

#include "client/core/process/ClientGlobals.h"
#include "client/core/window/DialogIds.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace quorvil {
namespace {

// Troubles of one accept that the next may not have: the connection went
// before it was taken, or the system is short of something for a moment.
bool PassingTrouble(int error) {
  return error == ECONNABORTED || error == EINTR || error == EPROTO || error == EPERM;
}
bool ShortOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}
// How long a listener short of descriptors rests before it accepts again.
constexpr std::chrono::milliseconds kResourcePause{100};

}  // namespace

int32_t DirectIpField(uint32_t networkAddress) {
  int32_t field = 0;
  std::memcpy(&field, &networkAddress, sizeof field);  // the bytes as the socket layer holds them
  return field;
}

int32_t DirectPortField(uint16_t networkPort) {
  uint16_t field = 0;
  std::memcpy(&field, &networkPort, sizeof field);
  return field;
}

void LocalServer::Announce(int32_t ip, int32_t port) {
  if (lobby_) {
    lobby_->AnnounceDirectAddress(ip, port);
  } else {
    OwnDirectIp = ip;
    OwnDirectPort = port;
  }
}

void LocalServer::Start() {
  if (reach_) reach_->Start(dialog_ ? dialog_->IsItemChecked(kRouterForwardCheckBox) : true);
  Open();
}

void LocalServer::Open() {
  restart_ = EventLoop::kNoTimer;
  if (stopped_) return;
  Socket listener = Socket::CreateTcp();
  sockaddr_in bound{};
  // Listening before the address goes out, so that no inviter who heard it
  // can come too early.
  if (listener.IsOpen() && BindAnyAddress(listener.Handle(), 0) == 0 && LocalAddress(listener.Handle(), &bound) &&
      ListenSocket(listener.Handle()) &&
      loop_.Watch(listener.Handle(), EventLoop::kReadable, [this](uint32_t) { Accept(); })) {
    listener_ = std::move(listener);
    listenerHandle_ = listener_.Handle();
    const DirectAddress own{DirectIpField(PrimaryHostAddress()), DirectPortField(bound.sin_port)};
    if (reach_) {
      reach_->ListenerOpened(own);
    } else {
      Announce(own.ip, own.port);
    }
    return;
  }
  restart_ = loop_.StartTimer(kListenerRestartPause, [this] { Open(); });
}

// The listener has failed for good: it says so, and a new one follows.
void LocalServer::Failed() {
  CloseListener();
  restart_ = loop_.StartTimer(kListenerRestartPause, [this] { Open(); });
}

// The listener goes, and the lobby hears that there is none.
void LocalServer::CloseListener() {
  loop_.Unwatch(listener_.Handle());
  listenerHandle_ = kNoSocket;
  listener_.Close();
  if (reach_) {
    reach_->ListenerClosed();
  } else {
    Announce(-1, -1);
  }
}

void LocalServer::Accept() {
  // Whatever is waiting, then back to the loop: the listener stays readable
  // while more wait.
  for (int taken = 0; taken < 64 && listener_.IsOpen(); ++taken) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener_.Handle(), reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      if (PassingTrouble(error)) continue;
      if (ShortOfResources(error)) {
        // Waited out with the listener unwatched, as a level-triggered loop
        // would otherwise spin on it.
        loop_.Unwatch(listener_.Handle());
        restart_ = loop_.StartTimer(kResourcePause, [this] {
          restart_ = EventLoop::kNoTimer;
          if (!loop_.Watch(listener_.Handle(), EventLoop::kReadable, [this](uint32_t) { Accept(); })) Failed();
        });
        return;
      }
      Failed();
      return;
    }
    Socket socket = Socket::Adopt(fd);
    const uint32_t address = peer.sin_addr.s_addr;
    const bool full = connections_.ConnectionCount() >= kMaxDirectConnections ||
                      shares_[address] >= kMaxConnectionsPerAddress;
    Admit(std::move(socket), address, full);
  }
}

void LocalServer::Admit(Socket peer, uint32_t address, bool refused) {
  DirectConnectionRef entry;
  if (!refused) {
    ++shares_[address];
    entry = connections_.AddConnection({});
  }
  auto place = sessions_.insert(sessions_.end(), nullptr);
  IncomingConnection::Setup setup;
  setup.Dialog = dialog_;
  setup.Limits = limits_;
  setup.Games = &games_;
  setup.Full = refused;
  // On the loop, from one of the session's own handlers, which keep it
  // alive while they run; never from inside Begin, since a connection's end
  // is never told from inside its Send or Close.
  // A game counts as its connection until it has ended.
  auto giveBack = [this, address, entry] {
    if (!entry) return;
    connections_.RemoveConnection(entry);
    if (--shares_[address] <= 0) shares_.erase(address);
  };
  setup.Ended = [this, place, giveBack](bool toGame) {
    sessions_.erase(place);
    if (!toGame) giveBack();
  };
  setup.GameEnded = [this, giveBack] { loop_.Post(giveBack); };
  auto session = IncomingConnection::Begin(loop_, std::move(peer), std::move(setup));
  if (!session) {
    sessions_.erase(place);
    giveBack();
    return;
  }
  *place = session;
}

void LocalServer::Stop() {
  stopped_ = true;
  if (restart_ != EventLoop::kNoTimer) loop_.CancelTimer(restart_);
  restart_ = EventLoop::kNoTimer;
  if (listener_.IsOpen()) CloseListener();
  // Each ends and leaves the list as it does.
  const std::list<std::shared_ptr<IncomingConnection>> pending(sessions_.begin(), sessions_.end());
  for (const auto& session : pending) {
    if (session) session->Stop();
  }
  // The router's mapping goes with the listener, within the client's end.
  if (reach_) reach_->Stop();
}

}  // namespace quorvil
