/*
 * Tests whether a client's announced address accepts a connection and greets, and sends the client
 * the verdict. CheckDirectAddress passes the request to the current DirectChecks, whose Request
 * starts at most one worker per client. The worker runs Serve: it waits out the interval, copies
 * the target under the registry lock, connects in Try without any lock and answers through
 * Deliver. The checker's own mutex_ and the registry lock are never held together, so the two have
 * no order to keep.
 */
#include "server/DirectCheck.h"

#include "common/ErrorTable.h"
#include "common/LineTransport.h"
#include "common/LobbyProtocol.h"
#include "common/Socket.h"
#include "server/ServerLog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <utility>

namespace quorvil::server {
namespace {

using Answer = lobby::DirectCheckAnswer;
using Verdict = lobby::DirectCheckAnswer::Verdict;

// The greeting line must equal this text exactly; any other line counts as unreachable.
constexpr std::string_view kDirectGreeting = "DIRECT-CLIENT CONNECTION READY.";
// After DISCONNECT, the listener's last bytes are read for this long, so
// that closing with them unread does not reset the connection before the
// listener has read the DISCONNECT.
constexpr std::chrono::milliseconds kDrainLimit{300};

// The checker of the running server; none while it starts or ends.
std::mutex currentMutex;
DirectChecks* current = nullptr;

std::string ConnectFailure(int error) {
  switch (error) {
    case ECONNREFUSED: return "connection refused";
    // The 3 s in this text and in the greeting timeout repeat kDirectCheckLimit and must change
    // with it.
    case ETIMEDOUT: return "no answer within 3 s";
    default: return std::strerror(error);
  }
}

std::string IpText(in_addr address) {
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// Ends at the deadline, when the other side closes, or on an error. If the sending side cannot be
// shut, for instance because the connection is already gone, there is nothing to wait for.
void Drain(SocketHandle socket) {
  if (::shutdown(socket, SHUT_WR) != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  char bytes[256];
  while (WaitReadable(socket, RemainingMs(deadline)) == WaitResult::Ready &&
         ::recv(socket, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
  }
}

// Connects, waits for the greeting and says goodbye; all within the limit.
Answer Try(const std::stop_token& stop, const sockaddr_in& address) {
  Socket socket = Socket::CreateTcp();
  if (!socket.IsOpen()) return {Verdict::Unchecked, "the lobby has no socket free"};
  const SocketHandle handle = socket.Handle();
  // The server's end cuts a wait for the greeting short; a connect runs to
  // its own limit, which is short. Shut, not closed: the socket outlives this.
  std::stop_callback cancel(stop, [handle] { ::shutdown(handle, SHUT_RDWR); });
  // Connecting and greeting share one deadline: if the connect takes 2 s, the greeting has 1 s
  // left.
  const auto deadline = std::chrono::steady_clock::now() + kDirectCheckLimit;
  if (!ConnectSocket(handle, address, RemainingMs(deadline))) return {Verdict::Unreachable, ConnectFailure(errno)};
  const ReceivedLine greeting = ReceiveLineWithStatus(handle, RemainingMs(deadline), deadline);
  Answer answer;
  switch (greeting.Status) {
    case ReceiveStatus::Line:
      if (greeting.Text == kDirectGreeting) {
        answer = {Verdict::Reachable, ""};
        SendLine(handle, lobby::kDisconnect);
      } else {
        answer = {Verdict::Unreachable, "no Quorvil client answers there"};
      }
      break;
    case ReceiveStatus::TimedOut: answer = {Verdict::Unreachable, "no greeting within 3 s"}; break;
    case ReceiveStatus::Closed: answer = {Verdict::Unreachable, "closed without a greeting"}; break;
  }
  // Reached after every connection that was made, greeted or not; a failed connect has returned
  // before this.
  Drain(handle);
  return answer;
}

std::string_view VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::Reachable: return "reachable";
    case Verdict::Unreachable: return "unreachable";
    case Verdict::Unchecked: return "unchecked";
  }
  return "";
}

}  // namespace

DirectCheckTarget DirectCheckTargetOf(const ClientSlot& slot) {
  DirectCheckTarget target;
  if (slot.DirectIp == lobby::kNoDirectAddress || slot.DirectPort == lobby::kNoDirectAddress) {
    target.refusal = Answer{Verdict::Unchecked, "no direct address announced"};
    return target;
  }
  // The fields hold the address and port as the socket layer does.
  const uint32_t ip = static_cast<uint32_t>(slot.DirectIp);
  // Both values are in network byte order, so they compare without conversion.
  if (ip != slot.PeerAddress.sin_addr.s_addr) {
    target.refusal = Answer{Verdict::Unchecked, "the address is not the one your connection comes from (" +
                                                    IpText(slot.PeerAddress.sin_addr) + ")"};
    return target;
  }
  target.address.sin_family = AF_INET;
  target.address.sin_addr.s_addr = ip;
  // No htons here, because the field already holds network order: on a little-endian machine port
  // 80 is stored as 20480 (0x5000), and converting again would swap it back.
  target.address.sin_port = static_cast<uint16_t>(slot.DirectPort);
  return target;
}

DirectChecks::DirectChecks(ClientRegistry& registry) : registry_(registry) {
  std::scoped_lock lock(currentMutex);
  current = this;
}

DirectChecks::~DirectChecks() {
  {
    std::scoped_lock lock(currentMutex);
    // Withdrawn before the workers are stopped, so that no new request reaches a checker that is
    // ending.
    current = nullptr;
  }
  // Joined here, while the mutex and the pending table the workers use still exist. The caller
  // must not hold the registry lock, since a worker may need it to finish.
  workers_.StopAndJoinAll();
}

void DirectChecks::Request(int32_t clientId) {
  {
    std::scoped_lock lock(mutex_);
    Pending& pending = pending_[clientId];
    if (pending.busy) {
      // A flag, not a count: five requests during one round lead to at most one more round.
      pending.again = true;
      return;
    }
    // With 64 workers running, a request from a further client falls through to the busy answer
    // below.
    if (running_ < kMaxDirectChecks) {
      pending.busy = true;
      ++running_;
      try {
        workers_.Start([this, clientId](std::stop_token stop) { Serve(stop, clientId); });
        return;
      } catch (const std::system_error&) {
        // The thread could not be started, so the claim and the count are taken back; otherwise
        // this client would stay busy with no worker and one place would be lost for good.
        pending.busy = false;
        --running_;
      }
    }
  }
  // Sent after mutex_ is released, because Deliver takes the registry lock.
  Deliver(clientId, {Verdict::Unchecked, "the lobby is busy; try again later"});
}

void DirectChecks::Serve(const std::stop_token& stop, int32_t clientId) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // The predicate is constantly false, so the wait ends only at notBefore or on a stop. On a
      // client's first check notBefore is still the clock's epoch and the wait is over at once.
      wake_.wait_until(lock, stop, pending_[clientId].notBefore, [] { return false; });
    }
    if (stop.stop_requested()) break;
    DirectCheckTarget target;
    bool listed = false;
    {
      // The address is read after the wait, so a change made meanwhile is the one tried. It is
      // copied out because the slot pointer holds only under the lock, and connecting may take
      // seconds.
      MutexLock lock(registry_.Mutex());
      if (const ClientSlot* slot = registry_.FindClientById(clientId)) {
        listed = true;
        target = DirectCheckTargetOf(*slot);
      }
    }
    if (listed && target.refusal) {
      Deliver(clientId, *target.refusal);
    } else if (listed) {
      {
        std::scoped_lock lock(mutex_);
        // Set before connecting, so the interval runs from start to start: a check begun at 0 s
        // that takes 3 s lets the next begin at 10 s, not 13.
        pending_[clientId].notBefore = std::chrono::steady_clock::now() + kDirectCheckInterval;
      }
      Deliver(clientId, Try(stop, target.address));
    }
    std::scoped_lock lock(mutex_);
    Pending& pending = pending_[clientId];
    if (!listed || !std::exchange(pending.again, false) || stop.stop_requested()) break;
  }
  std::scoped_lock lock(mutex_);
  pending_[clientId].busy = false;
  pending_[clientId].again = false;
  --running_;
}

void DirectChecks::Deliver(int32_t clientId, const lobby::DirectCheckAnswer& answer) {
  MutexLock lock(registry_.Mutex());
  // Looked up again by id, since the client may have left during the check; then the answer is
  // discarded.
  ClientSlot* slot = registry_.FindClientById(clientId);
  if (!slot) return;
  if (DebugMessages) {
    // The log shows the address now in the slot, which may be newer than the one tried.
    DebugLine("  - Direct address of ", slot->Name, " [",
              lobby::FormatAddress(static_cast<uint32_t>(slot->DirectIp), static_cast<uint16_t>(slot->DirectPort)),
              "] checked: ", VerdictText(answer.verdict), answer.reason.empty() ? "" : " (", answer.reason,
              answer.reason.empty() ? "" : ")");
  }
  slot->Out.Queue(lobby::DirectCheckAnswerLine(answer));
}

void CheckDirectAddress(ClientRegistry& registry, ClientSlot& slot, std::string_view rest) {
  if (!rest.empty()) {  // a longer line that only starts like this one
    // The recogniser has cut the command off, so the full line is put together again for the log
    // and the reply.
    const std::string line = std::string(lobby::kCheckDirectAddr) + std::string(rest);
    DebugLine("*** Unknown command from ", slot.Name, " : ", line);
    MutexLock lock(registry.Mutex());
    slot.Out.Queue(UnknownCommandLine(line));
    return;
  }
  DebugLine("  - Check direct address of ", slot.Name);
  // Held through Request, so the checker cannot be destroyed while it is in use. Request may take
  // the registry lock under this one, so the caller must not already hold that lock.
  std::scoped_lock lock(currentMutex);
  if (current) {
    current->Request(slot.Id);
    return;
  }
  // No checker exists now, so the client is answered here rather than left waiting.
  MutexLock registryLock(registry.Mutex());
  slot.Out.Queue(lobby::DirectCheckAnswerLine({Verdict::Unchecked, "the lobby does not check now"}));
}

}  // namespace quorvil::server
