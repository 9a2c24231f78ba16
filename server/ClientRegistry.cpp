/*
 * Keeps the list of clients and sends them their lines. The list owns the slots, while the id map
 * and the name counts are indexes that must change with it, under the same hold of the lock. A
 * line for one client goes through its slot's Out; a broadcast goes through QueueToAll, which
 * numbers it and hands it to the loops. Joining and leaving are placed among the broadcasts by
 * that number.
 */
#include "server/ClientRegistry.h"

#include "common/LineTransport.h"
#include "common/StringRoutines.h"
#include "server/Extensions.h"
#include "server/SessionLoop.h"

#include <algorithm>
#include <limits>

namespace quorvil::server {

// Counts on from the last id given, so a freed id is not reused until the count has wrapped. After
// 2147483647 comes 1, since adding one would overflow; if 1 is still in use, 2 is tried.
int32_t ClientRegistry::NextFreeId() {
  do {
    lastId_ = lastId_ == std::numeric_limits<int32_t>::max() ? 1 : lastId_ + 1;
  } while (byId_.count(lastId_));
  return lastId_;
}

// The name must be set before this call, because it is counted here. The id map holds a plain
// pointer, valid only while the list keeps the slot.
SlotPointer ClientRegistry::AddClient(SlotPointer slot) {
  slot->Id = NextFreeId();
  byId_[slot->Id] = slot.get();
  ++nameCount_[slot->Name];
  clients_.push_back(slot);
  ++clientCount_;
  return slot;
}

void ClientRegistry::RemoveClient(const SlotPointer& slot) {
  auto it = std::find(clients_.begin(), clients_.end(), slot);
  if (it == clients_.end()) return;
  clients_.erase(it);
  byId_.erase(slot->Id);
  if (--nameCount_[slot->Name] == 0) nameCount_.erase(slot->Name);
  --clientCount_;
  // With a capacity of 400 the lists shrink once fewer than 100 clients remain; below a capacity
  // of 4 the quarter is 0 and they never do.
  if (clients_.size() < clients_.capacity() / 4) {
    // A crowd has gone: the lists give back the room it took.
    clients_.shrink_to_fit();
    byId_.rehash(0);
    nameCount_.rehash(0);
  }
  // The number is read before QueueToAll raises it: if the last broadcast was 41, the leave
  // carries 41 and the REMOVEUSER line becomes 42.
  if (SessionLoop* loop = slot->Out.Loop()) loop->DeliverLeave(slot->Out.Session(), sequence_);
  QueueToAll(lobby::RemoveUserLine(slot->Id), &slot->Out);
}

ClientSlot* ClientRegistry::FindClientByName(std::string_view name) {
  if (!nameCount_.count(std::string(name))) return nullptr;
  for (auto& client : clients_) {
    if (client->Name == name) return client.get();
  }
  return nullptr;
}

ClientSlot* ClientRegistry::FindClientById(int32_t id) {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

// Gives the lowest free number: with Unnamed1 and Unnamed3 taken, Unnamed2. The name is not
// reserved, so the caller must keep the lock until the slot is listed.
std::string ClientRegistry::MakeDefaultName() {
  for (int32_t k = 1;; ++k) {
    std::string name = "Unnamed" + IntToStr(k);
    if (!nameCount_.count(name)) return name;
  }
}

void ClientRegistry::RenameClient(ClientSlot& slot, std::string name) {
  // A slot not yet listed has no share in the counts, so only its field changes. Asking count
  // first keeps the index operator from adding a null entry for an unknown id.
  bool listed = byId_.count(slot.Id) && byId_[slot.Id] == &slot;
  if (listed && --nameCount_[slot.Name] == 0) nameCount_.erase(slot.Name);
  slot.Name = std::move(name);
  if (listed) ++nameCount_[slot.Name];
}

void ClientRegistry::SendClientInfo(ClientSlot& destination, const ClientSlot* slot) {
  if (!slot) return;
  std::string line;
  lobby::AppendClientInfoLine(line, slot->Id, slot->ClientType, slot->Name, slot->DirectIp, slot->DirectPort);
  // A client with extensions gets CLIENTINFO and the extension lines as one block, so no other
  // line can fall between them.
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
  // Every line in one block, one delivery instead of one per client.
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
  std::string line;
  lobby::AppendClientInfoLine(line, slot.Id, slot.ClientType, slot.Name, slot.DirectIp, slot.DirectPort);
  QueueToAll(line, nullptr);
  std::string extensionInfo;
  AppendExtensionInfo(extensionInfo, slot);
  if (extensionInfo.empty()) return;
  for (auto& client : clients_) {
    if (client->WantsExtensions) client->Out.QueueFramed(extensionInfo);
  }
}

void ClientRegistry::SendToExtensionClients(std::string_view line, const ClientSlot* except) {
  for (auto& client : clients_) {
    if (client->WantsExtensions && client.get() != except) client->Out.Queue(line);
  }
}

void ClientRegistry::Broadcast(std::string_view line) { QueueToAll(line, nullptr); }

void ClientRegistry::BroadcastExcept(const ClientSlot& except, std::string_view line) {
  QueueToAll(line, &except.Out);
}

void ClientRegistry::BroadcastExcept(SocketHandle except, std::string_view line) {
  auto found = std::find_if(clients_.begin(), clients_.end(), [&](const SlotPointer& c) { return c->Socket == except; });
  // If no client has this socket, nobody is left out and the line goes to everyone.
  QueueToAll(line, found == clients_.end() ? nullptr : &(*found)->Out);
}

void ClientRegistry::QueueToAll(std::string_view line, const OutboxHandle* except) {
  ++sequence_;
  if (loops_.empty()) return;
  // One copy of the line, shared by the loops; each copies it into its own
  // sessions' outboxes.
  auto framed = std::make_shared<std::string>();
  AppendFramedLine(*framed, line);
  std::shared_ptr<const std::string> shared = std::move(framed);
  for (SessionLoop* loop : loops_) {
    // A session number is passed only to the loop that serves it. If the excepted client is
    // session 7 on the second of two loops, the first gets 0, which excepts nobody, and the second
    // gets 7.
    const uint64_t left = except && except->Loop() == loop ? except->Session() : 0;
    loop->DeliverBroadcast(shared, sequence_, left);
  }
}

SlotPointer ClientRegistry::FirstClient() { return clients_.empty() ? nullptr : clients_.front(); }

// Returns a copy whose pointers keep the slots alive, so the caller can walk it after releasing
// the lock.
std::vector<SlotPointer> ClientRegistry::Clients() { return clients_; }

}  // namespace quorvil::server
