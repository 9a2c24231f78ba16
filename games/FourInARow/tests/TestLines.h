// TestLines.h: line functions with the contract of the client's SendLineZ
// and ReceiveLineZ (QuorvilGameModule.h), for the tests.
#pragma once

#include <cstdint>
#include <string>

namespace fourinarow::test {

// Sends the text (at most 253 characters) and CR LF; 1 when it all went out.
std::int32_t sendLine(std::int32_t socket, const char* text);
// Reads one line byte by byte up to CR or LF, waiting at most timeoutMs for
// each character (-1: no limit); empty lines are skipped. Answers 1; the text
// is empty when nothing arrived in time or the connection ended.
std::int32_t receiveLine(std::int32_t socket, std::int32_t bufferSize, char* buffer, std::int32_t timeoutMs);

// A received line as a string (empty: timeout or end), waiting at most
// timeoutMs for each character.
std::string receive(int socket, int timeoutMs);

}  // namespace fourinarow::test
