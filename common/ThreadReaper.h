#pragma once
// Owns a changing set of threads that end on their own (one per connection):
// finished ones are joined by Reap, the rest are asked to stop and joined by
// StopAndJoinAll. Any thread may call it, but not from one of its own threads
// for StopAndJoinAll.

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace quorvil {

class ThreadReaper {
public:
  ~ThreadReaper() { StopAndJoinAll(); }

  // Runs body(stop_token) on a new thread. Throws std::system_error when no
  // thread can be made, as std::thread does.
  template <typename Body>
  void Start(Body&& body) {
    // The lock keeps Reap from joining the entry before its thread is stored.
    std::scoped_lock lock(mutex_);
    auto entry = std::make_unique<Entry>();
    Entry* raw = entry.get();
    raw->thread = std::jthread([raw, body = std::forward<Body>(body)](std::stop_token stop) mutable {
      body(stop);
      raw->done = true;
    });
    entries_.push_back(std::move(entry));
  }

  void Reap() {
    std::list<std::unique_ptr<Entry>> finished;
    {
      std::scoped_lock lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if ((*it)->done) {
          finished.splice(finished.end(), entries_, it++);
        } else {
          ++it;
        }
      }
    }
    finished.clear();  // joins outside the lock
  }

  void StopAndJoinAll() {
    std::list<std::unique_ptr<Entry>> all;
    {
      std::scoped_lock lock(mutex_);
      for (auto& entry : entries_) entry->thread.request_stop();
      all.swap(entries_);
    }
    all.clear();
  }

private:
  struct Entry {
    std::jthread thread;
    std::atomic<bool> done{false};
  };
  std::mutex mutex_;
  std::list<std::unique_ptr<Entry>> entries_;
};

}  // namespace quorvil
