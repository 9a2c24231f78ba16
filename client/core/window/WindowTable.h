#pragma once
// The windows that the window thread owns on behalf of other threads:
// message boxes, the invitations' status dialogs, a game's windows. Opening
// one returns its handle at once; any thread may close it by that handle; the
// thread that opened it can wait for its end, or be told of it without
// waiting (the network loop); the end of the window loop closes every window
// still open, and their waiters then see the result kClosedByLoop. A handle is never used twice, so a late
// close of an ended window reaches no other. Any thread, unless marked.
// Locks: a window's own mutex may be held while the table's is taken, never
// the other way round; no window work runs under either.

#include "client/core/window/WindowCalls.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quorvil {

using WindowHandle = uint32_t;
constexpr WindowHandle kNoWindow = 0;

class WindowTable {
public:
  // The window's own way of closing itself (window thread); it must end in
  // a call of Ended, now or later.
  using Closer = std::function<void()>;
  // Builds and shows the window (window thread) and gives back its closer.
  // The window reports its end with Ended(handle, result).
  using Opener = std::function<Closer(WindowHandle)>;

  static constexpr int kClosedByLoop = -1;

  explicit WindowTable(WindowCalls& calls);
  ~WindowTable();
  WindowTable(const WindowTable&) = delete;
  WindowTable& operator=(const WindowTable&) = delete;

  // kNoWindow once the loop has ended.
  WindowHandle Open(Opener opener);
  // Closes the window; nothing for one that has ended or that nobody opened.
  void Close(WindowHandle window);
  // Window thread: the window has ended with the result. Later calls for
  // the same window are ignored.
  void Ended(WindowHandle window, int result);

  enum class Wait { Ended, TimedOut };
  // Waits for the window's end (result in *result), or until timeoutMs (-1:
  // no limit) has passed. An ended window's result waits in the table until
  // this collects it; an unknown (or collected) window counts as ended with
  // kClosedByLoop. Never on the network loop, which waits for nobody.
  Wait WaitForEnd(WindowHandle window, int* result, int timeoutMs = -1);

  // Nobody waits for the window; done(result) runs once as it ends, on the
  // thread that ends it (the window thread, or the caller at once for a
  // window that has ended or is unknown, with kClosedByLoop for the
  // latter), and the record goes then. done must not wait for anything.
  void WhenEnded(WindowHandle window, std::function<void(int result)> done);

  // Window thread, at the end of the loop: every window still open is
  // closed and counts as ended with kClosedByLoop; later opens fail.
  void CloseAll();
  // Windows that have not ended yet.
  size_t OpenCount() const;
  // Nobody will wait for the window: its record goes now if it has ended,
  // else as it ends.
  void Forget(WindowHandle window);

private:
  struct Entry;
  std::shared_ptr<Entry> Find(WindowHandle window) const;
  void Finish(const std::shared_ptr<Entry>& entry, int result);

  WindowCalls& calls_;
  mutable std::mutex mutex_;
  std::map<WindowHandle, std::shared_ptr<Entry>> open_;  // guarded by mutex_
  size_t openCount_ = 0;                                  // guarded by mutex_
  WindowHandle next_ = 1;                                 // guarded by mutex_
  bool closed_ = false;                                   // guarded by mutex_
};

}  // namespace quorvil
