/*
 * Defines the state that the client's threads share, and hands out their ids.
 */
#include "client/core/process/ClientGlobals.h"

namespace quorvil {

Event PmThreadReady;
Event LocalServerReady;
Event ShuttingDown;

std::atomic<ThreadId> PmThreadId{kNoThread};
std::atomic<ThreadId> LocalServerThreadId{kNoThread};

std::atomic<int32_t> OwnDirectIp{-1};
std::atomic<int32_t> OwnDirectPort{-1};

ListMutex GameListMutex;
ListMutex ConnectionListMutex;
ListMutex PlayerListMutex;

// The id counter in NextThreadId is not reset here.
void InitGlobals() {
  PmThreadId = kNoThread;
  LocalServerThreadId = kNoThread;
  PmThreadReady.Clear();
  LocalServerReady.Clear();
  ShuttingDown.Clear();
  OwnDirectIp = -1;
  OwnDirectPort = -1;
}

ThreadId NextThreadId() {
  static std::atomic<ThreadId> next{1};
  // fetch_add returns the value before the increment, so calls yield 1, then 2, and racing callers
  // never share one.
  return next.fetch_add(1);
}

}  // namespace quorvil
