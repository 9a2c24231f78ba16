#pragma once
// The state that the client's threads share, for the whole process. Flags
// and thread ids are written whole and read by the others. Any thread.
//
// Who writes what:
//   PmThreadReady, PmThreadId      the window thread (and InitGlobals)
//   LocalServerReady               the listener's start and end, on the network loop
//   LocalServerThreadId            InitGlobals alone: the listener has no thread of its own
//   ShuttingDown                   the window thread when the main dialog ends, and again as its shutdown begins
//   OwnDirectIp, OwnDirectPort     LocalServerThread, through ServerLink::AnnounceDirectAddress
//   OwnClientId, PlayerList        the network loop (ServerLink.h, PlayerList.h)
//   UserName                       the network loop while the client runs, the main routine (on the window thread) at start and end
//   ChosenUserName                 the window thread (a typed name), the main routine at start
//   ServerAddress                  the window thread while the client runs, the main routine at start
//
// Locks, and the order in which they may be nested (a lock further down the
// list may be taken while holding one above it, never the other way round):
//   1. a list mutex (GameListMutex, ConnectionListMutex, PlayerListMutex);
//      never two at once, and never held across a call to the window
//      thread, which may itself be waiting for that list (asserted)
//   2. a Connection's own lock
//   3. a WindowTable window's lock, then the table's lock
//   4. the WindowThread queue lock, SharedText's lock: leaves, nothing is
//      taken under them
// No window work and no wait on the network runs under any of them; a
// Connection's lock covers only sends that do not wait.

#include "common/Event.h"
#include "client/core/process/ListMutex.h"

#include <atomic>
#include <cstdint>

namespace quorvil {

using ThreadId = int32_t;
constexpr ThreadId kNoThread = -1;

extern Event PmThreadReady;
extern Event LocalServerReady;
extern Event ShuttingDown;

extern std::atomic<ThreadId> PmThreadId;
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
