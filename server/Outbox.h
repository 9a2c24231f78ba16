#pragma once
// The lines on their way to one client. Any thread queues (usually under the
// registry lock, which fixes the order every client sees); the writer thread
// the outbox is started with (one OutboxWriter of the server's pool, which
// serves a share of all outboxes) hands them to the socket outside every
// lock, so a client that stops reading holds up nobody but itself, and lines
// queued while a send is under way go out together in the next one. The
// outbox stays with that writer until Finish, so its lines keep their order.
// Bounded: a client that lets the queue overflow, or takes no bytes for the
// stall time, has failed and is dropped by its client thread.

#include "common/Socket.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace quorvil::server {

struct OutboxState;
class OutboxWriter;

class Outbox {
public:
  static constexpr size_t kDefaultLimit = 1 << 20;
  static constexpr std::chrono::milliseconds kDefaultStall{5000};

  explicit Outbox(size_t limit = kDefaultLimit, std::chrono::milliseconds stall = kDefaultStall);
  ~Outbox() { Finish(std::chrono::milliseconds(0)); }
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Hands the socket to the writer, which must outlive the outbox's Finish;
  // onFailure runs (on the writer's or the queuing thread, with no outbox
  // lock held) when the outbox fails, and must not take the registry lock
  // (see the lock order in ClientRegistry.h). Called once.
  void Start(OutboxWriter& writer, SocketHandle socket, std::function<void()> onFailure);

  // Frames the text as a line (CR LF, cut to 255) and queues it. False when
  // the line was not queued: sealed, failed, or the limit would be passed.
  bool Queue(std::string_view text);
  // Queues lines that are framed already (each one as AppendFramedLine makes
  // it), as one Queue per line would: false, and the outbox failed, when
  // they would pass the limit.
  bool QueueFramed(std::string_view framedLines);
  // No more lines are taken after this.
  void Seal();
  // Seals, lets the writer send what is queued within maxWait, and takes the
  // socket back: once it returns, the writer never touches the socket again.
  void Finish(std::chrono::milliseconds maxWait);

  bool Failed() const;
  size_t PendingBytes() const;

private:
  friend class Broadcast;
  bool QueueBytes(std::string_view bytes, bool framed);

  std::shared_ptr<OutboxState> state_;
};

}  // namespace quorvil::server
