#pragma once
// One of the server's event loops and the sessions it owns outright. Its
// thread runs every handler, timer and delivery of its sessions; other
// threads reach them only through the loop's inbox: a line for one session,
// a broadcast for all of them, the end of one. The inbox keeps the order in
// which deliveries were made, and broadcasts are made under the registry
// lock, so every client sees the same order. A session is torn down at the
// end of the loop's round (Cull), after which no handler, timer or
// delivery can reach it.
//
// Threads: Start, Stop and the destructor from the thread that owns the
// loop (the listener's); Adopt, the deliveries and the counts from any thread.

#include "common/EventLoop.h"
#include "common/Mutex.h"
#include "server/KeepAlive.h"
#include "server/OutboxHandle.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quorvil::server {

class ClientRegistry;
class Session;

// What every session of the server keeps to.
struct SessionSettings {
  KeepAliveTimes KeepAlive;
  size_t OutboxLimit = 1 << 20;
  // A full socket whose peer acknowledges nothing for this long has failed.
  std::chrono::milliseconds Stall{5000};
  // How long a leaving client's last lines may take to go out.
  std::chrono::milliseconds DisconnectFlush{5000};
  std::chrono::milliseconds ShutdownFlush{1000};
};

// The sessions alive on every loop, for the client limit and for the
// shutdown's wait. Any thread.
class SessionCount {
public:
  size_t Get() const { return count_.load(); }
  void Add() { ++count_; }
  void Remove();
  // Until none is left or the time is up; true when none is left.
  bool WaitForNone(std::chrono::milliseconds limit);

private:
  std::atomic<size_t> count_{0};
  std::mutex mutex_;
  std::condition_variable none_;
};

class SessionLoop {
public:
  SessionLoop(ClientRegistry& registry, const SessionSettings& settings, SessionCount& count);
  ~SessionLoop();
  SessionLoop(const SessionLoop&) = delete;
  SessionLoop& operator=(const SessionLoop&) = delete;

  // Starts the thread; false when the loop or its thread cannot be made.
  bool Start();
  // Stops and joins the thread; sessions still alive close their sockets unsent.
  void Stop();

  // Takes the connection (an open descriptor, counted in SessionCount
  // already): greets, registers and serves it.
  void Adopt(int socket, const sockaddr_in& peer);

  // The deliveries (any thread).
  void DeliverLine(uint64_t session, std::string framed);
  // To every session registered before the broadcast's sequence number, but one.
  void DeliverBroadcast(std::shared_ptr<const std::string> framed, uint64_t sequence, uint64_t except);
  void DeliverEnd(uint64_t session, EndReason reason);
  // The session hears no broadcast numbered above the sequence: it has left the list.
  void DeliverLeave(uint64_t session, uint64_t sequence);
  // The shutdown: after the deliveries made before it, every session ends
  // (EndReason::Shutdown), and connections adopted later are closed at once.
  void EndAll();

  EventLoop& Loop() { return loop_; }
  size_t SessionsHere() const { return here_.load(); }
  ClientRegistry& Registry() { return registry_; }
  const SessionSettings& Settings() const { return settings_; }

  // For its sessions, loop thread only: the session will be torn down at
  // the end of this round.
  void Retire(uint64_t session);
  // A shared buffer for reads: every read is handled before the next one.
  char* ReadBuffer() { return readBuffer_; }
  static constexpr size_t kReadBufferSize = 16384;
  // Marks the session's outbox as having new bytes: sent once the deliveries at hand are in.
  void MarkToSend(Session& session);

private:
  struct Delivery {
    enum class Kind { Line, Broadcast, End, Leave } What;
    uint64_t Session;  // the target; for a broadcast, the one left out (0: none)
    std::string Own;   // a line
    std::shared_ptr<const std::string> Shared;  // a broadcast line
    uint64_t Sequence = 0;  // a broadcast's number; for Leave, the last one heard
    EndReason Reason = EndReason::Disconnect;
  };
  void Push(Delivery delivery);
  void Drain();
  void SendMarked();
  void Cull();
  // Gives back what a burst left, a moment later: the room of the loop's
  // lists once its batches have been small for that long, and the freed
  // heap (malloc_trim) when asked for or after such a release.
  void TidySoon(bool trim);
  void Tidy();
  Session* Find(uint64_t session);

  ClientRegistry& registry_;
  const SessionSettings& settings_;
  SessionCount& count_;
  EventLoop loop_;
  std::thread thread_;

  Mutex inboxMutex_;
  std::vector<Delivery> inbox_ GUARDED_BY(inboxMutex_);
  bool drainPosted_ GUARDED_BY(inboxMutex_) = false;

  // The loop's own, touched by its thread alone.
  std::vector<Delivery> draining_;
  uint64_t nextSession_ = 1;
  std::unordered_map<uint64_t, std::unique_ptr<Session>> sessions_;
  std::vector<Session*> toSend_;
  std::vector<uint64_t> retired_;
  bool cullPosted_ = false;
  bool closing_ = false;  // EndAll has run
  size_t largestBatch_ = 0;  // since the last tidy
  bool tidyPending_ = false;
  bool trimWanted_ = false;
  std::atomic<size_t> here_{0};
  char readBuffer_[kReadBufferSize];
};

}  // namespace quorvil::server
