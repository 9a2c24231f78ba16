#include "server/SessionLoop.h"

#include "common/LineTransport.h"
#include "server/ClientRegistry.h"
#include "server/MallocSettings.h"
#include "server/Session.h"

#include <algorithm>
#include <system_error>
#include <unistd.h>

namespace quorvil::server {
namespace {

// Deliveries a drained batch keeps room for while the loop is busy. Room
// for more than kBurstDeliveries is given back once the batches have
// stayed within kQuietDeliveries for the tidy delay; less is kept, so that
// a steady load (a lobby where someone renames every moment) does not
// give back and take again every second.
constexpr size_t kKeptDeliveries = 1024;
constexpr size_t kBurstDeliveries = 128;
constexpr size_t kQuietDeliveries = 16;
constexpr std::chrono::seconds kTidyDelay{1};

}  // namespace

void SessionCount::Remove() {
  if (--count_ == 0) {
    std::scoped_lock lock(mutex_);
    none_.notify_all();
  }
}

bool SessionCount::WaitForNone(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return none_.wait_for(lock, limit, [this] { return count_.load() == 0; });
}

bool OutboxHandle::Queue(std::string_view text) const {
  if (!loop_) return false;
  loop_->DeliverLine(session_, FrameLine(text));
  return true;
}

bool OutboxHandle::QueueFramed(std::string_view framedLines) const {
  if (!loop_) return false;
  loop_->DeliverLine(session_, std::string(framedLines));
  return true;
}

void OutboxHandle::End(EndReason reason) const {
  if (loop_) loop_->DeliverEnd(session_, reason);
}

SessionLoop::SessionLoop(ClientRegistry& registry, const SessionSettings& settings, SessionCount& count)
    : registry_(registry), settings_(settings), count_(count) {}

SessionLoop::~SessionLoop() { Stop(); }

bool SessionLoop::Start() {
  if (!loop_.IsValid()) return false;
  try {
    thread_ = std::thread([this] {
      loop_.Run();
      // Whatever is left when the loop stops goes with it, on its own thread.
      for (size_t left = sessions_.size(); left > 0; --left) count_.Remove();
      sessions_.clear();
      here_ = 0;
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void SessionLoop::Stop() {
  loop_.Stop();
  if (thread_.joinable()) thread_.join();
}

void SessionLoop::Adopt(int socket, const sockaddr_in& peer) {
  loop_.Post([this, socket, peer] {
    if (closing_) {
      ::close(socket);
      count_.Remove();
      return;
    }
    const uint64_t key = nextSession_++;
    auto session = std::make_unique<Session>(*this, key, socket, peer);
    Session& adopted = *session;
    sessions_.emplace(key, std::move(session));
    ++here_;
    if (!adopted.Begin()) Retire(key);
  });
}

void SessionLoop::Push(Delivery delivery) {
  bool post = false;
  {
    MutexLock lock(inboxMutex_);
    inbox_.push_back(std::move(delivery));
    post = !drainPosted_;
    drainPosted_ = true;
  }
  if (post) loop_.Post([this] { Drain(); });
}

void SessionLoop::DeliverLine(uint64_t session, std::string framed) {
  Push({Delivery::Kind::Line, session, std::move(framed), nullptr});
}

void SessionLoop::DeliverBroadcast(std::shared_ptr<const std::string> framed, uint64_t sequence, uint64_t except) {
  Push({Delivery::Kind::Broadcast, except, {}, std::move(framed), sequence});
}

void SessionLoop::DeliverEnd(uint64_t session, EndReason reason) {
  Push({Delivery::Kind::End, session, {}, nullptr, 0, reason});
}

void SessionLoop::EndAll() {
  loop_.Post([this] {
    closing_ = true;
    for (auto& [key, session] : sessions_) session->End(EndReason::Shutdown);
  });
}

void SessionLoop::DeliverLeave(uint64_t session, uint64_t sequence) {
  Push({Delivery::Kind::Leave, session, {}, nullptr, sequence});
}

Session* SessionLoop::Find(uint64_t session) {
  auto found = sessions_.find(session);
  return found == sessions_.end() ? nullptr : found->second.get();
}

void SessionLoop::Drain() {
  {
    MutexLock lock(inboxMutex_);
    draining_.swap(inbox_);
    drainPosted_ = false;
  }
  for (Delivery& delivery : draining_) {
    switch (delivery.What) {
      case Delivery::Kind::Line:
        if (Session* session = Find(delivery.Session)) session->Append(std::move(delivery.Own));
        break;
      case Delivery::Kind::Broadcast:
        for (auto& [key, session] : sessions_) {
          if (key != delivery.Session && session->Hears(delivery.Sequence)) session->Append(*delivery.Shared);
        }
        break;
      case Delivery::Kind::End:
        if (Session* session = Find(delivery.Session)) session->End(delivery.Reason);
        break;
      case Delivery::Kind::Leave:
        if (Session* session = Find(delivery.Session)) session->Leave(delivery.Sequence);
        break;
    }
  }
  SendMarked();
  largestBatch_ = std::max(largestBatch_, draining_.size());
  // A storm's batch can hold tens of thousands of deliveries; its block is
  // not kept for good (it goes back and forth with the inbox).
  if (draining_.capacity() > kKeptDeliveries) {
    std::vector<Delivery>().swap(draining_);
    TidySoon(true);
  } else {
    draining_.clear();
    if (draining_.capacity() > kBurstDeliveries) TidySoon(false);
  }
}

void SessionLoop::TidySoon(bool trim) {
  trimWanted_ = trimWanted_ || trim;
  if (tidyPending_) return;
  tidyPending_ = true;
  // Once a second at most, after the burst: a storm frees in many small
  // steps, and malloc gives nothing back to the system by itself.
  loop_.StartTimer(kTidyDelay, [this] { Tidy(); });
}

void SessionLoop::Tidy() {
  tidyPending_ = false;
  const bool busy = largestBatch_ > kQuietDeliveries;
  largestBatch_ = 0;
  if (busy) {
    // The room stays for the next batches.
    TidySoon(false);
  } else {
    // The burst is over. Each of the two lists it grew held up to
    // kKeptDeliveries, on every loop: over a megabyte kept for nothing.
    std::vector<Delivery>().swap(draining_);
    {
      MutexLock lock(inboxMutex_);
      if (inbox_.empty()) std::vector<Delivery>().swap(inbox_);
    }
    if (toSend_.empty()) std::vector<Session*>().swap(toSend_);
    if (retired_.empty()) std::vector<uint64_t>().swap(retired_);
    sessions_.rehash(0);  // a crowd's buckets, down to what the sessions left need
    loop_.ReleaseSpareMemory();
    trimWanted_ = true;
  }
  if (trimWanted_) {
    trimWanted_ = false;
    TrimHeap();
  }
}

void SessionLoop::MarkToSend(Session& session) { toSend_.push_back(&session); }

void SessionLoop::SendMarked() {
  // Each session is on the list once (Session::markedToSend_).
  for (size_t i = 0; i < toSend_.size(); ++i) toSend_[i]->Send();
  toSend_.clear();
}

void SessionLoop::Retire(uint64_t session) {
  retired_.push_back(session);
  if (cullPosted_) return;
  cullPosted_ = true;
  // Runs after every handler and timer of this round.
  loop_.Post([this] { Cull(); });
}

void SessionLoop::Cull() {
  cullPosted_ = false;
  // Sessions marked to send are sent first: Retire may come from a send.
  SendMarked();
  bool large = false;
  for (uint64_t key : retired_) {
    auto found = sessions_.find(key);
    if (found == sessions_.end()) continue;
    large = large || found->second->HeldMuch();
    sessions_.erase(found);
    --here_;
    count_.Remove();
    large = large || here_ == 0;
  }
  retired_.clear();
  // Gives freed blocks back to the system when a loop has lost its last
  // client or one whose outbox held a burst, so the memory of clients that
  // left does not stay with the process.
  if (large) TidySoon(true);
}

}  // namespace quorvil::server
