#include "server/ClientRegistry.h"

#include "common/LineTransport.h"
#include "common/StringRoutines.h"
#include "server/Extensions.h"

#include <algorithm>
#include <limits>
#include <unistd.h>

namespace quorvil::server {

ClientSlot::~ClientSlot() {
  if (Socket >= 0) ::close(Socket);
}

int32_t ClientRegistry::NextFreeId() {
  do {
    lastId_ = lastId_ == std::numeric_limits<int32_t>::max() ? 1 : lastId_ + 1;
  } while (byId_.count(lastId_));
  return lastId_;
}

SlotPointer ClientRegistry::AddClient(SlotPointer slot) {
  std::scoped_lock lock(mutex_);
  slot->Id = NextFreeId();
  byId_[slot->Id] = slot.get();
  ++nameCount_[slot->Name];
  clients_.push_back(slot);
  broadcast_.Join(slot->Out);
  ++clientCount_;
  return slot;
}

void ClientRegistry::RemoveClient(const SlotPointer& slot) {
  std::scoped_lock lock(mutex_);
  auto it = std::find(clients_.begin(), clients_.end(), slot);
  if (it == clients_.end()) return;
  clients_.erase(it);
  broadcast_.Leave(slot->Out);
  byId_.erase(slot->Id);
  if (--nameCount_[slot->Name] == 0) nameCount_.erase(slot->Name);
  broadcast_.Queue(lobby::RemoveUserLine(slot->Id));
  --clientCount_;
}

ClientSlot* ClientRegistry::FindClientByName(std::string_view name) {
  std::scoped_lock lock(mutex_);
  if (!nameCount_.count(std::string(name))) return nullptr;
  for (auto& client : clients_) {
    if (client->Name == name) return client.get();
  }
  return nullptr;
}

ClientSlot* ClientRegistry::FindClientById(int32_t id) {
  std::scoped_lock lock(mutex_);
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

std::string ClientRegistry::MakeDefaultName() {
  std::scoped_lock lock(mutex_);
  for (int32_t k = 1;; ++k) {
    std::string name = "Unnamed" + IntToStr(k);
    if (!nameCount_.count(name)) return name;
  }
}

void ClientRegistry::RenameClient(ClientSlot& slot, std::string name) {
  std::scoped_lock lock(mutex_);
  bool listed = byId_.count(slot.Id) && byId_[slot.Id] == &slot;
  if (listed && --nameCount_[slot.Name] == 0) nameCount_.erase(slot.Name);
  slot.Name = std::move(name);
  if (listed) ++nameCount_[slot.Name];
}

void ClientRegistry::SendClientInfo(ClientSlot& destination, const ClientSlot* slot) {
  if (!slot) return;
  std::string line;
  lobby::AppendClientInfoLine(line, slot->Id, slot->ClientType, slot->Name, slot->DirectIp, slot->DirectPort);
  std::scoped_lock lock(mutex_);
  if (!destination.WantsExtensions) {
    destination.Out.Queue(line);
    return;
  }
  std::string block;
  AppendFramedLine(block, line);
  AppendExtensionInfo(block, *slot);
  destination.Out.QueueFramed(block);
}

void ClientRegistry::SendAllClientInfo(ClientSlot& destination) {
  std::scoped_lock lock(mutex_);
  // Every line in one block, queued at once: as many lines one by one would
  // leave the outbox in the same state, but take its lock once per line.
  std::string block, line;
  block.reserve(clients_.size() * 48);
  for (auto& client : clients_) {
    const ClientSlot& slot = *client;
    line.clear();
    lobby::AppendClientInfoLine(line, slot.Id, slot.ClientType, slot.Name, slot.DirectIp, slot.DirectPort);
    AppendFramedLine(block, line);
    if (destination.WantsExtensions) AppendExtensionInfo(block, slot);
  }
  destination.Out.QueueFramed(block);
}

void ClientRegistry::BroadcastClientInfo(const ClientSlot& slot) {
  std::scoped_lock lock(mutex_);
  std::string line;
  lobby::AppendClientInfoLine(line, slot.Id, slot.ClientType, slot.Name, slot.DirectIp, slot.DirectPort);
  broadcast_.Queue(line);
  std::string extensionInfo;
  AppendExtensionInfo(extensionInfo, slot);
  if (extensionInfo.empty()) return;
  for (auto& client : clients_) {
    if (client->WantsExtensions) client->Out.QueueFramed(extensionInfo);
  }
}

void ClientRegistry::SendToExtensionClients(std::string_view line, const ClientSlot* except) {
  std::scoped_lock lock(mutex_);
  for (auto& client : clients_) {
    if (client->WantsExtensions && client.get() != except) client->Out.Queue(line);
  }
}

void ClientRegistry::BroadcastExcept(const ClientSlot& except, std::string_view line) {
  std::scoped_lock lock(mutex_);
  broadcast_.Queue(line, &except.Out);
}

void ClientRegistry::BroadcastExcept(SocketHandle except, std::string_view line) {
  std::scoped_lock lock(mutex_);
  // Only closed clients share a number (kNoSocket), and their outboxes take
  // no lines any more: leaving out the first is leaving out all.
  auto found = std::find_if(clients_.begin(), clients_.end(), [&](const SlotPointer& c) { return c->Socket == except; });
  broadcast_.Queue(line, found == clients_.end() ? nullptr : &(*found)->Out);
}

SlotPointer ClientRegistry::FirstClient() {
  std::scoped_lock lock(mutex_);
  return clients_.empty() ? nullptr : clients_.front();
}

std::vector<SlotPointer> ClientRegistry::Clients() {
  std::scoped_lock lock(mutex_);
  return clients_;
}

}  // namespace quorvil::server
