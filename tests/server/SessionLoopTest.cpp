// Sessions on their loops: a session ends only on its own loop, and nothing
// that was on its way to it (broadcasts, lines, its end, another thread's
// removal from the registry) can reach it once it is torn down. Run in the
// sanitizer builds as well, where a use after free or a race is a failure.

#include "server/SessionLoop.h"

#include "common/Event.h"
#include "common/LineTransport.h"
#include "server/ClientRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quorvil::server {
namespace {

using namespace std::chrono_literals;

class SessionLoopTest : public ::testing::Test {
protected:
  struct Client {
    SlotPointer slot;
    int peer = -1;
  };
  void Start(SessionSettings chosen = {}) {
    settings = chosen;
    for (auto& loop : loops) {
      loop = std::make_unique<SessionLoop>(registry, settings, count);
      ASSERT_TRUE(loop->Start());
    }
    MutexLock lock(registry.Mutex());
    registry.SetLoops({loops[0].get(), loops[1].get()});
  }
  void TearDown() override {
    for (auto& loop : loops) {
      if (loop) loop->EndAll();
    }
    EXPECT_TRUE(count.WaitForNone(20s));
    for (auto& loop : loops) {
      if (loop) loop->Stop();
    }
    for (int fd : peers) ::close(fd);
  }
  // A client on the loop, registered; its peer end reads nothing yet.
  Client Add(size_t loop, int serverSendBuffer = 0) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    if (serverSendBuffer) ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &serverSendBuffer, sizeof serverSendBuffer);
    peers.push_back(fds[1]);
    const size_t before = count.Get();
    count.Add();
    loops[loop]->Adopt(fds[0], sockaddr_in{});
    Settle(*loops[loop]);
    MutexLock lock(registry.Mutex());
    EXPECT_EQ(count.Get(), before + 1);
    return {registry.Clients().back(), fds[1]};
  }
  // A connected TCP pair on 127.0.0.1: the server's end (non-blocking) and the peer's.
  static void TcpPair(int& ours, int& peer, int peerReceiveBuffer = 0) {
    int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size), 0);
    peer = ::socket(AF_INET, SOCK_STREAM, 0);
    if (peerReceiveBuffer) ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &peerReceiveBuffer, sizeof peerReceiveBuffer);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ours = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK);
    ASSERT_GE(ours, 0);
    ::close(listening);
  }
  // The loop has run every task posted before this call.
  static void Settle(SessionLoop& loop) {
    Event done;
    loop.Loop().Post([&] { done.Set(); });
    done.Wait();
  }
  // Reads until the line has come or the peer closes; everything read.
  static std::string ReadUntil(int peer, const std::string& line) {
    std::string all;
    char block[65536];
    while (all.find(line) == std::string::npos) {
      pollfd readable{peer, POLLIN, 0};
      if (::poll(&readable, 1, 20000) != 1) break;
      ssize_t got = ::recv(peer, block, sizeof block, 0);
      if (got <= 0) break;
      all.append(block, static_cast<size_t>(got));
    }
    return all;
  }
  static bool ClosedByServer(int peer) {
    char block[65536];
    for (;;) {
      pollfd readable{peer, POLLIN, 0};
      if (::poll(&readable, 1, 20000) != 1) return false;
      ssize_t got = ::recv(peer, block, sizeof block, 0);
      if (got <= 0) return true;
    }
  }
  void Broadcast(const std::string& line) {
    MutexLock lock(registry.Mutex());
    registry.Broadcast(line);
  }

  ClientRegistry registry;
  SessionSettings settings;
  SessionCount count;
  std::unique_ptr<SessionLoop> loops[2];
  std::vector<int> peers;
};

// The interleaving that once freed a client while a writer still held its
// failure callback: the victim's loop is held busy while another thread
// broadcasts to it, queues to it and to another client, ends it, removes it
// from the registry and lets go of its slot. When the loop runs again, each
// of those finds the victim ended or gone, and the other client gets every line.
TEST_F(SessionLoopTest, WhatWasOnItsWayToAnEndedSessionFindsItGone) {
  Start();
  Client victim = Add(0);
  Client other = Add(0);
  Client elsewhere = Add(1);
  ReadUntil(victim.peer, "READY\r\n");
  ReadUntil(other.peer, "READY\r\n");
  Event release, holding;
  loops[0]->Loop().Post([&] {
    holding.Set();
    release.Wait();
  });
  holding.Wait();
  Broadcast("BEFORE");
  victim.slot->Out.Queue("TO VICTIM");
  other.slot->Out.Queue("TO OTHER");
  victim.slot->Out.End(EndReason::NotTakingLines);
  {
    MutexLock lock(registry.Mutex());
    registry.RemoveClient(victim.slot);
  }
  Broadcast("AFTER");
  victim.slot->Out.Queue("TOO LATE");
  const OutboxHandle stale = victim.slot->Out;
  victim.slot.reset();  // the test's hold on the slot; the session keeps its own
  release.Set();
  Settle(*loops[0]);
  stale.Queue("LATER STILL");  // a handle that outlives its session does nothing
  stale.End(EndReason::Disconnect);
  Settle(*loops[0]);

  const std::string toOther = ReadUntil(other.peer, "AFTER\r\n");
  EXPECT_NE(toOther.find("BEFORE\r\nTO OTHER\r\n"), std::string::npos) << toOther;
  EXPECT_NE(toOther.find("REMOVEUSER "), std::string::npos);
  EXPECT_TRUE(ClosedByServer(victim.peer));
  EXPECT_EQ(count.Get(), 2u);
  EXPECT_NE(ReadUntil(elsewhere.peer, "AFTER\r\n").find("BEFORE\r\n"), std::string::npos);
}

// A connection whose peer is gone before its session begins is listed and
// taken out again at once: it holds no slot and no name.
TEST_F(SessionLoopTest, AConnectionGoneBeforeItsSessionBeganHoldsNoSlot) {
  Start();
  Client watcher = Add(1);
  ReadUntil(watcher.peer, "READY\r\n");
  for (int i = 0; i < 20; ++i) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    ::close(fds[1]);
    count.Add();
    loops[i % 2]->Adopt(fds[0], sockaddr_in{});
  }
  Settle(*loops[0]);
  Settle(*loops[1]);
  Settle(*loops[0]);  // the culls posted by the first rounds
  Settle(*loops[1]);
  EXPECT_EQ(count.Get(), 1u);
  EXPECT_EQ(registry.ClientCount(), 1);
}

// A client whose socket is full and whose peer acknowledges nothing is
// dropped after the stall time, long before its outbox could overflow:
// judged by what the peer took, not by what the kernel accepted.
TEST_F(SessionLoopTest, APeerThatAcknowledgesNothingIsDroppedAfterTheStallTime) {
  SessionSettings stalling;
  stalling.Stall = 100ms;
  stalling.OutboxLimit = 64 << 20;
  Start(stalling);
  Client listener = Add(0);
  ReadUntil(listener.peer, "READY\r\n");
  // On TCP, where the kernel acknowledges what reached the peer's buffer.
  int ours = -1, victimPeer = -1;
  TcpPair(ours, victimPeer, 4096);
  peers.push_back(victimPeer);
  count.Add();
  loops[1]->Adopt(ours, sockaddr_in{});
  Settle(*loops[1]);
  Client victim;
  {
    MutexLock lock(registry.Mutex());
    victim.slot = registry.Clients().back();
  }
  const std::string removed = "REMOVEUSER " + std::to_string(victim.slot->Id) + "\r\n";
  std::string heard;
  // Enough to fill the victim's socket; the listener reads as it goes.
  int sent = 0;
  for (; sent < 20000 && heard.find(removed) == std::string::npos; ++sent) {
    Broadcast("FILL " + std::to_string(sent) + " " + std::string(200, '.'));
    heard += ReadUntil(listener.peer, "FILL " + std::to_string(sent) + " ");
  }
  if (heard.find(removed) == std::string::npos) heard += ReadUntil(listener.peer, removed);
  EXPECT_NE(heard.find(removed), std::string::npos);
  // Found within its bound of 1 MiB and the kernel's share, not after the
  // kernel had taken the megabytes it is willing to queue.
  EXPECT_LT(sent * 208, 2 << 20) << sent << " lines";
}

// The loop gathers lines into one send by itself: a lone line must not wait
// for the peer's acknowledgement of the one before (Nagle's algorithm).
TEST_F(SessionLoopTest, ASessionOnTcpSendsWithoutNaglesDelay) {
  Start();
  int ours = -1, peer = -1;
  TcpPair(ours, peer);
  peers.push_back(peer);
  count.Add();
  loops[0]->Adopt(ours, sockaddr_in{});
  ReadUntil(peer, "READY\r\n");
  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  ASSERT_EQ(::getsockopt(ours, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);  // open while its session lives
  EXPECT_NE(noDelay, 0);
}

// A session that ends while a thread broadcasts to it, in each of the ways
// one ends, many rounds: the others hear every line once and in order, and
// the ended one is torn down on its loop. The listeners read on threads of
// their own and the broadcaster keeps within a small window of them, so only
// the victim, which reads nothing, can overflow.
TEST_F(SessionLoopTest, ASessionEndingWhileBroadcastsAreInFlightLeavesTheOthersServed) {
  SessionSettings small;
  small.OutboxLimit = 64 * 1024;
  Start(small);
  enum class Ending { Overflow, PeerReset, PeerClosed, EndedFromOutside };
  const Ending endings[] = {Ending::Overflow, Ending::PeerReset, Ending::PeerClosed, Ending::EndedFromOutside};
  Client listeners[2] = {Add(0), Add(1)};
  for (auto& listener : listeners) ReadUntil(listener.peer, "READY\r\n");
  constexpr int kRounds = 40;
  constexpr int kWindow = 20;      // lines the broadcaster may be ahead of the slower listener
  constexpr int kMostLines = 100000;
  for (int round = 0; round < kRounds; ++round) {
    const Ending ending = endings[round % 4];
    SCOPED_TRACE(round);
    // A small socket buffer, so that a victim which reads nothing fills its outbox soon.
    Client victim = Add(round % 2, 4096);
    const std::string removed = "REMOVEUSER " + std::to_string(victim.slot->Id);
    const std::string prefix = "R" + std::to_string(round) + " ";
    const std::string last = "END " + std::to_string(round);
    std::atomic<int> heard[2] = {0, 0};
    std::atomic<bool> gone[2] = {false, false};
    std::atomic<bool> inOrder[2] = {true, true};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
      readers.emplace_back([&, i] {
        std::string pending;
        char block[65536];
        for (bool done = false; !done;) {
          pollfd readable{listeners[i].peer, POLLIN, 0};
          if (::poll(&readable, 1, 20000) != 1) break;
          ssize_t got = ::recv(listeners[i].peer, block, sizeof block, 0);
          if (got <= 0) break;
          pending.append(block, static_cast<size_t>(got));
          for (size_t end; (end = pending.find("\r\n")) != std::string::npos; pending.erase(0, end + 2)) {
            const std::string line = pending.substr(0, end);
            if (line.rfind(prefix, 0) == 0) {
              if (std::stoi(line.substr(prefix.size())) != heard[i]) inOrder[i] = false;
              ++heard[i];
            } else if (line == removed) {
              gone[i] = true;
            } else if (line == last) {
              done = true;
            }
          }
        }
      });
    }
    switch (ending) {
      case Ending::Overflow: break;  // its peer never reads
      case Ending::PeerReset: {
        linger reset{1, 0};
        ::setsockopt(victim.peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::shutdown(victim.peer, SHUT_RDWR);
        break;
      }
      case Ending::PeerClosed: ::shutdown(victim.peer, SHUT_WR); break;
      case Ending::EndedFromOutside: victim.slot->Out.End(EndReason::Disconnect); break;
    }
    int sent = 0;
    for (; sent < kMostLines && !(gone[0] && gone[1]); ++sent) {
      while (sent - std::min(heard[0].load(), heard[1].load()) > kWindow) std::this_thread::yield();
      Broadcast(prefix + std::to_string(sent) + std::string(100, '.'));
    }
    Broadcast(last);
    for (auto& reader : readers) reader.join();
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(gone[i]) << "listener " << i;
      EXPECT_TRUE(inOrder[i]) << "listener " << i;
      EXPECT_EQ(heard[i], sent) << "listener " << i;
    }
    ::close(victim.peer);
    peers.erase(std::find(peers.begin(), peers.end(), victim.peer));
    if (HasFailure()) return;
  }
  Settle(*loops[0]);
  Settle(*loops[1]);
  EXPECT_EQ(count.Get(), 2u);
}

}  // namespace
}  // namespace quorvil::server
