#pragma once
// Threads that come and go while the client runs, such as one per direct
// connection, and that its shutdown must stop. Every member can be woken
// from its wait: it names a waker (cancelling its socket, closing its
// window), and the stop runs every waker until the members have ended. A
// member inside foreign code (a game) may never return; the stop gives such
// members a grace time and then leaves them to end with the process.
// Any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvil {

class ThreadGroup {
public:
  class Member {
  public:
    // What wakes this member's wait from another thread; replaced by each
    // call. False once the group is stopping: the member should end.
    bool SetWaker(std::function<void()> waker);
    bool Stopping() const;

    ~Member();
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

  private:
    friend class ThreadGroup;
    explicit Member(ThreadGroup& group);
    ThreadGroup& group_;
    const int wakeFd_;             // readable once the group stops
    std::function<void()> waker_;  // guarded by the group's mutex
    std::atomic<int> foreignDepth_{0};
    bool ended_ = false;           // guarded by the group's mutex
    bool left_ = false;            // guarded by the group's mutex: detached by a stop
    std::thread thread_;           // joined by the group, never by itself
  };
  using Body = std::function<void(Member&)>;

  ThreadGroup() = default;
  // Stops what is left, as StopAll without grace.
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs the body on a new thread of the group. False (the body not run)
  // once the group is stopping.
  bool Start(Body body);
  // From here on nothing starts; wakes every member again and again until
  // each has ended or is inside foreign code, waits up to grace for those,
  // and leaves any still there to the process's end. Returns how many were
  // left so.
  size_t StopAll(std::chrono::milliseconds grace);
  // Members that have not ended.
  size_t Running() const;
  // Members of every group that a stop has left to the process's end and
  // that have not ended yet. Such a member may have returned from its game
  // since and run the client's code again (closing its connection, its
  // dialog): while there is one, the process must end without taking down
  // the objects it may reach.
  static size_t LeftToTheProcess();

  // The calling thread's descriptor that becomes readable once its group
  // stops, for waits of its own that no socket cancel reaches (a window it
  // waits for); -1 on a thread outside every group.
  static int WakeDescriptorOfThisThread();

private:
  void WakeAll();
  // Whether every member has ended, or (foreignMayRun) is inside foreign code.
  bool AllEndedLocked(bool foreignMayRun) const;
  // Wakes the members again and again until AllEndedLocked, or the deadline.
  void WakeUntilEnded(bool foreignMayRun, std::chrono::steady_clock::time_point deadline);
  // Joins the members that have ended, except the caller itself.
  void ReapLocked(std::list<std::thread>& joinable);

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::list<std::unique_ptr<Member>> members_;  // guarded by mutex_
  bool stopping_ = false;                        // guarded by mutex_
};

}  // namespace quorvil
