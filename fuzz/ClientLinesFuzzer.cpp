// One client's stream of lines as the server handles it: the bytes are
// framed as its session frames them and every line goes through ActOnLine,
// with the keep-alive rule now and then, against a registry that holds the
// client and three others. The slots have no session and the registry no
// loops, so every answer and broadcast is built and then dropped. Afterwards
// the registry must still be consistent.

#include "common/LineTransport.h"
#include "server/ClientCommands.h"
#include "server/ServerLog.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace quorvil;
using namespace quorvil::server;

void Check(bool condition) {
  if (!condition) std::abort();
}

SlotPointer NewSlot(ClientRegistry& registry, SocketHandle socket) REQUIRES(registry.Mutex()) {
  auto slot = std::make_shared<ClientSlot>();
  slot->Socket = socket;  // a number only: nothing is ever sent on it
  slot->Name = registry.MakeDefaultName();
  return registry.AddClient(slot);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);  // the debug log; libFuzzer reports on standard error
  ::close(null);
  quorvil::server::DebugMessages = true;  // the log lines are built from client input too
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ClientRegistry registry;
  std::vector<SlotPointer> others;
  SlotPointer client;
  {
    MutexLock lock(registry.Mutex());
    for (int i = 0; i < 3; ++i) others.push_back(NewSlot(registry, -10 - i));
    client = NewSlot(registry, -20);
  }
  ClientState state;

  LineAssembler assembler;
  int lines = 0;
  bool ended = false;
  assembler.FeedBlock(reinterpret_cast<const char*>(data), size, [&](std::string line) {
    if (ended) return;
    ActOnLine(registry, *client, state, line);
    if (++lines % 16 == 0) ApplyKeepAlive(*client, state, KeepAliveTimes{});
    ended = state.LastLine == lobby::kDisconnect || state.Dropped;
  });

  MutexLock lock(registry.Mutex());
  Check(registry.ClientCount() == 4);
  auto clients = registry.Clients();
  Check(clients.size() == 4 && clients.back() == client);
  for (const auto& slot : clients) {
    Check(registry.FindClientById(slot->Id) == slot.get());
    ClientSlot* named = registry.FindClientByName(slot->Name);
    Check(named && named->Name == slot->Name);
    Check(slot->Name.size() <= kMaxLineLength);
  }
  // Names stay unique apart from a client that took the default name of a newcomer.
  for (const auto& slot : others) Check(slot->Name.rfind("Unnamed", 0) == 0);
  Check(client->DirectIp != 0 && client->DirectPort != 0);
  Check((client->DirectIp == -1) == (client->DirectPort == -1));

  registry.RemoveClient(client);
  Check(registry.ClientCount() == 3 && !registry.FindClientById(client->Id));
  for (auto& slot : others) registry.RemoveClient(slot);
  Check(registry.ClientCount() == 0);
  return 0;
}
