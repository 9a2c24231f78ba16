#pragma once
// The cancellable socket layer. Blocking waits on a socket that this layer
// owns (receive, connect, accept, the wait for room to send) can be woken from
// another thread with CancelSocket, the way the lobby's shutdown and reconnect
// paths need. Any thread may call every function here.

#include <chrono>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <string>

namespace quorvil {

// A socket descriptor in a signed 32-bit variable; -1 means no socket.
using SocketHandle = int32_t;
constexpr SocketHandle kNoSocket = -1;

// Move-only owner of one descriptor: closes it exactly once. While a Socket
// owns a descriptor, the descriptor is known to the layer and can be cancelled.
class Socket {
public:
  Socket() = default;
  static Socket CreateTcp();             // IPv4 stream socket; invalid on failure
  static Socket Adopt(SocketHandle fd);  // take ownership of an open descriptor
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  SocketHandle Handle() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  // Gives up ownership without closing; the caller closes the descriptor.
  SocketHandle Release();

private:
  explicit Socket(SocketHandle fd);
  SocketHandle fd_ = kNoSocket;
};

// Wakes every blocking receive, connect or accept on the socket, now and
// later: they fail from here on. Sends still work unless they must wait for
// room, so a last "DISCONNECT" can follow a cancel. False for an unknown socket.
bool CancelSocket(SocketHandle socket);
bool IsCancelled(SocketHandle socket);

enum class WaitResult { Ready, TimedOut, Cancelled, Failed };

// Waits until the socket is readable; timeoutMs 0 only polls, -1 waits without limit.
WaitResult WaitReadable(SocketHandle socket, int timeoutMs);

// One send call, as a blocking send would behave: waits for room (cancellable),
// then hands over as much as the socket takes. Returns the count, or -1.
long SendSome(SocketHandle socket, const char* data, size_t length);

// Serialises whole-line sends on one socket across threads.
struct SocketState;
class SendLock {
public:
  explicit SendLock(SocketHandle socket);
  ~SendLock();
  SendLock(const SendLock&) = delete;
  SendLock& operator=(const SendLock&) = delete;
private:
  std::shared_ptr<SocketState> state_;
};

// What is left of a wait until the deadline, in whole milliseconds as poll
// takes them; 0 once the deadline has passed.
int RemainingMs(std::chrono::steady_clock::time_point deadline);

// Connects within timeoutMs (-1: no limit); a cancel ends the wait. On
// failure errno tells why: the system's reason, ETIMEDOUT for the time
// running out, ECANCELED for a cancel.
bool ConnectSocket(SocketHandle socket, const sockaddr_in& address, int timeoutMs);

// Binds to the IPv4 wildcard address and the port (host order). Returns the
// bind call's result: 0, or -1 with errno set.
int BindAnyAddress(SocketHandle socket, uint16_t port);
bool ListenSocket(SocketHandle socket);  // with the system's maximum queue

// Waits for and accepts one connection; kNoSocket on failure or cancel.
SocketHandle AcceptConnection(SocketHandle listener, sockaddr_in* peer);

// Local address of a socket as the socket layer holds it (network order).
bool LocalAddress(SocketHandle socket, sockaddr_in* address);

// Resolves an IPv4 host name or dotted address; false when it does not resolve.
bool ResolveIpv4(const std::string& host, in_addr* address);
// The same, but a cancel of cancelOn ends the wait at once with false. A
// name server that never answers would otherwise hold the caller for as long
// as the resolver's own time-outs; the lookup then runs on to its end on a
// helper thread of its own, and its late answer is dropped.
bool ResolveIpv4(const std::string& host, in_addr* address, SocketHandle cancelOn);

// The descriptor that becomes readable once the socket has been cancelled,
// for owners that wait on it beside descriptors of their own; -1 for a
// socket this layer does not own. Valid while the Socket stays open.
int CancelDescriptor(SocketHandle socket);

// Ends a blocking connection so that its last lines arrive: closing a
// socket with unread bytes resets the connection, and the reset can throw
// away what the peer has not read yet. So our side is shut first and what
// the peer still sends is read and dropped until it closes too, for linger
// at most; then the socket is closed. The owner's thread (a game's).
void CloseAfterLastLines(Socket& socket, std::chrono::milliseconds linger);

// The host's primary IPv4 address in network order: the first IPv4 address of
// an interface that is up and not loopback, else 127.0.0.1.
uint32_t PrimaryHostAddress();

// Raises the soft limit of open descriptors to the hard limit.
void RaiseDescriptorLimit();

}  // namespace quorvil
