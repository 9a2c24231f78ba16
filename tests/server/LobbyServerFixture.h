#pragma once
// A real QuorvilServer on a free port of 127.0.0.1, with its console on a
// pipe, and lobby clients that connect to it.

#include "tests/support/ChildProcess.h"
#include "tests/support/LineClient.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace quorvil::testing {

class LobbyServerFixture : public ::testing::Test {
protected:
  // Starts the server with /P<port> and the extra arguments; waits for its
  // console. A free port can be taken by a test running beside this one
  // before the server binds it; then another port is tried. The port is one
  // no other test connects to by chance (ServerPort), so every client the
  // server logs is the test's own.
  void StartServer(std::vector<std::string> arguments = {}, ChildProcess::Options options = {}) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = ServerPort();
      auto withPort = arguments;
      withPort.push_back("/P" + std::to_string(port));
      server = std::make_unique<ChildProcess>(QUORVIL_SERVER_BINARY, withPort, options);
      if (server->WaitForOutput("Console>")) return;
      if (server->WaitForExit(2s) != 1) break;
      server.reset();
    }
    FAIL() << "the server did not start: " << (server ? server->Output() : "the port was always taken");
  }
  // A connection that has read the greeting.
  std::unique_ptr<LineClient> Connect(int receiveBuffer = 0) {
    auto client = std::make_unique<LineClient>(port, receiveBuffer);
    EXPECT_TRUE(client->Connected());
    EXPECT_EQ(client->ReadLine(), "QuorvilServer v1.0");
    return client;
  }
  // Reads the registration up to "READY"; returns the client's id. Lines
  // about other clients may come ahead of "YOURID ": the slot is listed
  // before its own announcement is sent.
  int32_t ReadRegistration(LineClient& client) {
    int32_t id = 0;
    auto lines = client.ReadUntil("READY");
    EXPECT_TRUE(lines.has_value());
    for (const auto& line : lines.value_or(std::vector<std::string>{})) {
      if (line.rfind("YOURID ", 0) == 0) id = std::stoi(line.substr(7));
    }
    EXPECT_GT(id, 0);
    return id;
  }
  std::unique_ptr<LineClient> ConnectAndRegister(int32_t* id = nullptr) {
    auto client = Connect();
    int32_t assigned = ReadRegistration(*client);
    if (id) *id = assigned;
    return client;
  }
  // A registered client that has asked for extensions; the server's
  // FEATURES line must name every word of the list.
  std::unique_ptr<LineClient> ConnectAware(std::initializer_list<std::string_view> words, int32_t* id = nullptr) {
    auto client = ConnectAndRegister(id);
    client->Send("GET FEATURES");
    // Other clients' comings and goings may come before the answer.
    std::string features;
    for (const auto& line : LinesBeforePong(*client)) {
      if (line.rfind("FEATURES ", 0) == 0) features = line + " ";
    }
    EXPECT_FALSE(features.empty()) << "no FEATURES line";
    for (std::string_view word : words) {
      EXPECT_NE(features.find(" " + std::string(word) + " "), std::string::npos) << features;
    }
    return client;
  }
  // PING answered by PONG shows that every earlier line has been handled;
  // returns the lines that came before the PONG.
  std::vector<std::string> LinesBeforePong(LineClient& client) {
    client.Send("PING");
    return client.ReadUntil("PONG").value_or(std::vector<std::string>{"(no PONG)"});
  }

  // Every server a test leaves running is stopped from its console: it must
  // end cleanly, with no sanitizer report and no leak.
  void TearDown() override {
    if (!server || HasFatalFailure()) return;
    if (!server->WaitForExit(0ms)) server->Write("quit\n");
    EXPECT_EQ(server->WaitForExit(20s), 0);
    EXPECT_EQ(server->Output().find("Sanitizer"), std::string::npos) << server->Output();
  }

  int port = 0;
  std::unique_ptr<ChildProcess> server;
};

}  // namespace quorvil::testing
