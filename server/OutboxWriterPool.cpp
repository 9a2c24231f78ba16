/*
 * Builds a fixed set of writers once and then deals out references to them by current load,
 * reserving nothing.
 */
#include "server/OutboxWriterPool.h"

#include <algorithm>
#include <sched.h>

namespace quorvil::server {

OutboxWriterPool::OutboxWriterPool(size_t count) {
  // A count of 0 still gives one writer, since Pick takes a remainder by the size.
  count = std::clamp<size_t>(count, 1, kMaxWriters);
  writers_.reserve(count);
  for (size_t i = 0; i < count; ++i) writers_.push_back(std::make_unique<OutboxWriter>());
}

OutboxWriter& OutboxWriterPool::Pick() {
  // Round the pool from a moving start, so that ties go to each in turn.
  const size_t start = next_.fetch_add(1, std::memory_order_relaxed);
  size_t best = start % writers_.size();
  for (size_t k = 1; k < writers_.size(); ++k) {
    size_t i = (start + k) % writers_.size();
    // Strictly fewer, so a tie keeps the earlier find: counts 2, 1, 1 from start 2 give writer 2.
    if (writers_[i]->AttachedCount() < writers_[best]->AttachedCount()) best = i;
  }
  return *writers_[best];
}

size_t OutboxWriterPool::DefaultCount() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return std::clamp<size_t>(static_cast<size_t>(CPU_COUNT(&cpus)), 1, kMaxWriters);
}

}  // namespace quorvil::server
