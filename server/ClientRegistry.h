#pragma once
// Every connected client, in order of arrival, with the lock that guards the
// list and the slots' shared fields. Any thread. The lock is recursive: a
// caller that holds it may call every routine here.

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

  // Gives the slot its id and puts it at the end of the list.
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
  void BroadcastExcept(SocketHandle except, std::string_view line);

  int32_t ClientCount() const { return clientCount_.load(); }
  SlotPointer FirstClient();
  std::vector<SlotPointer> Clients();

private:
  int32_t NextFreeId();

  std::recursive_mutex mutex_;
  std::vector<SlotPointer> clients_;  // order of arrival
  std::unordered_map<int32_t, ClientSlot*> byId_;
  // How many slots hold each name, so name checks need no walk of the list.
  std::unordered_map<std::string, int> nameCount_;
  std::atomic<int32_t> clientCount_{0};
  int32_t lastId_ = 0;
};

}  // namespace quorvil::server
