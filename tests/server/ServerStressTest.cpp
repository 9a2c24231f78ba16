// Thousands of clients against the real server, connecting, renaming and
// leaving in an order drawn from a fixed seed, while some stop reading, some
// reset and some shut down their sending side. Afterwards every client still
// connected sees the list the server holds, and once all have gone the
// server's threads, descriptors and memory are back where they started.
//
// QUORVIL_STRESS_CLIENTS sets the number of clients (2000; 1000 under ASan,
// 400 under TSan, to stay well within a minute on two cores),
// QUORVIL_STRESS_SEED the seed.

#include "bench/LoadLoop.h"
#include "bench/ProcessStats.h"
#include "common/Socket.h"
#include "tests/server/LobbyServerFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace quorvil::testing {
namespace {

using bench::Clock;
using bench::LoadConnection;

#if defined(__SANITIZE_THREAD__)
constexpr int kDefaultClients = 400;
constexpr bool kMemoryIsTheServers = false;  // shadow memory
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultClients = 1000;
constexpr bool kMemoryIsTheServers = false;  // shadow memory and quarantine
#else
constexpr int kDefaultClients = 2000;
constexpr bool kMemoryIsTheServers = true;
#endif

// Anonymous memory the server may keep beyond the empty server's once every
// client has gone.
constexpr uint64_t kKeptKiB = 1024;

int FromEnvironment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

// A client's view of the lobby, from the lines it has read: CLIENTINFO
// adds or updates, REMOVEUSER takes away.
using View = std::map<int32_t, std::string>;

int32_t NumberAfter(std::string_view line, std::string_view keyword) {
  if (line.substr(0, keyword.size()) != keyword) return -1;
  return std::atoi(std::string(line.substr(keyword.size())).c_str());
}

struct Client {
  enum class End { Open, Left, Reset, HalfClosed, StoppedReading };
  int32_t Id = -1;
  bool Ready = false;
  int Pongs = 0;
  bool Closed = false;  // by the server, or the connection failed
  End Ended = End::Open;
  View Seen;
  LoadConnection* Connection = nullptr;
  bool Watched() const { return Ended == End::Open && !Closed; }
};

class Lobby : public bench::LineSink {
public:
  explicit Lobby(bench::LoadLoop*& loop) : loop_(loop) {}

  Client& Add(LoadConnection* connection) {
    auto& client = clients_[connection->Index];
    client.Connection = connection;
    return client;
  }
  void OnLine(LoadConnection& connection, std::string_view line) override {
    Client& client = clients_[connection.Index];
    if (int32_t id = NumberAfter(line, "YOURID "); id >= 0) {
      client.Id = id;
    } else if (line == "READY") {
      client.Ready = true;
    } else if (int32_t info = NumberAfter(line, "CLIENTINFO "); info >= 0) {
      client.Seen[info] = std::string(line);
    } else if (int32_t removed = NumberAfter(line, "REMOVEUSER "); removed >= 0) {
      client.Seen.erase(removed);
    } else if (line == "PING") {
      loop_->Send(connection, "PONG");
    } else if (line == "PONG") {
      ++client.Pongs;
    }
  }
  void OnClosed(LoadConnection& connection) override { clients_[connection.Index].Closed = true; }
  std::map<int, Client>& Clients() { return clients_; }

private:
  bench::LoadLoop*& loop_;
  std::map<int, Client> clients_;
};

class ServerStressTest : public LobbyServerFixture {};

TEST_F(ServerStressTest, ManyClientsComingAndGoingLeaveEveryViewEqualToTheList) {
  const int count = FromEnvironment("QUORVIL_STRESS_CLIENTS", kDefaultClients);
  const unsigned seed = static_cast<unsigned>(FromEnvironment("QUORVIL_STRESS_SEED", 21));
  std::printf("stress: %d clients, seed %u (QUORVIL_STRESS_SEED)\n", count, seed);
  RaiseDescriptorLimit();
  StartServer({"/MAXCLIENTS:" + std::to_string(count)});
  ASSERT_FALSE(HasFatalFailure());
  const bench::ProcessStats empty = bench::ReadProcessStats(server->Pid());

  bench::LoadLoop* loopPointer = nullptr;
  Lobby lobby(loopPointer);
  bench::LoadLoop loop(lobby);
  loopPointer = &loop;
  std::mt19937 random(seed);
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  auto pickWatched = [&]() -> Client* {
    std::vector<Client*> open;
    for (auto& [index, client] : lobby.Clients()) {
      if (client.Watched() && client.Ready) open.push_back(&client);
    }
    return open.empty() ? nullptr : open[random() % open.size()];
  };
  auto allReady = [&] {
    for (auto& [index, client] : lobby.Clients()) {
      if (client.Watched() && !client.Ready) return false;
    }
    return true;
  };
  const auto deadline = Clock::now() + 120s;
  int renames = 0;
  auto rename = [&](Client& client) {
    loop.Send(*client.Connection, "SET NAME \"s" + std::to_string(client.Id) + "-" + std::to_string(++renames) + "\"");
  };

  auto join = [&] {
    LoadConnection* connection = loop.Connect(static_cast<uint16_t>(port));
    if (!connection) return false;
    lobby.Add(connection);
    loop.Send(*connection, "GET CLIENTINFO ALL");
    return true;
  };
  auto watchedCount = [&] {
    int watched = 0;
    for (auto& [index, client] : lobby.Clients()) watched += client.Watched();
    return watched;
  };

  // Every client joins, in batches, with renames between them; then the
  // clients rename, leave, reset, half-close and stop reading at random,
  // while newcomers take the places of some who left.
  for (int joined = 0; joined < count;) {
    for (int step = 0; step < 50 && joined < count; ++step) {
      if (chance(80)) {
        ASSERT_TRUE(join());
        ++joined;
      } else if (Client* client = pickWatched()) {
        rename(*client);
      }
    }
    ASSERT_TRUE(loop.RunUntil(allReady, deadline)) << "not every newcomer was registered";
  }
  for (int step = 0; step < count / 2; ++step) {
    Client* client = pickWatched();
    if (!client) break;
    int action = static_cast<int>(random() % 100);
    if (action < 50) {
      rename(*client);
    } else if (action < 65) {
      loop.Send(*client->Connection, "DISCONNECT");
      client->Ended = Client::End::Left;
    } else if (action < 80) {
      loop.Close(*client->Connection, bench::CloseMode::Reset);
      client->Ended = Client::End::Reset;
    } else if (action < 88) {
      loop.Close(*client->Connection, bench::CloseMode::HalfClose);
      client->Ended = Client::End::HalfClosed;
    } else if (action < 95) {
      // Well below the limit, so that a place not yet given back cannot turn it away.
      if (watchedCount() < count - 100) {
        ASSERT_TRUE(join());
      }
    } else {
      loop.SetReading(*client->Connection, false);
      client->Ended = Client::End::StoppedReading;
    }
    if (step % 50 == 49) loop.RunUntil([] { return false; }, std::min(deadline, Clock::now() + 10ms));
  }
  ASSERT_TRUE(loop.RunUntil(allReady, deadline)) << "not every newcomer was registered";
  // The clients that stopped reading or half-closed go now; no view of theirs counts.
  for (auto& [index, client] : lobby.Clients()) {
    if (client.Ended == Client::End::StoppedReading || client.Ended == Client::End::HalfClosed) {
      if (!client.Connection->Closed) loop.Close(*client.Connection, bench::CloseMode::Normal);
    }
  }

  // A newcomer asks for the list until it holds exactly the clients still connected.
  LoadConnection* asker = loop.Connect(static_cast<uint16_t>(port));
  ASSERT_NE(asker, nullptr);
  Client& fresh = lobby.Add(asker);
  ASSERT_TRUE(loop.RunUntil([&] { return fresh.Ready || fresh.Closed; }, deadline));
  std::set<int32_t> connected{fresh.Id};
  for (auto& [index, client] : lobby.Clients()) {
    if (client.Watched()) connected.insert(client.Id);
  }
  View list;
  auto listed = [&] {
    std::set<int32_t> ids;
    for (const auto& [id, line] : list) ids.insert(id);
    return ids;
  };
  for (auto until = std::min(deadline, Clock::now() + 30s); listed() != connected && Clock::now() < until;) {
    fresh.Seen.clear();
    loop.Send(*asker, "GET CLIENTINFO ALL");
    loop.Send(*asker, "PING");
    const int pongs = fresh.Pongs + 1;
    loop.RunUntil([&] { return fresh.Closed || fresh.Pongs == pongs; }, until);
    list = fresh.Seen;
  }
  ASSERT_EQ(listed(), connected) << "the server's list is not the clients still connected";

  // Every view comes to equal the list.
  auto viewsEqual = [&] {
    for (auto& [index, client] : lobby.Clients()) {
      if (client.Watched() && client.Seen != list) return false;
    }
    return true;
  };
  bool equal = loop.RunUntil(viewsEqual, std::min(deadline, Clock::now() + 30s));
  int unequal = 0, watched = 0;
  for (auto& [index, client] : lobby.Clients()) {
    if (!client.Watched()) continue;
    ++watched;
    if (client.Seen != list && ++unequal <= 5) {
      ADD_FAILURE() << "client " << client.Id << " sees " << client.Seen.size() << " clients, the list holds "
                    << list.size();
    }
  }
  EXPECT_TRUE(equal) << unequal << " of " << watched << " views differ from the list";
  std::printf("stress: %d renames; %d clients still connected agree with the list of %zu\n", renames, watched,
              list.size());

  // All leave; the server comes back to what it was when empty.
  for (auto& [index, client] : lobby.Clients()) {
    if (client.Watched()) loop.Send(*client.Connection, "DISCONNECT");
  }
  EXPECT_TRUE(loop.RunUntil([&] { return loop.OpenCount() == 0; }, std::min(deadline, Clock::now() + 30s)))
      << loop.OpenCount() << " connections still open";
  bench::ProcessStats now;
  // What the load added goes back to the system: the heap and stacks come
  // back to within a MiB of the empty server's (about 0.1 to 0.8 MiB stays
  // after 2,000 clients, what malloc cannot give back between blocks in use).
  const uint64_t allowedKiB = empty.AnonymousKiB + kKeptKiB;
  auto backAtBaseline = [&] {
    now = bench::ReadProcessStats(server->Pid());
    return now.Threads <= empty.Threads && now.Descriptors <= empty.Descriptors &&
           (!kMemoryIsTheServers || now.AnonymousKiB <= allowedKiB);
  };
  for (auto until = Clock::now() + 20s; !backAtBaseline() && Clock::now() < until;) std::this_thread::sleep_for(50ms);
  const bench::ProcessStats peak = bench::ReadProcessStats(server->Pid());
  std::printf("stress: server empty %d threads, %d descriptors, %llu KiB (%llu anonymous); at the peak %llu KiB; "
              "after %d, %d, %llu KiB (%llu anonymous)\n",
              empty.Threads, empty.Descriptors, static_cast<unsigned long long>(empty.ResidentKiB),
              static_cast<unsigned long long>(empty.AnonymousKiB), static_cast<unsigned long long>(peak.PeakKiB),
              now.Threads, now.Descriptors, static_cast<unsigned long long>(now.ResidentKiB),
              static_cast<unsigned long long>(now.AnonymousKiB));
  EXPECT_LE(now.Threads, empty.Threads);
  EXPECT_LE(now.Descriptors, empty.Descriptors);
  if (kMemoryIsTheServers) {
    EXPECT_LE(now.AnonymousKiB, allowedKiB);
  }
}

}  // namespace
}  // namespace quorvil::testing
