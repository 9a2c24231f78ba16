/*
 * Keeps shared connection records in a mutex-guarded list beside an atomic count; both change
 * under the same lock, so the count can be read without it.
 */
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
  // Leaves before the count changes, so removing an entry twice, or after CloseAll, cannot take it
  // below zero.
  if (it == entries_.end()) return;
  entries_.erase(it);
  count_.fetch_sub(1);
}

void ConnectionList::CloseAll() {
  ListMutex::Lock lock(ConnectionListMutex);
  entries_.clear();
  count_.store(0);
}

}  // namespace quorvil
