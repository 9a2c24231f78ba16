/*
 * Keeps one shared record per window, through which the opening thread, the window thread and any
 * waiter meet. Open enters the record and posts the opener; the window thread then builds the
 * window, keeps its closer and later learns of the end through Ended. Finish is the one place
 * where a window becomes ended: it stores the result, wakes waiters through an eventfd and runs
 * the WhenEnded callback.
 */
#include "client/core/window/WindowTable.h"

#include "common/Socket.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace quorvil {

// Posted work and waiters hold the record by shared_ptr, so erasing it from the table leaves its
// descriptor open until the last of them lets go.
struct WindowTable::Entry {
  WindowHandle handle = kNoWindow;
  Closer closer;               // window thread
  bool closeAsked = false;     // window thread
  std::mutex mutex;
  bool ended = false;          // guarded by mutex
  bool forgotten = false;      // guarded by mutex: nobody collects the result
  int result = kClosedByLoop;  // guarded by mutex
  int endedFd = -1;            // readable once ended
  std::function<void(int)> whenEnded;  // guarded by mutex; run once, outside it
  ~Entry() {
    if (endedFd >= 0) ::close(endedFd);
  }
};

WindowTable::WindowTable(WindowCalls& calls) : calls_(calls) {}
WindowTable::~WindowTable() = default;

// The table's mutex is released before the caller locks the window's own, which keeps the lock
// order.
std::shared_ptr<WindowTable::Entry> WindowTable::Find(WindowHandle window) const {
  std::scoped_lock lock(mutex_);
  auto it = open_.find(window);
  return it == open_.end() ? nullptr : it->second;
}

WindowHandle WindowTable::Open(Opener opener) {
  auto entry = std::make_shared<Entry>();
  entry->endedFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (entry->endedFd < 0) return kNoWindow;
  {
    std::scoped_lock lock(mutex_);
    // Tested under the same mutex under which CloseAll sets it, so a window is either in the list
    // that CloseAll copies or refused here.
    if (closed_) return kNoWindow;
    entry->handle = next_++;
    if (next_ == kNoWindow) next_ = 1;
    open_[entry->handle] = entry;
    ++openCount_;
  }
  const bool posted = calls_.Post([entry, opener = std::move(opener)] {
    {
      std::scoped_lock lock(entry->mutex);
      if (entry->ended) return;  // closed before it could open
    }
    entry->closer = opener(entry->handle);
    // A Close carried out while the opener still runs finds no closer and only sets closeAsked;
    // the window is closed here instead.
    if (entry->closeAsked && entry->closer) entry->closer();
  });
  if (!posted) {
    Finish(entry, kClosedByLoop);
    return kNoWindow;
  }
  return entry->handle;
}

void WindowTable::Close(WindowHandle window) {
  auto entry = Find(window);
  if (!entry) return;
  calls_.Post([entry] {
    {
      std::scoped_lock lock(entry->mutex);
      if (entry->ended) return;
    }
    entry->closeAsked = true;  // a close before the opener ran closes it right after
    if (entry->closer) entry->closer();
  });
}

void WindowTable::Finish(const std::shared_ptr<Entry>& entry, int result) {
  std::function<void(int)> done;
  {
    std::scoped_lock lock(entry->mutex);
    if (entry->ended) return;
    entry->ended = true;
    entry->result = result;
    // Moved out to run after both mutexes are released, so the callback may call the table again
    // without locking a mutex twice.
    done = std::move(entry->whenEnded);
    std::scoped_lock lock2(mutex_);
    --openCount_;
    if (entry->forgotten) open_.erase(entry->handle);
  }
  const uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(entry->endedFd, &one, sizeof one);
  if (done) done(result);
}

void WindowTable::WhenEnded(WindowHandle window, std::function<void(int result)> done) {
  auto entry = Find(window);
  int result = kClosedByLoop;
  if (entry) {
    std::scoped_lock lock(entry->mutex);
    if (!entry->ended) {
      entry->forgotten = true;  // the record goes as the window ends
      entry->whenEnded = std::move(done);
      return;
    }
    result = entry->result;
    std::scoped_lock tableLock(mutex_);
    open_.erase(window);
  }
  if (done) done(result);
}

void WindowTable::Ended(WindowHandle window, int result) {
  if (auto entry = Find(window)) Finish(entry, result);
}

WindowTable::Wait WindowTable::WaitForEnd(WindowHandle window, int* result, int timeoutMs) {
  auto entry = Find(window);
  if (!entry) {
    if (result) *result = kClosedByLoop;
    return Wait::Ended;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    {
      std::scoped_lock lock(entry->mutex);
      if (entry->ended) {
        if (result) *result = entry->result;
        std::scoped_lock tableLock(mutex_);
        open_.erase(window);  // collected: the record goes
        return Wait::Ended;
      }
    }
    pollfd ended{entry->endedFd, POLLIN, 0};
    // The eventfd is never read, so once written it stays readable for every waiter; after EINTR
    // the next poll gets only the time left.
    const int ready = ::poll(&ended, 1, timeoutMs < 0 ? -1 : RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Wait::TimedOut;
    // ended: read it under the lock above
  }
}

void WindowTable::CloseAll() {
  // A copy, since Finish and a closer that calls Ended both take the table's mutex, which is not
  // recursive.
  std::vector<std::shared_ptr<Entry>> open;
  {
    std::scoped_lock lock(mutex_);
    closed_ = true;
    for (auto& [handle, entry] : open_) open.push_back(entry);  // those that ended already are skipped below
  }
  for (auto& entry : open) {
    Finish(entry, kClosedByLoop);  // first: whatever the window reports now, the loop is over
    if (entry->closer) entry->closer();
  }
}

size_t WindowTable::OpenCount() const {
  std::scoped_lock lock(mutex_);
  return openCount_;
}

void WindowTable::Forget(WindowHandle window) {
  auto entry = Find(window);
  if (!entry) return;
  std::scoped_lock lock(entry->mutex);
  // Finish sets ended under this same mutex, so either it sees forgotten and erases the record, or
  // the record is erased below.
  if (!entry->ended) {
    entry->forgotten = true;  // the record goes as the window ends
    return;
  }
  std::scoped_lock tableLock(mutex_);
  open_.erase(window);
}

}  // namespace quorvil
