#pragma once
// The server's loops and registry in the test's own process, on a port of
// 127.0.0.1 that the system picks, with settings a test may shorten (the
// keep-alive, the stall time). Its log goes to the test's standard output.

#include "server/ClientRegistry.h"
#include "server/Listener.h"

#include <gtest/gtest.h>
#include <memory>

namespace quorvil::server {

struct InProcessServer {
  explicit InProcessServer(SessionSettings settings = {}, int32_t maxClients = kDefaultMaxClients)
      : listener(std::make_unique<Listener>(registry, settings, maxClients)) {
    EXPECT_EQ(listener->Open_Socket(0), 0);
    EXPECT_TRUE(listener->StartConnector());
    port = listener->BoundPort();
  }
  ~InProcessServer() {
    listener->Cleanup_Clients();
    listener->Close_Socket();
  }
  int32_t ClientCount() { return registry.ClientCount(); }

  ClientRegistry registry;
  std::unique_ptr<Listener> listener;
  int port = 0;
};

}  // namespace quorvil::server
