#include "client/core/process/ClientGlobals.h"
#include "client/core/lobby/LineConnection.h"
#include "client/core/process/ClientMain.h"
#include "client/core/process/PmAttachment.h"
#include "client/core/process/Settings.h"

#include "tests/support/SocketPair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace quorvil {
namespace {

namespace fs = std::filesystem;

// A window that shows at once and whose user closes it at once.
class ClosingWindow : public WindowSystem {
public:
  void SwitchToPmProcess() override {}
  void StartPmThread(const DialogCommands&) override {
    PmThreadReady.Set();
    PmThreadId = kNoThread;  // its loop has ended by the time anyone waits
    ShuttingDown.Set();
  }
  void PostQuit() override { ++quitsPosted; }
  void WaitPmThreadEnded() override {}
  int quitsPosted = 0;
};

// Runs in a folder of its own, where the client writes Settings.cli.
class ClientMainTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quorvil-main-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    previous_ = fs::current_path();
    fs::current_path(folder_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(folder_);
  }
  fs::path folder_, previous_;
};

// A part of the network loop whose connection's peer never answers and
// which never says that it has ended: the loop's stop alone ends it.
struct PartThatNeverEnds {
  explicit PartThatNeverEnds(NetworkLoop& loop) : network(loop) {}
  ClientServices::LoopPart Make() {
    return {[this] {
              network.Post([this] {
                connection = LineConnection::Adopt(network.Loop(), std::move(pair.Ours),
                                                   LineConnection::Reading::InBlocks);
                connection->Start([](std::string) {}, [this](LineConnection::End) {
                  released = network.IsInLoopThread();
                  connection.reset();
                });
              });
            },
            [this](std::function<void()>) { asked = true; }};
  }
  NetworkLoop& network;
  testing::SocketPair pair = testing::MakeSocketPair();
  std::shared_ptr<LineConnection> connection;  // the loop's
  bool asked = false;
  bool released = false;
};

TEST_F(ClientMainTest, StopsWorkersBlockedOnTheirSocketsEndsTheListenerAndSavesSettings) {
  ClosingWindow window;
  NetworkLoop network;
  PartThatNeverEnds serverLink(network);
  ClientServices services;
  services.window = &window;
  services.network = &network;
  services.serverLink = serverLink.Make();
  std::vector<std::string> steps;
  // The listener lives on the network loop: the main routine starts it and
  // ends it before the direct connections.
  services.localServer = {[&] {
                            steps.push_back("listen");
                            LocalServerReady.Set();
                          },
                          [&](std::function<void()> ended) {
                            steps.push_back("unlisten");
                            LocalServerReady.Clear();
                            ended();
                          }};
  services.scanGameModules = [&] { steps.push_back("scan"); };
  services.emptyGameList = [&] { steps.push_back("empty"); };
  services.closeDirectConnections = [&] { steps.push_back("connections"); };
  services.clearPlayerList = [&] { steps.push_back("players"); };
  ChosenUserName.Set("Saved Name");  // the name the user chose is the one kept
  ServerAddress.Set(kDefaultServerAddress);

  EXPECT_EQ(RunClient(services), 0);

  EXPECT_TRUE(serverLink.asked);
  EXPECT_TRUE(serverLink.released) << "ended on the loop, by its stop";
  EXPECT_TRUE(network.Stopped());
  EXPECT_EQ(steps, (std::vector<std::string>{"listen", "scan", "empty", "unlisten", "connections", "players"}));
  EXPECT_EQ(window.quitsPosted, 0) << "the window thread had ended already";
  EXPECT_EQ(AttachedThreadCount(), 0);
  std::ifstream in(kSettingsFileName, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Saved Name\r\nlocalhost:630\r\n");
}

TEST_F(ClientMainTest, SocketFailureEndsWithMinusOneBeforeAnyThread) {
  ClosingWindow window;
  bool started = false;
  ClientServices services;
  services.window = &window;
  services.initializeSockets = [] { return false; };
  NetworkLoop network;
  services.network = &network;
  services.serverLink.start = [&] { started = true; };
  EXPECT_EQ(RunClient(services), -1);
  EXPECT_FALSE(started);
  network.Post([&] { started = true; });
  network.Stop();
  network.Join();
  EXPECT_FALSE(started) << "the loop's thread never ran";
  EXPECT_FALSE(PmThreadReady.IsSet());
  EXPECT_FALSE(fs::exists(kSettingsFileName));
}

}  // namespace
}  // namespace quorvil
