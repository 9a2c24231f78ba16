#pragma once
// Every connected client, in order of arrival, with the lock that guards the
// list and the slots' shared fields (ClientSlot.h). Any thread; every
// routine but ClientCount needs the lock held, which is not recursive.
//
// Lines are queued under the lock: a broadcast gets the next sequence number
// and goes to every loop once, as one shared framed line; a line for one
// client goes to its loop. Each loop hands out its deliveries in the order
// they came, so every client sees the same order. The only lock taken under
// this one is a loop's inbox lock, and nothing is taken under that.
//
// The server's globals: DebugMessages (ServerLog.h) is written by the main
// thread alone (the command line, the console's DEBUG command) and read by
// every thread. The process settings (signal mask, SIGPIPE, malloc arenas,
// descriptor limit) are made by the main thread before any other starts.

#include "common/Mutex.h"
#include "server/ClientSlot.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvil::server {

class SessionLoop;
using SlotPointer = std::shared_ptr<ClientSlot>;

class ClientRegistry {
public:
  quorvil::Mutex& Mutex() RETURN_CAPABILITY(mutex_) { return mutex_; }

  // The loops whose sessions hear the broadcasts; set before the first client.
  void SetLoops(std::vector<SessionLoop*> loops) REQUIRES(mutex_) { loops_ = std::move(loops); }

  // Gives the slot its id and puts it at the end of the list. From here the
  // slot hears every broadcast: those numbered above BroadcastSequence().
  SlotPointer AddClient(SlotPointer slot) REQUIRES(mutex_);
  // Takes the slot out of the list and tells every other client "REMOVEUSER ".
  // A slot that is not in the list is left alone.
  void RemoveClient(const SlotPointer& slot) REQUIRES(mutex_);
  ClientSlot* FindClientByName(std::string_view name) REQUIRES(mutex_);
  ClientSlot* FindClientById(int32_t id) REQUIRES(mutex_);
  std::string MakeDefaultName() REQUIRES(mutex_);
  // Changes a slot's name, keeping the name index in step.
  void RenameClient(ClientSlot& slot, std::string name) REQUIRES(mutex_);

  void SendClientInfo(ClientSlot& destination, const ClientSlot* slot) REQUIRES(mutex_);
  void SendAllClientInfo(ClientSlot& destination) REQUIRES(mutex_);
  void BroadcastClientInfo(const ClientSlot& slot) REQUIRES(mutex_);
  // Every client but one; the first form names it by its socket.
  void BroadcastExcept(SocketHandle except, std::string_view line) REQUIRES(mutex_);
  void BroadcastExcept(const ClientSlot& except, std::string_view line) REQUIRES(mutex_);
  // Every client.
  void Broadcast(std::string_view line) REQUIRES(mutex_);
  // Every client that asked for extensions (server/Extensions.h) but except.
  void SendToExtensionClients(std::string_view line, const ClientSlot* except = nullptr) REQUIRES(mutex_);
  uint64_t BroadcastSequence() const REQUIRES(mutex_) { return sequence_; }

  int32_t ClientCount() const { return clientCount_.load(); }
  SlotPointer FirstClient() REQUIRES(mutex_);
  std::vector<SlotPointer> Clients() REQUIRES(mutex_);

private:
  int32_t NextFreeId() REQUIRES(mutex_);
  void QueueToAll(std::string_view line, const OutboxHandle* except) REQUIRES(mutex_);

  quorvil::Mutex mutex_;  // the registry lock
  std::vector<SlotPointer> clients_ GUARDED_BY(mutex_);  // order of arrival
  std::unordered_map<int32_t, ClientSlot*> byId_ GUARDED_BY(mutex_);
  // How many slots hold each name, so name checks need no walk of the list.
  std::unordered_map<std::string, int> nameCount_ GUARDED_BY(mutex_);
  std::atomic<int32_t> clientCount_{0};
  int32_t lastId_ GUARDED_BY(mutex_) = 0;
  uint64_t sequence_ GUARDED_BY(mutex_) = 0;  // of the last broadcast
  std::vector<SessionLoop*> loops_ GUARDED_BY(mutex_);
};

}  // namespace quorvil::server
