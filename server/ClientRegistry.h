#pragma once
// Every connected client, in order of arrival, with the lock that guards the
// list and the slots' shared fields. Any thread. The lock is recursive: a
// caller that holds it may call every routine here.
//
// The server's locks, in the order they may be nested (a thread that holds
// one takes only those further down; of the outbox locks, one outbox's at a
// time, or one writer's shared one):
//   1. the registry lock (ClientRegistry::Mutex): lines are queued under it,
//      so every client sees the same order;
//   2. an outbox's send lock (OutboxState::SendMutex): the writer's hold on
//      the socket, which Outbox::Finish takes to fence the writer off;
//   3. an outbox's lock (OutboxState::Lock): its queue and flags. From Start
//      to Finish it is the lock of the outbox's writer, shared by every
//      outbox that writer serves and guarding its ready and waiting lists as
//      well. Before Start and after Finish the outbox has a lock of its own
//      (taken before the writer's, and only by Start, when both are held);
//   4. a writer's feed lock (OutboxWriter::Feed): a broadcast's line goes
//      onto each writer's feed under it, with nothing else held but 1.
// Taken with none of these held, or only 1: a client's line queue lock
// (LineQueue), the only lock of an outbox's failure callback. The callback
// runs with no outbox lock held but maybe the registry lock (a line queued
// under it overflowed), and on the writer thread as well, which never takes
// the registry lock; so a callback must not take it either. The thread
// reaper's lock and the socket layer's locks are taken with no server lock.
//
// The server's globals: DebugMessages (ServerLog.h) is written by the main
// thread alone (the command line, the console's DEBUG command) and read by
// every thread. The process settings (signal mask, SIGPIPE, malloc arenas,
// descriptor limit) are made by the main thread before any other starts.

#include "server/Broadcast.h"
#include "server/ClientSlot.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvil::server {

using SlotPointer = std::shared_ptr<ClientSlot>;

class ClientRegistry {
public:
  std::recursive_mutex& Mutex() { return mutex_; }

  // Gives the slot its id and puts it at the end of the list. From here the
  // slot hears every broadcast; an outbox started by now hears it through its
  // writer's feed (Broadcast.h), and that writer must outlive its membership.
  SlotPointer AddClient(SlotPointer slot);
  // Takes the slot out of the list and tells every other client "REMOVEUSER ".
  // A slot that is not in the list is left alone.
  void RemoveClient(const SlotPointer& slot);
  ClientSlot* FindClientByName(std::string_view name);
  ClientSlot* FindClientById(int32_t id);
  std::string MakeDefaultName();
  // Changes a slot's name, keeping the name index in step.
  void RenameClient(ClientSlot& slot, std::string name);

  void SendClientInfo(ClientSlot& destination, const ClientSlot* slot);
  void SendAllClientInfo(ClientSlot& destination);
  void BroadcastClientInfo(const ClientSlot& slot);
  // Every client but one; the first form names it by its socket.
  void BroadcastExcept(SocketHandle except, std::string_view line);
  void BroadcastExcept(const ClientSlot& except, std::string_view line);
  // Every client that asked for extensions (server/Extensions.h) but except.
  void SendToExtensionClients(std::string_view line, const ClientSlot* except = nullptr);

  int32_t ClientCount() const { return clientCount_.load(); }
  SlotPointer FirstClient();
  std::vector<SlotPointer> Clients();

private:
  int32_t NextFreeId();

  std::recursive_mutex mutex_;  // the registry lock: first in the server's lock order (above)
  std::vector<SlotPointer> clients_;  // order of arrival
  std::unordered_map<int32_t, ClientSlot*> byId_;
  // How many slots hold each name, so name checks need no walk of the list.
  std::unordered_map<std::string, int> nameCount_;
  std::atomic<int32_t> clientCount_{0};
  int32_t lastId_ = 0;
  Broadcast broadcast_;  // used under the registry lock
};

}  // namespace quorvil::server
