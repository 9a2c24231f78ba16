#pragma once
// The server's writers: one per core the process may run on, up to
// kMaxWriters. Each outbox is started with one of them (Pick) and stays with
// it until it finishes, so its lines go out in order, while the writers send
// to different clients at the same time. Made before the first client and
// destroyed after the last outbox has finished. Any thread.

#include "server/OutboxWriter.h"

#include <atomic>
#include <memory>
#include <vector>

namespace quorvil::server {

class OutboxWriterPool {
public:
  // At 500 clients on 15 cores, 8 writers storm as fast as 15 (and 4 nearly
  // so): the sending, not the number of writers, is the work. Each writer
  // costs a thread and about 30 KiB.
  static constexpr size_t kMaxWriters = 8;

  // Starts the writers' threads; throws std::system_error when one cannot
  // start (those started are stopped again).
  explicit OutboxWriterPool(size_t count = DefaultCount());
  OutboxWriterPool(const OutboxWriterPool&) = delete;
  OutboxWriterPool& operator=(const OutboxWriterPool&) = delete;

  // The writer for a new outbox: the one that serves the fewest.
  OutboxWriter& Pick();
  size_t Size() const { return writers_.size(); }
  OutboxWriter& At(size_t index) { return *writers_[index]; }

  // The cores this process may run on (its affinity), between 1 and kMaxWriters.
  static size_t DefaultCount();

private:
  std::vector<std::unique_ptr<OutboxWriter>> writers_;
  std::atomic<size_t> next_{0};
};

}  // namespace quorvil::server
