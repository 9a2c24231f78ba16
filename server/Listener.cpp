/*
 * Opens the TCP port, spreads accepted connections over a fixed set of session loops, and takes it
 * all down again. Open_Socket binds; StartConnector then starts the loops, hands them to the
 * registry and has the first loop watch the socket. From then on OnConnections runs on that loop
 * and refuses or adopts each newcomer, going by count_, which the loops share. ExitProc is the way
 * down: clients are told and given time to drain, then the loops stop, and then the socket closes.
 */
#include "server/Listener.h"

#include "common/ErrorTable.h"
#include "common/LineTransport.h"
#include "common/Event.h"
#include "common/StringRoutines.h"
#include "server/ServerLog.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvil::server {
namespace {

// Connections taken per readiness of the listening socket before the loop
// turns to its sessions again.
constexpr int kAcceptsPerRound = 64;
// Out of descriptors: the pause before the next accept.
constexpr std::chrono::milliseconds kAcceptPause{100};

}  // namespace

std::string BindFailureReason(int error, uint16_t port) {
  if (error == EADDRINUSE) return "Open_Socket: the port is in use by another program";
  // Port 80 takes this branch; EACCES on port 8080 gets the system's message, since the advice
  // would not help there.
  if (error == EACCES && port < 1024) {
    return "Open_Socket: a port below 1024 needs the right to bind it; choose a port above 1023 with /P<port>,"
           " or give the binary that right with setcap cap_net_bind_service=+ep";
  }
  return "Open_Socket: " + std::error_code(error, std::generic_category()).message();
}

// An affinity mask of 15 cores gives 8 loops, one of 2 cores gives 2; if the mask cannot be read,
// the answer is 1.
size_t Listener::DefaultLoopCount() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return std::clamp<size_t>(static_cast<size_t>(CPU_COUNT(&cpus)), 1, kMaxLoops);
}

Listener::Listener(ClientRegistry& registry, SessionSettings settings, int32_t maxClients, size_t loops)
    : registry_(registry), settings_(settings), maxClients_(maxClients) {
  // A loops argument of 0 still makes one, since loops_.front() and the modulo in OnConnections
  // need a loop to exist.
  for (size_t i = 0; i < std::max<size_t>(loops, 1); ++i) {
    loops_.push_back(std::make_unique<SessionLoop>(registry_, settings_, count_));
  }
}

int Listener::Open_Socket(int32_t port) {
  listenSocket_ = Socket::CreateTcp();
  if (!listenSocket_.IsOpen()) {
    DebugLine("Open_Socket: Error creating new socket, Socket, rc=", listenSocket_.Handle());
    return 2;
  }
  const auto portNumber = static_cast<uint16_t>(port);
  int result = BindAnyAddress(listenSocket_.Handle(), portNumber);
  if (result != 0) {
    // Saved first, because the logging below may overwrite errno.
    const int error = errno;
    DebugLine("Open_Socket: Error binding socket, Bind, rc=", result);
    WriteLine(BindFailureReason(error, portNumber));
    listenSocket_.Close();
    return 3;
  }
  WriteLine(DebugMessages ? "Open_Socket: Socket opened on port " + IntToStr(port) : "Using port " + IntToStr(port));
  return 0;
}

uint16_t Listener::BoundPort() const {
  sockaddr_in address{};
  return LocalAddress(listenSocket_.Handle(), &address) ? SwapWord(address.sin_port) : 0;
}

bool Listener::StartConnector() {
  for (auto& loop : loops_) {
    if (!loop->Start()) {
      StopLoops();
      return false;
    }
  }
  {
    // The registry gets the loops only once all have started; a failed start leaves it with the
    // empty list from StopLoops.
    MutexLock lock(registry_.Mutex());
    std::vector<SessionLoop*> loops;
    for (auto& loop : loops_) loops.push_back(loop.get());
    registry_.SetLoops(std::move(loops));
  }
  WriteLine("Starting Service...");
  const SocketHandle listener = listenSocket_.Handle();
  ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
  if (!ListenSocket(listener)) {
    WriteLine("Stopping service...");
    return true;
  }
  listened_ = true;
  // Watched before the prompt appears: a connection made after it is served.
  Event watched;
  // The task borrows watched from this stack frame, which holds because Wait returns only after
  // the task has set it.
  loops_.front()->Loop().Post([this, listener, &watched] {
    listening_ = loops_.front()->Loop().Watch(listener, EventLoop::kReadable, [this](uint32_t) { OnConnections(); });
    watched.Set();
  });
  watched.Wait();
  return true;
}

void Listener::OnConnections() {
  const SocketHandle listener = listenSocket_.Handle();
  EventLoop& first = loops_.front()->Loop();
  for (int i = 0; i < kAcceptsPerRound; ++i) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    int connection = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory for a moment: pause, do not give up listening.
        first.Modify(listener, 0);
        // Pending connections stay in the kernel's backlog until the timer turns readiness reports
        // back on.
        first.StartTimer(kAcceptPause, [&first, listener] { first.Modify(listener, EventLoop::kReadable); });
      }
      return;  // EAGAIN: all taken; others: the connection went away before we took it
    }
    if (DebugMessages) DebugLine("New client from ", lobby::FormatAddress(peer.sin_addr.s_addr, peer.sin_port));
    if (count_.Get() >= static_cast<size_t>(maxClients_)) {
      DebugLine("  * Disconnecting, too many clients! (", static_cast<int32_t>(count_.Get()), ")");
      Refuse(connection);
      continue;
    }
    DebugLine("  * Registering new client");
    // Counted before adoption, so the next pass already sees it: with a limit of 2 and nobody
    // leaving, the third connection is refused.
    count_.Add();
    loops_[nextLoop_]->Adopt(connection, peer);
    nextLoop_ = (nextLoop_ + 1) % loops_.size();
  }
}

void Listener::Refuse(int connection) {
  std::string lines = FrameLine(lobby::kGreeting);
  AppendFramedLine(lines, ErrorLine(ERR_TOO_MANY_CLIENTS));
  AppendFramedLine(lines, lobby::kDisconnect);
  // A new socket's buffer takes these few bytes at once.
  [[maybe_unused]] ssize_t sent = ::send(connection, lines.data(), lines.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(connection, SHUT_WR);
  ::close(connection);
}

void Listener::Cleanup_Clients() {
  if (cleanedUp_) return;
  cleanedUp_ = true;
  {
    MutexLock lock(registry_.Mutex());
    for (auto& slot : registry_.Clients()) {
      LogLine("Cleanup_Clients: Cleaning up ", slot->Name);
      slot->Out.Queue(ErrorLine(ERR_SHUTTING_DOWN));
      slot->Out.Queue(lobby::kDisconnect);
    }
  }
  // Each loop sends what is queued, closes its connections, and takes no new ones.
  for (auto& loop : loops_) loop->EndAll();
  count_.WaitForNone(settings_.ShutdownFlush + std::chrono::seconds(1));
  // Slots still registered after the wait are removed here.
  MutexLock lock(registry_.Mutex());
  while (auto slot = registry_.FirstClient()) registry_.RemoveClient(slot);
}

void Listener::StopLoops() {
  {
    // Emptied before the loops stop, so that nobody takes a stopped loop from the registry
    // afterwards.
    MutexLock lock(registry_.Mutex());
    registry_.SetLoops({});
  }
  for (auto& loop : loops_) loop->Stop();
}

void Listener::Close_Socket() {
  if (!listenSocket_.IsOpen()) return;
  // Loops go first: the first one may still be watching this descriptor until it has stopped.
  StopLoops();
  listenSocket_.Close();
  if (listened_) WriteLine("Stopping service...");
  DebugLine("Close_Socket: Service closed");
}

void Listener::ExitProc() {
  Cleanup_Clients();
  if (listenSocket_.IsOpen()) {
    DebugLine("ExitProc: Closing Main Socket");
    Close_Socket();
  }
  // Needed when the socket was never opened or its bind failed, since Close_Socket is then
  // skipped; after Close_Socket it merely repeats the stop.
  StopLoops();
}

}  // namespace quorvil::server
