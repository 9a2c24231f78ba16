#pragma once
// One TCP connection of the client: to the lobby server, or to another
// client. It owns its socket and the socket's cancel, so other threads hold a
// reference to the connection, never a descriptor number: once it has closed,
// a late Post or Cancel through that reference does nothing, also when the
// number already belongs to a newer connection.
//
// The thread that runs the connection (its owner) connects, sends, waits and
// closes. Any thread may Post a line, which never waits on the network: it
// goes out at once when the socket takes it, or waits in the connection's
// queue for the owner to send it in order with its own lines.

#include "common/Socket.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvil {

class Connection {
public:
  // A new IPv4 stream socket, not connected yet; nullptr when none can be made.
  static std::shared_ptr<Connection> Create();
  // A socket that is connected already, such as an accepted one.
  static std::shared_ptr<Connection> Adopt(Socket socket);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Any thread. Wakes the owner's blocking calls, now and later; nothing
  // once the connection has closed.
  void Cancel();
  // Any thread. Queues one line and returns at once; false when the line is
  // dropped: not connected (yet or any more), or the queue is full because
  // the peer has stopped reading.
  bool Post(std::string_view text);
  bool IsConnected() const;

  // Owner thread. The descriptor, for the line routines and game modules.
  SocketHandle Handle() const { return handle_; }
  // Owner thread. Each ends at once with false after a cancel.
  bool Resolve(const std::string& host, in_addr* address);
  // timeoutMs -1 waits for as long as the system tries.
  bool Connect(const sockaddr_in& address, int timeoutMs = -1);
  // Owner thread. After a connect that failed or ran out of time, makes the
  // socket ready to connect to another address; false when it cannot.
  bool AbandonConnect();
  // Sends one line after every line posted before it, waiting for room as
  // long as the peer needs. False when not connected, or when the line could
  // not be handed over completely (the peer has gone, or a cancel).
  bool Send(std::string_view text);
  // Waits until the socket is readable (or has ended), sending posted lines
  // meanwhile; timeoutMs -1 waits without a limit.
  WaitResult WaitReadable(int timeoutMs);
  // Ends the connection so that its last lines arrive: closing a socket with
  // unread bytes resets the connection, and the reset can throw away what the
  // peer has not read yet. So our side is shut first and what the peer still
  // sends is read and dropped until it closes too, for linger at most. Cancels
  // do not cut that short. Lines not sent by then are dropped.
  void Close(std::chrono::milliseconds linger = std::chrono::milliseconds(500));

  // Lines that may wait in the queue, in bytes.
  static constexpr size_t kMaxQueued = 64 * 1024;

private:
  Connection(Socket socket, bool connected);
  enum class Poll { Readable, Writable, Woken, TimedOut, Cancelled, Failed };
  Poll PollOnce(short events, int timeoutMs);
  // Hands over as much of the queue as the socket takes now; true when empty.
  bool FlushLocked();
  bool HasQueued() const;

  const SocketHandle handle_;
  const int cancelFd_;
  int postedFd_ = -1;  // readable while posted lines wait for the owner

  mutable std::mutex mutex_;
  Socket socket_;          // closed under mutex_, so a Cancel never meets a reused number
  bool connected_ = false;  // guarded by mutex_
  bool failed_ = false;     // guarded by mutex_: a send failed, the queue is dropped
  std::string queued_;      // guarded by mutex_: framed bytes not handed over yet
};

}  // namespace quorvil
