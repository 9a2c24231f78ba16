#pragma once
// One TCP connection of the client on the network loop (NetworkLoop): to the
// lobby server, or to another client until its game starts. It owns its
// socket, a line reader and an outbox; it never blocks. Loop thread only, from
// Create to the last reference's end; other threads post to the loop and
// reach it there.
//
// Reading: a connection to the lobby reads in blocks; a line that the
// peer's close cuts short still counts as its last. A connection that a
// game may take over reads no byte past a line's end (it peeks, then takes
// the line), so a module that gets the socket finds the stream exactly where
// the last line ended. A connection whose peer stops taking its lines
// stops reading too until they have gone out, as a blocking sender would.
//
// Ends: the peer's close, a reset or failed send (once the lines that came
// before it are read), Close, or the loop's stop.
// The end handler runs once, on the loop, never from inside Send or Close.

#include "common/EventLoop.h"
#include "common/Socket.h"

#include <chrono>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quorvil {

class LineConnection : public std::enable_shared_from_this<LineConnection> {
public:
  enum class Reading { InBlocks, NeverPastLineEnd };
  enum class End { Closed, Failed, ClosedByUs };
  using LineHandler = std::function<void(std::string line)>;
  using EndHandler = std::function<void(End why)>;
  using ConnectHandler = std::function<void(bool connected)>;
  // Bytes of a line that has not ended yet have arrived.
  using PartialHandler = std::function<void()>;

  // A new IPv4 stream socket, not connected yet; nullptr when none can be made.
  static std::shared_ptr<LineConnection> Create(EventLoop& loop, Reading reading);
  // A socket that is connected already, such as an accepted one.
  static std::shared_ptr<LineConnection> Adopt(EventLoop& loop, Socket socket, Reading reading);
  ~LineConnection();
  LineConnection(const LineConnection&) = delete;
  LineConnection& operator=(const LineConnection&) = delete;

  // Connects without blocking; done(false) on a refusal, a failure, or when
  // the limit passes first. A connection that failed may connect again.
  void Connect(const sockaddr_in& address, std::chrono::milliseconds limit, ConnectHandler done);
  // Starts reading: every line, in order, to onLine; then onEnd once. An
  // owner that limits the time between a line's bytes hears of each part.
  void Start(LineHandler onLine, EndHandler onEnd, PartialHandler onPartial = nullptr);
  // Queues one line (cut to 253 characters and framed) after every line
  // before it; false when dropped: not connected, ended, or the outbox is
  // full because the peer has stopped reading.
  bool Send(std::string_view text);
  bool IsConnected() const;
  // Bytes wait in the socket that the connection reads in its next round,
  // so more lines are on their way to onLine.
  bool HasInputWaiting() const;

  // Ends the connection so that its last lines arrive: what is queued goes
  // out, our side is shut, and what the peer still sends is dropped until it
  // closes too, for linger at most. The end handler then runs with ClosedByUs.
  void Close(std::chrono::milliseconds linger = std::chrono::milliseconds(500));
  // Hands the socket over whole, for a game on a thread of its own: the loop
  // stops watching it, the outbox must be empty (it is sent first when the
  // socket takes it at once; otherwise an invalid Socket comes back), and
  // nothing of the loop touches it afterwards. No end handler runs.
  Socket Release();

  static constexpr size_t kMaxQueued = 64 * 1024;

private:
  struct State;
  // Whether the owner's handler runs now (from an event, a timer or the
  // loop's stop) or from a posted task (from a call of the owner's).
  enum class Tell { Now, Later };

  LineConnection(EventLoop& loop, Socket socket, Reading reading, bool connected);
  static std::shared_ptr<LineConnection> Adopt(EventLoop& loop, Socket socket, Reading reading, bool connected);
  void ConnectEnded(bool connected, Tell when);
  void OnEvents(uint32_t events);
  void Read();
  bool ReadBlock();  // true when a whole block came and more may wait
  bool ReadOneLine();  // false when no whole line was there
  void SendFailed(Tell when);
  void ReadEnded(ssize_t received);
  void DropIncoming();
  bool Flush();  // false when the socket failed
  void ContinueClosing();
  void EndNow(End why, Tell when);
  void TellOwner(Tell when);
  void OnLoopStop();
  void DropHandlers();
  void UpdateWatch();
  void StopWatching();

  std::unique_ptr<State> state_;
};

}  // namespace quorvil
