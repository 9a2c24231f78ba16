// TestLines.h: the other side's end of a game in the tests, spoken through
// the client's own line functions (common/LineTransport), the same that the
// client hands to the module.
#pragma once

#include <cstdint>
#include <string>

#include "common/LineTransport.h"

namespace fourinarow::test {

// Sends one line; 1 when it went out.
inline std::int32_t sendLine(int socket, const std::string& text) { return SendLineZ(socket, text.c_str()); }

// A received line as a string (empty: time-out or end), waiting at most
// timeoutMs for each character.
inline std::string receive(int socket, int timeoutMs) { return quorvil::ReceiveLineTimeout(socket, timeoutMs); }

// Sends bytes as they are, without a line end; true when all went out.
bool sendRaw(int socket, const std::string& bytes);

// The two ends of a TCP connection on 127.0.0.1, as a game's direct
// connection is (on a socketpair the other side's close shuts this side
// too, as only the client's end does on TCP); false when none was made.
bool tcpPair(int (&fds)[2]);

}  // namespace fourinarow::test
