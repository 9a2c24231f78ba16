#pragma once
// One client's connection, owned by one loop (SessionLoop): the socket, the
// line assembler, the outbox, the keep-alive and stall timers, and where the
// session stands. Loop thread only, from its construction to its
// destruction; other threads reach it through its loop's deliveries.

#include "common/EventLoop.h"
#include "common/LineTransport.h"
#include "common/Socket.h"
#include "server/ClientCommands.h"
#include "server/ClientRegistry.h"
#include "server/Outbox.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>

namespace quorvil::server {

class SessionLoop;

class Session {
public:
  enum class State {
    Open,     // registered: reads lines, takes lines
    Ending,   // its end is on the way through the loop's inbox: reads no more, still takes lines
    Closing,  // ending: takes no more lines, sends what it holds until its deadline
    Closed,   // socket closed; torn down at the end of the round
  };

  Session(SessionLoop& loop, uint64_t key, int socket, const sockaddr_in& peer);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Greets the client, lists it and announces it. False when the loop
  // cannot watch the socket; the session is then closed.
  bool Begin();

  // The deliveries, in the order the loop received them.
  void Append(std::string_view framed);
  void Append(std::string&& framed);
  void End(EndReason reason);
  // Sends what the outbox holds, as far as the socket takes it.
  void Send();

  State CurrentState() const { return state_; }
  uint64_t Key() const { return key_; }
  // Broadcasts made while the client was listed reach it: those numbered
  // above the sequence number at its registration, up to the one at its removal.
  bool Hears(uint64_t sequence) const { return joinedAt_ < sequence && sequence <= leftAt_; }
  void Leave(uint64_t sequence) { leftAt_ = std::min(leftAt_, sequence); }
  const SlotPointer& Slot() const { return slot_; }
  // Its outbox once held a burst, whose memory is worth giving back when it goes.
  bool HeldMuch() const { return heldMuch_; }

private:
  void OnEvents(uint32_t events);
  void Read();
  void OnKeepAliveTimer();
  void OnStallTimer();
  void OnFull();
  void Appended(bool taken);
  void RequestEnd(EndReason reason);
  void Close();
  uint64_t Acknowledged() const;
  // After a send that emptied the outbox; true when no stall is to be watched.
  bool CheckKernelQueue(size_t justSent);

  SessionLoop& loop_;
  const uint64_t key_;
  OwnedDescriptor socket_;  // no Socket: the loop needs no cancel, and each would cost an eventfd
  SlotPointer slot_;
  State state_ = State::Open;
  LineAssembler assembler_;
  Outbox outbox_;
  ClientState client_;
  uint64_t joinedAt_ = 0;
  uint64_t leftAt_ = UINT64_MAX;
  bool writable_ = false;  // watched for room in the socket
  bool heldMuch_ = false;
  bool markedToSend_ = false;    // on the loop's list to send after this batch
  size_t sinceKernelCheck_ = 0;  // bytes sent since the last look at the kernel's queue
  size_t kernelHeld_ = 0;        // what it held then

  std::chrono::steady_clock::time_point lastLine_;
  EventLoop::TimerId keepAlive_ = EventLoop::kNoTimer;
  EventLoop::TimerId stall_ = EventLoop::kNoTimer;
  uint64_t progressAtStall_ = 0;  // what the peer had acknowledged when the stall timer began
  EventLoop::TimerId flushDeadline_ = EventLoop::kNoTimer;
};

}  // namespace quorvil::server
