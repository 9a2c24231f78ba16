#pragma once
// The two threads that serve one client: the reader turns the socket's bytes
// into queued lines, the client thread announces the client, acts on its
// lines, keeps the connection alive and takes the client out of the registry
// when it leaves. A stop request (server shutdown) ends the client thread
// without removing the slot; the shutdown code does that.

#include "common/ThreadPool.h"
#include "server/ClientRegistry.h"

#include <chrono>
#include <stop_token>

namespace quorvil::server {

// The slot's outbox has been started (Listener::RegisterClient); the reader
// comes from the same threads.
void ClientThread(std::stop_token stop, ClientRegistry& registry, ThreadPool& threads, SlotPointer slot);
void ClientReaderThread(std::stop_token stop, ClientSlot& slot);

// Flushes the outbox for at most flushTime, stops the reader (if it was
// started) and closes the socket. The client thread's, or the registering
// thread's when the client thread could not start.
void CloseConnection(ClientRegistry& registry, ClientSlot& slot, std::chrono::milliseconds flushTime);

}  // namespace quorvil::server
