// Several writers at once: each outbox stays with one writer, so its lines
// keep their order however the queuing threads interleave broadcasts and
// lines of its own; a client that stops reading holds up nobody its writer
// serves; a broadcast reaches every member but the one left out, started or
// not, and nobody who has left.

#include "server/OutboxWriterPool.h"

#include "server/Broadcast.h"
#include "server/Outbox.h"

#include "tests/server/OutboxSocketPair.h"

#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvil::server {
namespace {

using namespace std::chrono_literals;

using Pair = OutboxSocketPair;

TEST(OutboxWriterPoolTest, SpreadsOutboxesEvenly) {
  OutboxWriterPool writers(4);
  ASSERT_EQ(writers.Size(), 4u);
  std::vector<std::unique_ptr<Pair>> pairs;
  std::vector<std::unique_ptr<Outbox>> outboxes;
  for (int i = 0; i < 12; ++i) {
    pairs.push_back(std::make_unique<Pair>());
    outboxes.push_back(std::make_unique<Outbox>());
    outboxes.back()->Start(writers.Pick(), pairs.back()->ours, [] {});
  }
  for (size_t w = 0; w < writers.Size(); ++w) EXPECT_EQ(writers.At(w).AttachedCount(), 3u);
  for (auto& outbox : outboxes) outbox->Finish(0ms);
  for (size_t w = 0; w < writers.Size(); ++w) EXPECT_EQ(writers.At(w).AttachedCount(), 0u);
}

TEST(OutboxWriterPoolTest, EachClientKeepsItsOrderWhileSeveralWritersRun) {
  constexpr int kClients = 24, kThreads = 4, kLinesPerThread = 300;
  OutboxWriterPool writers(4);
  std::vector<std::unique_ptr<Pair>> pairs;
  std::vector<std::unique_ptr<Outbox>> outboxes;
  Broadcast everyone;
  for (int c = 0; c < kClients; ++c) {
    pairs.push_back(std::make_unique<Pair>());
    outboxes.push_back(std::make_unique<Outbox>());
    // Two of them are not started until the end: their lines wait for them.
    if (c >= 2) outboxes.back()->Start(writers.Pick(), pairs.back()->ours, [] {});
    everyone.Join(*outboxes.back());
  }
  // As the registry does: under one lock, each thread in turn broadcasts a
  // line, or sends one to a single client, or to all but one; every client
  // must see its own lines in the one order the lock made.
  std::mutex order;
  std::vector<std::string> expected(kClients);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        std::scoped_lock lock(order);
        const std::string line = "LINE " + std::to_string(t) + " " + std::to_string(i);
        const int chosen = (t * 7 + i) % kClients;
        switch (i % 3) {
          case 0:
            everyone.Queue(line);
            for (auto& text : expected) text += line + "\r\n";
            break;
          case 1:
            outboxes[chosen]->Queue(line);
            expected[chosen] += line + "\r\n";
            break;
          default:
            everyone.Queue(line, outboxes[chosen].get());
            for (int c = 0; c < kClients; ++c) {
              if (c != chosen) expected[c] += line + "\r\n";
            }
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Far below the limit; what the sockets cannot take yet waits for room.
  std::vector<std::string> received(kClients);
  std::vector<std::thread> readers;
  for (int c = 0; c < kClients; ++c) {
    if (c < 2) outboxes[c]->Start(writers.Pick(), pairs[c]->ours, [] {});
    readers.emplace_back([&, c] { received[c] = pairs[c]->Read(expected[c].size()); });
  }
  for (auto& reader : readers) reader.join();
  for (int c = 0; c < kClients; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(received[c], expected[c]);
    outboxes[c]->Finish(1s);
    EXPECT_FALSE(outboxes[c]->Failed());
  }
}

TEST(OutboxWriterPoolTest, AReaderThatStopsHoldsUpNobodyOnItsWriter) {
  OutboxWriterPool writers(2);
  OutboxWriter& shared = writers.At(0);
  Pair stuck, flowing;
  stuck.ShrinkSendBuffer();
  // A stall time that never runs out here: nothing but the writer's own
  // working may let the flowing client's lines through.
  Outbox stuckOut(Outbox::kDefaultLimit, std::chrono::hours(1));
  Outbox flowingOut;
  stuckOut.Start(shared, stuck.ours, [] {});
  flowingOut.Start(shared, flowing.ours, [] {});
  Broadcast both;
  both.Join(stuckOut);
  both.Join(flowingOut);
  for (int i = 0; i < 2000; ++i) stuckOut.Queue(std::string(200, 's'));  // never read: its socket is full
  std::vector<std::string> lines;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    lines.push_back("line " + std::to_string(i));
    expected += lines.back() + "\r\n";
  }
  std::string received;
  std::thread reader([&] { received = flowing.Read(expected.size()); });
  for (const auto& line : lines) both.Queue(line);  // to the stuck one as well, which holds it
  reader.join();
  EXPECT_EQ(received, expected);
  EXPECT_FALSE(stuckOut.Failed());
  EXPECT_FALSE(flowingOut.Failed());
  stuckOut.Finish(0ms);
  EXPECT_TRUE(stuckOut.Failed());  // out of time with lines left
  flowingOut.Finish(1s);
}

TEST(OutboxWriterPoolTest, AStalledClientFailsAndItsWriterServesTheOthers) {
  OutboxWriterPool writers(2);
  OutboxWriter& shared = writers.At(1);
  Pair stuck, flowing;
  stuck.ShrinkSendBuffer();
  std::atomic<int> failures{0};
  Outbox stuckOut(Outbox::kDefaultLimit, 200ms);
  Outbox flowingOut;
  stuckOut.Start(shared, stuck.ours, [&] { ++failures; });
  flowingOut.Start(shared, flowing.ours, [] {});
  for (int i = 0; i < 2000; ++i) stuckOut.Queue(std::string(200, 's'));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!stuckOut.Failed() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(flowingOut.Queue("tick"));
    EXPECT_EQ(flowing.Read(6), "tick\r\n");
  }
  EXPECT_TRUE(stuckOut.Failed());
  // The writer marks the outbox failed, then runs the callback with no lock held.
  while (failures == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(failures.load(), 1);
  ASSERT_TRUE(flowingOut.Queue("after"));
  EXPECT_EQ(flowing.Read(7), "after\r\n");
  stuckOut.Finish(0ms);
  flowingOut.Finish(1s);
  EXPECT_FALSE(flowingOut.Failed());
}

TEST(BroadcastTest, ReachesMembersButTheOneLeftOutAndNobodyWhoLeft) {
  OutboxWriter writer;
  Pair a, b, c, d;
  Outbox outA, outB, outC, outD;
  outA.Start(writer, a.ours, [] {});
  outB.Start(writer, b.ours, [] {});
  outC.Start(writer, c.ours, [] {});
  Broadcast members;
  members.Join(outA);
  members.Join(outB);
  members.Join(outC);
  members.Join(outD);  // not started: queued one by one, sent once it starts
  members.Queue("ALL");
  members.Queue("NOT B", &outB);
  members.Leave(outC);
  members.Queue("AFTER C LEFT");
  outD.Start(writer, d.ours, [] {});
  EXPECT_EQ(a.Read(26), "ALL\r\nNOT B\r\nAFTER C LEFT\r\n");
  EXPECT_EQ(b.Read(19), "ALL\r\nAFTER C LEFT\r\n");
  EXPECT_EQ(c.Read(12), "ALL\r\nNOT B\r\n");
  EXPECT_EQ(d.Read(26), "ALL\r\nNOT B\r\nAFTER C LEFT\r\n");
  // A finished member takes nothing more; leaving afterwards changes nothing.
  outA.Finish(1s);
  members.Queue("LAST");
  members.Leave(outA);
  EXPECT_EQ(b.Read(6), "LAST\r\n");
  EXPECT_EQ(a.Read(1, 50ms), "");
  for (Outbox* outbox : {&outB, &outC, &outD}) outbox->Finish(1s);
}

}  // namespace
}  // namespace quorvil::server
