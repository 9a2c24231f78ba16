#pragma once
// The socket layer: an owner that closes a descriptor once, and the
// blocking calls of the threads that own a socket whole (a game's, the
// lobby's reachability checks). Each wait has a limit of its own or ends with
// the peer; nothing wakes it from outside but shutting the socket down, which
// its owner allows (the descriptor stays open until the owner closes it). The
// network loops use non-blocking sockets and wait in their epoll instead.
// Any thread may call every function here.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <string>

namespace quorvil {

// A socket descriptor in a signed 32-bit variable; -1 means no socket.
using SocketHandle = int32_t;
constexpr SocketHandle kNoSocket = -1;

// Move-only owner of one descriptor: closes it exactly once.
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

enum class WaitResult { Ready, TimedOut, Failed };

// Waits until the socket is readable; timeoutMs 0 only polls, -1 waits without limit.
WaitResult WaitReadable(SocketHandle socket, int timeoutMs);

// One send call, as a blocking send would behave: waits for room, then hands
// over as much as the socket takes. Returns the count, or -1.
long SendSome(SocketHandle socket, const char* data, size_t length);

// Serialises whole-line sends on one socket across threads (a game module's
// own threads may share its socket). Locks are shared by descriptor number:
// a socket that took a closed one's number at worst waits for a line of it.
class SendLock {
public:
  explicit SendLock(SocketHandle socket);
  ~SendLock();
  SendLock(const SendLock&) = delete;
  SendLock& operator=(const SendLock&) = delete;
private:
  std::mutex* mutex_;
};

// What is left of a wait until the deadline, in whole milliseconds as poll
// takes them; 0 once the deadline has passed.
int RemainingMs(std::chrono::steady_clock::time_point deadline);

// Connects within timeoutMs (-1: as long as the system tries). On failure
// errno tells why: the system's reason, or ETIMEDOUT for the time running out.
bool ConnectSocket(SocketHandle socket, const sockaddr_in& address, int timeoutMs);

// Binds to the IPv4 wildcard address and the port (host order). Returns the
// bind call's result: 0, or -1 with errno set.
int BindAnyAddress(SocketHandle socket, uint16_t port);
bool ListenSocket(SocketHandle socket);  // with the system's maximum queue

// Waits for and accepts one connection; kNoSocket once the listener fails
// (or is shut down).
SocketHandle AcceptConnection(SocketHandle listener, sockaddr_in* peer);

// Local address of a socket as the socket layer holds it (network order).
bool LocalAddress(SocketHandle socket, sockaddr_in* address);

// Resolves an IPv4 host name or dotted address; false when it does not resolve.
bool ResolveIpv4(const std::string& host, in_addr* address);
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
