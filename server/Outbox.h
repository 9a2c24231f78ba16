#pragma once
// The bytes on their way to one client: framed lines appended by the
// client's loop, sent from the front as the socket takes them. Held in
// blocks of up to 16 KiB, each freed once sent, so a client that reads
// slowly costs no copying of what it has not read yet. Bounded: what the
// outbox holds, together with what the kernel still holds unsent or
// unacknowledged (told by the caller when the socket is full), never passes
// the limit; the line that would pass it is refused and the client has failed.
// Loop thread only.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvil::server {

class Outbox {
public:
  static constexpr size_t kDefaultLimit = 1 << 20;

  explicit Outbox(size_t limit = kDefaultLimit) : limit_(limit) {}

  // Appends framed lines; false, and nothing appended, past the limit.
  bool Append(std::string_view framed);
  // The same; a large block becomes a block of the outbox instead of being copied.
  bool Append(std::string&& framed);
  // The kernel's share of the bound: bytes queued on the socket, not yet
  // acknowledged by the peer (SIOCOUTQ), as found when the socket filled up.
  void SetKernelQueued(size_t bytes) { kernelQueued_ = bytes; }

  enum class SendResult { Sent, Full, Broken };
  // Sends from the front until empty (Sent), the socket is full (Full) or
  // the connection has failed (Broken).
  SendResult SendTo(int socket);

  size_t PendingBytes() const { return pending_; }
  bool Empty() const { return pending_ == 0; }
  // Bytes the socket has taken since the outbox was made.
  size_t TotalSent() const { return totalSent_; }

private:
  bool Fits(size_t bytes) const { return pending_ + bytes + kernelQueued_ <= limit_; }

  const size_t limit_;
  // From first_ on; the first one sent up to sent_. A vector, which costs
  // nothing while empty, where a deque would cost every idle client a block.
  std::vector<std::string> blocks_;
  size_t first_ = 0;
  size_t sent_ = 0;
  size_t pending_ = 0;
  size_t kernelQueued_ = 0;
  size_t totalSent_ = 0;
};

}  // namespace quorvil::server
