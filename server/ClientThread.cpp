#include "server/ClientThread.h"

#include "common/LineTransport.h"
#include "common/Threads.h"
#include "server/ClientCommands.h"
#include "server/KeepAlive.h"
#include "server/ServerLog.h"

#include <cerrno>
#include <system_error>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvil::server {
namespace {

// How long a leaving client's last lines may take to go out at shutdown.
constexpr std::chrono::milliseconds kShutdownFlush{1000};

void Announce(ClientRegistry& registry, ClientSlot& slot) {
  std::scoped_lock lock(registry.Mutex());
  slot.Out.Queue(lobby::YourIdLine(slot.Id));
  registry.BroadcastExcept(slot, lobby::AddUserLine(slot.Id));
  registry.BroadcastClientInfo(slot);
  slot.Out.Queue(lobby::kReady);
}

}  // namespace

void CloseConnection(ClientRegistry& registry, ClientSlot& slot, std::chrono::milliseconds flushTime) {
  slot.Out.Finish(flushTime);
  ::shutdown(slot.Socket, SHUT_RDWR);  // wakes the reader's receive
  if (slot.Reader) {
    slot.Reader->RequestStop();
    slot.Reader->Wait();
  }
  std::scoped_lock lock(registry.Mutex());
  ::close(slot.Socket);
  slot.Socket = kNoSocket;
}

void ClientReaderThread(std::stop_token stop, ClientSlot& slot) {
  const SocketHandle socket = slot.Socket;
  LineAssembler assembler;
  // Clients send short command lines; a buffer of 4 KiB made every reader's
  // stack a page deeper (4 KiB more per client at 500, a tenth of the server).
  char buffer[1024];
  while (!stop.stop_requested()) {
    ssize_t received = ::recv(socket, buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) {
      // The connection has ended; no more lines come. The client thread's
      // keep-alive rule decides when the client is gone.
      InterruptibleSleep(stop, std::chrono::hours(24));
      continue;
    }
    bool stopped = false;
    assembler.FeedBlock(buffer, static_cast<size_t>(received), [&](std::string line) {
      if (!stopped && !slot.Lines.EnqueueLine(stop, std::move(line))) stopped = true;
    });
  }
}

void ClientThread(std::stop_token stop, ClientRegistry& registry, ThreadPool& threads, SlotPointer slot) {
  ClientSlot& client = *slot;
  // Started here rather than by the connector, which would otherwise make
  // both threads of every newcomer in a storm one after another.
  try {
    client.Reader = threads.Start([slot](std::stop_token readerStop) { ClientReaderThread(readerStop, *slot); });
  } catch (const std::system_error&) {
    // No reader for it: no line comes, and the keep-alive rule ends the client.
  }
  SetThreadPriority(PriorityClass::TimeCritical, 15);
  Announce(registry, client);

  ClientState state;
  for (;;) {
    auto waited = client.Lines.WaitForLine(stop, std::chrono::milliseconds(kKeepAliveWaitMs));
    if (stop.stop_requested()) {
      CloseConnection(registry, client, kShutdownFlush);
      return;
    }
    if (client.Out.Failed()) {
      DebugLine("  - ", client.Name, " does not take its lines, forcing Disconnect...");
      break;
    }
    if (waited == LineQueue::WaitResult::TimedOut) {
      ApplyKeepAlive(client, state);
    } else if (auto line = client.Lines.DequeueLine()) {
      ActOnLine(registry, client, state, *line);
    }
    if (state.LastLine == lobby::kDisconnect || state.Dropped || client.Kicked) break;
    std::this_thread::yield();
  }

  client.Out.Queue(lobby::kDisconnect);
  CloseConnection(registry, client, Outbox::kDefaultStall);
  if (DebugMessages) {
    DebugLine("Client Disconnected from ",
              lobby::FormatAddress(client.PeerAddress.sin_addr.s_addr, client.PeerAddress.sin_port), " (",
              client.Name, ")");
  }
  registry.RemoveClient(slot);
}

}  // namespace quorvil::server
