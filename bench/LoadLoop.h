#pragma once
// Many lobby connections to 127.0.0.1 driven by one edge-triggered epoll loop
// on the calling thread: non-blocking connects, line framing of what arrives
// (CR or LF ends a line, empty lines are skipped), sends batched per event.
// One thread only; the load programs keep every connection in one process.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvil::bench {

using Clock = std::chrono::steady_clock;

struct LoadConnection {
  int Index = 0;  // position in the loop's list, fixed for the connection's life
  int Fd = -1;
  bool Connected = false;
  bool Closed = false;  // the server ended the stream, or the connection failed
  bool Reading = true;  // a slow consumer stops reading
  std::string Partial;  // the unfinished line
  std::string Pending;  // bytes not yet taken by the socket
  uint64_t LinesIn = 0;
  uint64_t BytesIn = 0;
};

// What a load program does with the lines and ends of its connections.
class LineSink {
public:
  virtual ~LineSink() = default;
  virtual void OnLine(LoadConnection& connection, std::string_view line) = 0;
  virtual void OnClosed(LoadConnection&) {}
};

enum class CloseMode { Normal, Reset, HalfClose };

class LoadLoop {
public:
  explicit LoadLoop(LineSink& sink);
  ~LoadLoop();
  LoadLoop(const LoadLoop&) = delete;
  LoadLoop& operator=(const LoadLoop&) = delete;

  // Starts a non-blocking connect to 127.0.0.1:port, with the receive buffer
  // set first when one is given. Null when no socket can be made.
  LoadConnection* Connect(uint16_t port, int receiveBuffer = 0);
  // Queues text + CR LF; it goes out after the current event, or at Flush.
  void Send(LoadConnection& connection, std::string_view text);
  void Flush();
  // Normal: close. Reset: close with an RST. HalfClose: shut down sending
  // only; the socket stays open and unread until Close with Normal.
  void Close(LoadConnection& connection, CloseMode mode);
  // A connection that stops reading lets its receive buffer fill.
  void SetReading(LoadConnection& connection, bool reading);

  // Handles events until done() holds (checked after every batch) or the
  // deadline passes. True when done() held.
  bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline);
  // Handles events until nothing has arrived for the quiet time, or the deadline.
  void RunUntilQuiet(std::chrono::milliseconds quiet, Clock::time_point deadline);

  std::vector<std::unique_ptr<LoadConnection>>& Connections() { return connections_; }
  size_t OpenCount() const { return openCount_; }

  uint64_t LinesIn = 0, BytesIn = 0, LinesOut = 0, BytesOut = 0;

private:
  void HandleEvents(int timeoutMs);
  void ReadFrom(LoadConnection& connection);
  void WriteTo(LoadConnection& connection);
  void MarkClosed(LoadConnection& connection);

  LineSink& sink_;
  int epoll_ = -1;
  std::vector<std::unique_ptr<LoadConnection>> connections_;
  std::vector<LoadConnection*> dirty_;  // connections with lines to send
  size_t openCount_ = 0;
  Clock::time_point lastArrival_ = Clock::now();
  std::vector<char> buffer_;
};

}  // namespace quorvil::bench
