#include "server/OutboxWriter.h"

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
// How many times one outbox is written in a row before the others get their turn.
constexpr int kRoundsPerTurn = 4;
// How often full sockets are checked against their stall time and flush deadline.
constexpr auto kCheckInterval = std::chrono::milliseconds(100);

}  // namespace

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
  // The writer's lock, last in the server's lock order (ClientRegistry.h):
  // nothing is taken under it. Guards Ready, Waiting, Attached, Sleeping and Stopping.
  std::mutex Mutex;
  std::vector<std::shared_ptr<OutboxState>> Ready;
  // Outboxes whose sockets are full, by the pointer their epoll events carry.
  std::unordered_map<OutboxState*, std::shared_ptr<OutboxState>> Waiting;
  size_t Attached = 0;  // outboxes started and not yet finished
  bool Sleeping = false;
  bool Stopping = false;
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
  uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(shared_->WakeFd, &one, sizeof one);
  shared_->Thread.join();
  // An outbox that outlived its writer would call into freed memory at its Finish.
  assert(shared_->Attached == 0 && "every outbox started with a writer finishes before the writer goes");
}

void OutboxWriter::Attach() {
  std::scoped_lock lock(shared_->Mutex);
  ++shared_->Attached;
}

void OutboxWriter::Schedule(std::shared_ptr<OutboxState> state) {
  bool wake = false;
  {
    std::scoped_lock lock(shared_->Mutex);
    shared_->Ready.push_back(std::move(state));
    wake = shared_->Sleeping;
    shared_->Sleeping = false;
  }
  if (wake) {
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(shared_->WakeFd, &one, sizeof one);
  }
}

void OutboxWriter::Forget(const std::shared_ptr<OutboxState>& state) {
  Unwatch(state);
  std::scoped_lock lock(shared_->Mutex);
  --shared_->Attached;
}

void OutboxWriter::Unwatch(const std::shared_ptr<OutboxState>& state) {
  // The caller holds state->SendMutex.
  if (state->Registered) {
    ::epoll_ctl(shared_->Epoll, EPOLL_CTL_DEL, state->Socket, nullptr);
    state->Registered = false;
  }
  std::scoped_lock lock(shared_->Mutex);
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
  std::vector<std::shared_ptr<OutboxState>> batch;
  epoll_event events[256];
  auto lastCheck = Clock::now();
  for (;;) {
    bool waiting = false;
    {
      std::scoped_lock lock(shared_->Mutex);
      if (shared_->Stopping) return;
      batch.swap(shared_->Ready);
      waiting = !shared_->Waiting.empty();
      shared_->Sleeping = batch.empty();
    }
    int timeoutMs = !batch.empty() ? 0 : waiting ? static_cast<int>(kCheckInterval.count()) : -1;
    int count = ::epoll_wait(shared_->Epoll, events, 256, timeoutMs);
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
    for (auto& state : batch) Write(state);
    batch.clear();
    if (Clock::now() - lastCheck >= kCheckInterval) {
      CheckBlocked();
      lastCheck = Clock::now();
    }
  }
}

// Sends what the outbox holds until it is empty, its socket is full, or it
// has had its turn.
void OutboxWriter::Write(const std::shared_ptr<OutboxState>& state) {
  OutboxState& s = *state;
  std::scoped_lock sendLock(s.SendMutex);
  for (int round = 0; round < kRoundsPerTurn; ++round) {
    {
      std::scoped_lock lock(s.Mutex);
      if (s.Detached || s.Failed || s.Broken) {
        s.Scheduled = s.Blocked = false;
        s.Block.clear();
        s.Sent = 0;
        s.Drained.notify_all();
        return;
      }
      if (s.Sent == s.Block.size()) {
        s.Block.clear();
        s.Sent = 0;
        if (s.Block.capacity() > kKeptCapacity) s.Block.shrink_to_fit();
        if (s.Pending.empty()) {
          s.Scheduled = s.Blocked = false;
          s.InFlight = 0;
          s.Drained.notify_all();
          return;
        }
        s.Block.swap(s.Pending);
        if (s.Pending.capacity() < kKeptCapacity) s.Pending.reserve(kKeptCapacity);
        s.InFlight = s.Block.size();
        s.LastProgress = Clock::now();
      }
    }
    bool progress = false;
    while (s.Sent < s.Block.size()) {
      ssize_t sent = ::send(s.Socket, s.Block.data() + s.Sent, s.Block.size() - s.Sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        s.Sent += static_cast<size_t>(sent);
        progress = true;
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // The peer is gone. Its lines go nowhere; the keep-alive rule removes it.
      std::scoped_lock lock(s.Mutex);
      s.Broken = true;
      s.Scheduled = s.Blocked = false;
      s.Pending.clear();
      s.InFlight = 0;
      s.Block.clear();
      s.Sent = 0;
      s.Drained.notify_all();
      return;
    }
    if (s.Sent < s.Block.size()) {
      {
        std::scoped_lock lock(s.Mutex);
        s.InFlight = s.Block.size() - s.Sent;
        if (progress) s.LastProgress = Clock::now();
        s.Scheduled = false;
        s.Blocked = true;
      }
      Arm(s);
      std::scoped_lock lock(shared_->Mutex);
      shared_->Waiting[&s] = state;
      return;
    }
  }
  // More came while it was written: back to the end of the list.
  {
    std::scoped_lock lock(s.Mutex);
    s.InFlight = 0;
  }
  Schedule(state);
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
      {
        std::scoped_lock lock(state->Mutex);
        if (state->Detached || !state->Blocked) continue;
        if (now < std::min(state->LastProgress + state->Stall, state->FlushDeadline)) continue;
        failure = state->FailLocked();
      }
      state->Block.clear();
      state->Sent = 0;
      Unwatch(state);
    }
    if (failure) failure();
  }
}

}  // namespace quorvil::server
