#pragma once
// The state that the client's threads share, for the whole process. Flags,
// thread ids and socket handles are written whole by one thread and read by
// the others. Any thread.

#include "common/Event.h"
#include "client/core/ListMutex.h"

#include <atomic>
#include <cstdint>

namespace quorvil {

using ThreadId = int32_t;
constexpr ThreadId kNoThread = -1;

extern Event PmThreadReady;
extern Event ServerCommReady;
extern Event LocalServerReady;
extern Event ShuttingDown;
extern Event ReconnectRequested;

extern std::atomic<ThreadId> PmThreadId;
extern std::atomic<ThreadId> ServerCommThreadId;
extern std::atomic<ThreadId> LocalServerThreadId;

extern std::atomic<int32_t> OwnDirectIp;
extern std::atomic<int32_t> OwnDirectPort;

extern ListMutex GameListMutex;
extern ListMutex ConnectionListMutex;
extern ListMutex PlayerListMutex;

// Gives the globals above their initial values; before any thread exists.
void InitGlobals();

// A new 32-bit id for a thread that the client starts; never -1 nor 0.
ThreadId NextThreadId();

}  // namespace quorvil
