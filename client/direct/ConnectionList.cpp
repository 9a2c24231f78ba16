#include "client/direct/ConnectionList.h"

#include <algorithm>

namespace quorvil {

DirectConnectionRef ConnectionList::AddConnection(const DirectConnection& connection) {
  auto entry = std::make_shared<DirectConnection>(connection);
  ListMutex::Lock lock(ConnectionListMutex);
  entries_.push_back(entry);
  count_.fetch_add(1);
  return entry;
}

void ConnectionList::RemoveConnection(const DirectConnectionRef& entry) {
  ListMutex::Lock lock(ConnectionListMutex);
  auto it = std::find(entries_.begin(), entries_.end(), entry);
  if (it == entries_.end()) return;
  entries_.erase(it);
  count_.fetch_sub(1);
}

void ConnectionList::SetSocket(const DirectConnectionRef& entry, std::shared_ptr<Connection> socket) {
  ListMutex::Lock lock(ConnectionListMutex);
  entry->Socket = std::move(socket);
}

std::shared_ptr<Connection> ConnectionList::SocketOf(const DirectConnectionRef& entry) const {
  ListMutex::Lock lock(ConnectionListMutex);
  return entry->Socket;
}

void ConnectionList::CancelEntry(const DirectConnectionRef& entry) const {
  // Cancelled outside the list's lock, which is never held with another.
  if (auto socket = SocketOf(entry)) socket->Cancel();
}

size_t ConnectionList::CloseAll(std::chrono::milliseconds grace) {
  const size_t left = threads_.StopAll(grace);
  ListMutex::Lock lock(ConnectionListMutex);
  entries_.clear();
  count_.store(0);
  return left;
}

}  // namespace quorvil
