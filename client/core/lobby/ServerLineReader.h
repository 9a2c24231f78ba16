#pragma once
// Lines from the lobby server's connection, read in blocks rather than a byte
// per call, so that lines already waiting in the socket can be handled (and
// shown) together. While it waits, lines that other threads posted on the
// connection go out. Only the thread that owns the connection uses a reader.

#include "client/core/lobby/Connection.h"
#include "common/LineTransport.h"

#include <deque>
#include <string>

namespace quorvil {

class ServerLineReader {
public:
  enum class Result {
    Line,       // the next line is in the argument
    Closed,     // the peer closed the connection, or it failed
    Cancelled,  // another thread cancelled the socket's blocking calls
    Silent,     // no line arrived within the time
  };

  explicit ServerLineReader(Connection& connection) : connection_(connection) {}

  // The next line (never empty, at most 255 characters), waiting at most
  // timeoutMs for it (-1: no limit). A line cut short by the connection's end
  // still counts as a line.
  Result Next(std::string& line, int timeoutMs);
  // True when a whole line can be had without waiting.
  bool HasLineWaiting();

private:
  enum class Fill { Data, WouldBlock, Closed };
  Fill ReadAvailable();

  Connection& connection_;
  LineAssembler assembler_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

}  // namespace quorvil
