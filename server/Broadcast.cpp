/*
 * Spreads one framed line over two kinds of member: started outboxes are reached through their
 * writer's feed, counted per writer, and the others are queued to directly. Join picks the kind
 * and Leave undoes the same choice.
 */
#include "server/Broadcast.h"

#include "common/LineTransport.h"
#include "server/OutboxWriter.h"

#include <algorithm>

namespace quorvil::server {

void Broadcast::Join(Outbox& outbox) {
  OutboxState& s = *outbox.state_;
  OutboxWriter* writer = nullptr;
  {
    auto lock = s.Lock();
    // Checked and joined in one hold of the lock, so the outbox cannot start or detach in between.
    if (s.Started && !s.Detached) {
      writer = s.Writer;
      writer->AddMemberLocked(outbox.state_);
    }
  }
  if (!writer) {
    alone_.push_back(&outbox);
    return;
  }
  auto feed = std::find_if(feeds_.begin(), feeds_.end(), [&](const Feed& f) { return f.Writer == writer; });
  if (feed == feeds_.end()) {
    feeds_.push_back({writer, 1});
  } else {
    ++feed->Members;
  }
}

void Broadcast::Leave(Outbox& outbox) {
  auto lonely = std::find(alone_.begin(), alone_.end(), &outbox);
  if (lonely != alone_.end()) {
    alone_.erase(lonely);
    return;
  }
  OutboxState& s = *outbox.state_;
  OutboxWriter* writer = nullptr;
  {
    // Started and joined; after its Finish the writer has let it go already.
    auto lock = s.Lock();
    writer = s.Writer;
    if (!writer) return;
    if (!s.Detached) writer->RemoveMemberLocked(s);
  }
  // The count drops even for a detached outbox, because Join counted it; at zero the writer gets
  // no more lines.
  auto feed = std::find_if(feeds_.begin(), feeds_.end(), [&](const Feed& f) { return f.Writer == writer; });
  if (feed != feeds_.end() && --feed->Members == 0) feeds_.erase(feed);
}

void Broadcast::Queue(std::string_view text, const Outbox* except) {
  // Framed once for all members; clearing keeps the buffer's capacity.
  framed_.clear();
  AppendFramedLine(framed_, text);
  const OutboxState* exceptState = except ? except->state_.get() : nullptr;
  for (const Feed& feed : feeds_) feed.Writer->Feed(framed_, exceptState);
  for (Outbox* outbox : alone_) {
    if (outbox != except) outbox->QueueFramed(framed_);
  }
}

}  // namespace quorvil::server
