#include "server/OutboxWriter.h"

#include "common/LineTransport.h"

#include <cassert>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace quorvil::server {
namespace {

using Clock = std::chrono::steady_clock;

// Every outbox keeps a buffer of this size for queuing, given back in full
// only after a burst. It is larger than the biggest chunk that malloc caches
// per thread (1032 bytes): when a broadcasting thread grows another client's
// buffer, the old one goes back to the shared heap instead of piling up in
// that thread's cache, which over hours grew the server by a third.
constexpr size_t kKeptCapacity = 2048;
// How often full sockets are checked against their stall time and flush deadline.
constexpr auto kCheckInterval = std::chrono::milliseconds(100);
// A busy writer starts its next turn this long after the last one began, so
// that the lines of a storm gather into one send per client instead of one
// send per line. Without it the writers kept up with the broadcasts and sent
// nearly every line alone: at 513 clients 676,000 sends instead of 32,000,
// five times the server's CPU and a slower storm. 300 us still cost twice
// the CPU; 1 ms is as fast as sending at once and lets lines gather. A writer
// that has had nothing to do sends at once.
constexpr auto kPace = std::chrono::microseconds(1000);

// The writer has nothing (more) to send for the outbox now: it leaves the
// lists, its block is given up, and a Finish waiting for it is told.
// The caller holds the outbox lock.
void StopSendingLocked(OutboxState& s) {
  s.Scheduled = s.Blocked = false;
  s.Block.clear();
  s.Sent = 0;
  s.InFlight = 0;
  if (s.Block.capacity() > kKeptCapacity) s.Block.shrink_to_fit();
  s.Drained.notify_all();
}

}  // namespace

std::unique_lock<std::mutex> OutboxState::Lock() {
  for (;;) {
    std::mutex* current = LockPointer.load(std::memory_order_acquire);
    std::unique_lock lock(*current);
    if (LockPointer.load(std::memory_order_relaxed) == current) return lock;
  }
}

bool OutboxState::AppendLocked(const std::shared_ptr<OutboxState>& state, std::string_view bytes, Framing framing,
                               std::function<void()>& onFailure, bool& wake) {
  OutboxState& s = *state;
  if (s.Sealed || s.Failed || s.Broken) return false;
  const size_t length = framing == Framing::Frame ? FramedLength(bytes) : bytes.size();
  if (s.Pending.size() + length > s.Limit) {
    onFailure = s.FailLocked();
    return false;
  }
  if (framing == Framing::Frame) {
    AppendFramedLine(s.Pending, bytes);
  } else {
    s.Pending.append(bytes);
  }
  if (s.Started && !s.Scheduled && !s.Blocked) {
    s.Scheduled = true;
    if (s.Writer->ScheduleLocked(state)) wake = true;
  }
  return true;
}

std::function<void()> OutboxState::FailLocked() {
  if (Failed) return {};
  Failed = true;
  Blocked = false;
  Pending.clear();
  Pending.shrink_to_fit();
  InFlight = 0;
  Drained.notify_all();
  return OnFailure;
}

struct OutboxWriter::Shared {
  // The writer's lock, and the outbox lock of every outbox started with it.
  // Guards Ready, Waiting, Stopping, Members, Failures and the Applying pair.
  std::mutex Mutex;
  std::vector<std::shared_ptr<OutboxState>> Ready;
  // Outboxes whose sockets are full, by the pointer their epoll events carry.
  std::unordered_map<OutboxState*, std::shared_ptr<OutboxState>> Waiting;
  bool Stopping = false;
  // Set by the writer thread, with Mutex and FeedMutex held, when it finds
  // nothing to do and is about to wait; whoever gives it work first (under
  // either lock) takes it back and wakes the thread.
  std::atomic<bool> Sleeping{false};
  std::atomic<size_t> Attached{0};  // outboxes started and not yet finished

  // The feed: lines for every member but one, in the order they were fed.
  // FeedMutex comes after Mutex and guards FeedText and Feed only.
  struct FeedEntry {
    size_t Offset;
    size_t Length;
    const OutboxState* Except;
  };
  std::mutex FeedMutex;
  std::string FeedText;
  std::vector<FeedEntry> Feed;
  // The feed taken out to be copied, under Mutex; kept to reuse its capacity.
  std::string ApplyingText;
  std::vector<FeedEntry> Applying;
  std::vector<std::shared_ptr<OutboxState>> Members;  // each one's MemberIndex is its place
  std::vector<std::function<void()>> Failures;  // found while catching up; run by the writer thread

  // The writer thread's own.
  std::vector<std::shared_ptr<OutboxState>> Batch;
  enum class Outcome { AllSent, SocketFull, PeerGone, Skipped };
  struct Written {
    Outcome Result;
    bool Progress;
  };
  std::vector<Written> Results;

  std::thread Thread;
  int Epoll = -1;
  int WakeFd = -1;
  ~Shared() {
    if (Epoll >= 0) ::close(Epoll);
    if (WakeFd >= 0) ::close(WakeFd);
  }
};

OutboxWriter::OutboxWriter() : shared_(std::make_unique<Shared>()) {
  shared_->Epoll = ::epoll_create1(EPOLL_CLOEXEC);
  shared_->WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;
  ::epoll_ctl(shared_->Epoll, EPOLL_CTL_ADD, shared_->WakeFd, &event);
  shared_->Thread = std::thread([this] { Run(); });
}

OutboxWriter::~OutboxWriter() {
  {
    std::scoped_lock lock(shared_->Mutex);
    shared_->Stopping = true;
  }
  Wake();
  shared_->Thread.join();
  // An outbox that outlived its writer would call into freed memory at its Finish.
  assert(shared_->Attached == 0 && "every outbox started with a writer finishes before the writer goes");
}

std::mutex& OutboxWriter::Mutex() { return shared_->Mutex; }

void OutboxWriter::Attach() { ++shared_->Attached; }

size_t OutboxWriter::AttachedCount() const { return shared_->Attached.load(std::memory_order_relaxed); }

bool OutboxWriter::ScheduleLocked(std::shared_ptr<OutboxState> state) {
  shared_->Ready.push_back(std::move(state));
  return shared_->Sleeping.exchange(false);
}

void OutboxWriter::Wake() {
  uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(shared_->WakeFd, &one, sizeof one);
}

void OutboxWriter::ForgetLocked(const std::shared_ptr<OutboxState>& state) {
  RemoveMemberLocked(*state);
  UnwatchLocked(state);
  --shared_->Attached;
}

void OutboxWriter::AddMemberLocked(const std::shared_ptr<OutboxState>& state) {
  if (state->MemberIndex != OutboxState::kNotMember) return;
  CatchUpLocked();  // the lines fed before it joined are not its own
  state->MemberIndex = shared_->Members.size();
  shared_->Members.push_back(state);
}

void OutboxWriter::RemoveMemberLocked(OutboxState& state) {
  const size_t index = state.MemberIndex;
  if (index == OutboxState::kNotMember) return;
  CatchUpLocked();  // the lines fed before it left are
  auto& members = shared_->Members;
  if (index + 1 != members.size()) {
    members[index] = std::move(members.back());
    members[index]->MemberIndex = index;
  }
  members.pop_back();
  state.MemberIndex = OutboxState::kNotMember;
}

void OutboxWriter::Feed(std::string_view framed, const OutboxState* except) {
  bool wake = false;
  {
    std::scoped_lock lock(shared_->FeedMutex);
    shared_->Feed.push_back({shared_->FeedText.size(), framed.size(), except});
    shared_->FeedText.append(framed);
    wake = shared_->Sleeping.exchange(false);
  }
  if (wake) Wake();
}

void OutboxWriter::CatchUpLocked() {
  auto& feed = shared_->Applying;
  {
    std::scoped_lock lock(shared_->FeedMutex);
    if (shared_->Feed.empty()) return;
    feed.swap(shared_->Feed);
    shared_->ApplyingText.swap(shared_->FeedText);
  }
  const std::string_view text = shared_->ApplyingText;
  bool wake = false;
  const size_t failuresBefore = shared_->Failures.size();
  for (const auto& entry : feed) {
    const std::string_view lines = text.substr(entry.Offset, entry.Length);
    for (const auto& member : shared_->Members) {
      if (member.get() == entry.Except) continue;
      std::function<void()> failure;
      OutboxState::AppendLocked(member, lines, OutboxState::Framing::AsIs, failure, wake);
      if (failure) shared_->Failures.push_back(std::move(failure));
    }
  }
  feed.clear();
  shared_->ApplyingText.clear();
  if (shared_->Failures.size() > failuresBefore && shared_->Sleeping.exchange(false)) wake = true;
  // Only a thread that is not the writer finds it sleeping; a wake takes no lock.
  if (wake) Wake();
}

void OutboxWriter::RunFailures() {
  std::vector<std::function<void()>> failures;
  {
    std::scoped_lock lock(shared_->Mutex);
    if (shared_->Failures.empty()) return;
    failures.swap(shared_->Failures);
  }
  for (auto& failure : failures) failure();
}

void OutboxWriter::UnwatchLocked(const std::shared_ptr<OutboxState>& state) {
  // The caller holds state->SendMutex and the writer's lock.
  if (state->Registered) {
    ::epoll_ctl(shared_->Epoll, EPOLL_CTL_DEL, state->Socket, nullptr);
    state->Registered = false;
  }
  shared_->Waiting.erase(state.get());
}

void OutboxWriter::Arm(OutboxState& state) {
  // The caller holds state.SendMutex; the socket is still the outbox's.
  epoll_event event{};
  event.events = EPOLLOUT | EPOLLONESHOT;
  event.data.ptr = &state;
  if (::epoll_ctl(shared_->Epoll, state.Registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, state.Socket, &event) == 0) {
    state.Registered = true;
  }
}

void OutboxWriter::Run() {
  auto& batch = shared_->Batch;
  epoll_event events[256];
  auto lastCheck = Clock::now();
  auto nextRound = Clock::now();
  for (;;) {
    bool waiting = false;
    bool idle = false;
    {
      std::unique_lock lock(shared_->Mutex);
      if (shared_->Stopping) return;
      if (Clock::now() < nextRound) {
        bool work = !shared_->Ready.empty();
        if (!work) {
          std::scoped_lock feedLock(shared_->FeedMutex);
          work = !shared_->Feed.empty();
        }
        if (work) {
          lock.unlock();
          std::this_thread::sleep_until(nextRound);
          continue;
        }
      }
      CatchUpLocked();
      batch.swap(shared_->Ready);
      waiting = !shared_->Waiting.empty();
      std::scoped_lock feedLock(shared_->FeedMutex);
      idle = batch.empty() && shared_->Feed.empty() && shared_->Failures.empty();
      shared_->Sleeping = idle;
    }
    // While there is work and no socket is full, only a wake could be ready:
    // nobody wakes a writer that is not sleeping, so there is nothing to ask.
    int count = 0;
    if (idle || waiting) {
      int timeoutMs = !idle ? 0 : waiting ? static_cast<int>(kCheckInterval.count()) : -1;
      count = ::epoll_wait(shared_->Epoll, events, 256, timeoutMs);
    }
    if (count > 0) {
      std::scoped_lock lock(shared_->Mutex);
      shared_->Sleeping = false;
      for (int i = 0; i < count; ++i) {
        auto* key = static_cast<OutboxState*>(events[i].data.ptr);
        if (!key) continue;
        auto found = shared_->Waiting.find(key);
        if (found == shared_->Waiting.end()) continue;  // forgotten meanwhile
        batch.push_back(std::move(found->second));
        shared_->Waiting.erase(found);
      }
    }
    for (int i = 0; i < count; ++i) {
      if (!events[i].data.ptr) {
        uint64_t value = 0;
        [[maybe_unused]] auto got = ::read(shared_->WakeFd, &value, sizeof value);
      }
    }
    RunFailures();
    if (!batch.empty()) {
      nextRound = Clock::now() + kPace;
      WriteBatch();
    }
    batch.clear();
    if (waiting && Clock::now() - lastCheck >= kCheckInterval) {
      CheckBlocked();
      lastCheck = Clock::now();
    } else if (!waiting) {
      lastCheck = Clock::now();
    }
  }
}

// One turn for every outbox of the batch: its queued lines are taken, all in
// one hold of the lock, then sent, one call each with no lock but the
// outbox's send lock, then the outcomes are recorded, again in one hold.
// An outbox that got more lines meanwhile goes back to the end of the list.
void OutboxWriter::WriteBatch() {
  auto& batch = shared_->Batch;
  auto& results = shared_->Results;
  auto& self = shared_->Mutex;
  const auto now = Clock::now();
  {
    std::scoped_lock lock(self);
    for (auto& state : batch) {
      OutboxState& s = *state;
      if (s.LockPointer.load(std::memory_order_relaxed) != &self || s.Detached) {
        state.reset();  // finished: no longer this writer's
        continue;
      }
      if (s.Failed || s.Broken || (s.Sent == s.Block.size() && s.Pending.empty())) {
        StopSendingLocked(s);
        state.reset();
        continue;
      }
      if (s.Sent == s.Block.size()) {
        s.Block.clear();
        s.Sent = 0;
        if (s.Block.capacity() > kKeptCapacity) s.Block.shrink_to_fit();
        s.Block.swap(s.Pending);
        if (s.Pending.capacity() < kKeptCapacity) s.Pending.reserve(kKeptCapacity);
        s.InFlight = s.Block.size();
        s.LastProgress = now;
      }
    }
  }

  results.clear();
  for (auto& state : batch) {
    if (!state) {
      results.push_back({Shared::Outcome::Skipped, false});
      continue;
    }
    OutboxState& s = *state;
    std::scoped_lock sendLock(s.SendMutex);
    if (s.Detached) {
      results.push_back({Shared::Outcome::Skipped, false});
      continue;
    }
    Shared::Written written{Shared::Outcome::AllSent, false};
    while (s.Sent < s.Block.size()) {
      ssize_t sent = ::send(s.Socket, s.Block.data() + s.Sent, s.Block.size() - s.Sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        s.Sent += static_cast<size_t>(sent);
        written.Progress = true;
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        written.Result = Shared::Outcome::SocketFull;
        // Armed before the outbox is listed as waiting, which happens before
        // this thread next asks epoll: the one-shot event cannot be missed.
        Arm(s);
      } else {
        written.Result = Shared::Outcome::PeerGone;
      }
      break;
    }
    results.push_back(written);
  }

  const auto sentAt = Clock::now();
  std::scoped_lock lock(self);
  for (size_t i = 0; i < batch.size(); ++i) {
    auto& state = batch[i];
    if (!state || results[i].Result == Shared::Outcome::Skipped) continue;
    OutboxState& s = *state;
    if (s.LockPointer.load(std::memory_order_relaxed) != &self || s.Detached) continue;
    if (s.Failed) {
      // The queue overflowed meanwhile.
      StopSendingLocked(s);
      continue;
    }
    switch (results[i].Result) {
      case Shared::Outcome::PeerGone:
        // The peer is gone. Its lines go nowhere; the keep-alive rule removes it.
        s.Broken = true;
        s.Pending.clear();
        StopSendingLocked(s);
        break;
      case Shared::Outcome::SocketFull:
        s.InFlight = s.Block.size() - s.Sent;
        if (results[i].Progress) s.LastProgress = sentAt;
        s.Scheduled = false;
        s.Blocked = true;
        shared_->Waiting[&s] = state;
        break;
      case Shared::Outcome::AllSent:
        s.InFlight = 0;
        if (s.Pending.empty()) {
          StopSendingLocked(s);
        } else {
          shared_->Ready.push_back(state);
        }
        break;
      case Shared::Outcome::Skipped:
        break;
    }
  }
}

// Fails the outboxes whose sockets have taken nothing for their stall time,
// or whose flush deadline has passed.
void OutboxWriter::CheckBlocked() {
  std::vector<std::shared_ptr<OutboxState>> waiting;
  {
    std::scoped_lock lock(shared_->Mutex);
    for (auto& entry : shared_->Waiting) waiting.push_back(entry.second);
  }
  auto now = Clock::now();
  for (auto& state : waiting) {
    std::function<void()> failure;
    {
      std::scoped_lock sendLock(state->SendMutex);
      std::scoped_lock lock(shared_->Mutex);
      if (state->LockPointer.load(std::memory_order_relaxed) != &shared_->Mutex) continue;
      if (state->Detached || !state->Blocked) continue;
      if (now < std::min(state->LastProgress + state->Stall, state->FlushDeadline)) continue;
      failure = state->FailLocked();
      state->Block.clear();
      state->Sent = 0;
      UnwatchLocked(state);
    }
    if (failure) failure();
  }
}

}  // namespace quorvil::server
