#pragma once
// How any thread queues lines for one client: each line goes to the client's
// loop as a task of its own, in the order queued, and the loop appends it to
// the client's outbox. Lines queued under the registry lock reach every
// client in the same order as the broadcasts queued under it. A handle whose
// session has ended takes lines and drops them. Any thread.

#include <cstdint>
#include <string_view>

namespace quorvil::server {

class SessionLoop;

// What the session's end is owed to, as its loop is told.
enum class EndReason {
  Disconnect,      // the client asked, or the keep-alive dropped it: lines queued before still go out
  NotTakingLines,  // its outbox overflowed or stalled
  ConnectionLost,  // end of input, a reset, a failed send
  Shutdown,        // the server is stopping; nobody is told
};

class OutboxHandle {
public:
  OutboxHandle() = default;
  OutboxHandle(SessionLoop* loop, uint64_t session) : loop_(loop), session_(session) {}

  // Frames the text as a line (CR LF, the text cut to 253) and queues it.
  // False only for a handle of no session.
  bool Queue(std::string_view text) const;
  // Lines framed already (each as AppendFramedLine makes it), queued as one.
  bool QueueFramed(std::string_view framedLines) const;
  // Ends the session after the lines queued before: the one way to end a
  // client from outside its loop.
  void End(EndReason reason) const;

  SessionLoop* Loop() const { return loop_; }
  uint64_t Session() const { return session_; }

private:
  SessionLoop* loop_ = nullptr;
  uint64_t session_ = 0;
};

}  // namespace quorvil::server
