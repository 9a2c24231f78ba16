// The client's main routine with a window system of the test's own, whose
// loop runs on the test's thread as the window thread's, and the real
// network loop: the order of the start-up and the end, which thread runs
// each step, and an end that serves the window calls of what it waits for.

#include "client/core/process/ClientGlobals.h"
#include "client/core/lobby/LineConnection.h"
#include "client/core/process/ClientMain.h"
#include "client/core/process/PmAttachment.h"
#include "client/core/process/Settings.h"
#include "client/games/GameThreads.h"

#include "tests/support/SocketPair.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace quorvil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Work = WindowSystem::Work;

// The window thread of a test: the thread that runs RunClient runs its loop,
// which runs what is posted, its timers and other threads' calls that wait
// for their work to be done, as the Qt layer's does. Its user ends the main
// dialog as soon as it shows, or when EndMainDialog says so.
class TestWindow : public WindowSystem {
public:
  explicit TestWindow(bool closesAtOnce = true) : closesAtOnce_(closesAtOnce) {}

  void SwitchToPmProcess() override {}
  void StartPmThread(const DialogCommands&) override {
    PmThreadReady.Set();
    if (closesAtOnce_) EndMainDialog();
  }
  void RunLoop() override {
    ++loopsRun;
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (!queue_.empty()) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        item.work();
        lock.lock();
        if (item.done) *item.done = true;
        changed_.notify_all();
      } else if (!timers_.empty() && timers_.begin()->first <= Clock::now()) {
        Work work = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        lock.unlock();
        work();
        lock.lock();
      } else if (timers_.empty()) {
        changed_.wait(lock);
      } else {
        changed_.wait_until(lock, timers_.begin()->first);
      }
    }
    closed_ = true;  // what comes later is dropped, and callers return
    queue_.clear();
    changed_.notify_all();
  }
  void PostQuit() override {
    std::scoped_lock lock(mutex_);
    ++quitsPosted;
    quit_ = true;
  }
  void WhenPmThreadEnded(Work then) override {
    std::scoped_lock lock(mutex_);
    if (dialogEnded_) {
      Push({std::move(then)});
    } else {
      whenEnded_ = std::move(then);
    }
  }
  void Post(Work work) override {
    std::scoped_lock lock(mutex_);
    Push({std::move(work)});
  }
  void PostAfter(std::chrono::milliseconds delay, Work work) override {
    std::scoped_lock lock(mutex_);
    timers_.emplace(Clock::now() + delay, std::move(work));
    changed_.notify_all();
  }

  // Any thread but the window thread: runs the work in the loop and waits
  // until it has run; false when the loop ended first.
  bool Call(Work work) {
    bool done = false;
    std::unique_lock lock(mutex_);
    if (!Push({std::move(work), &done})) return false;
    changed_.wait(lock, [&] { return done || closed_; });
    return done;
  }
  // Any thread: the user closes the main window.
  void EndMainDialog() {
    std::scoped_lock lock(mutex_);
    dialogEnded_ = true;
    PmThreadId = kNoThread;
    ShuttingDown.Set();
    if (whenEnded_) Push({std::exchange(whenEnded_, nullptr)});
  }

  int quitsPosted = 0;  // window thread
  int loopsRun = 0;     // window thread

private:
  using Clock = std::chrono::steady_clock;
  struct Item {
    Work work;
    bool* done = nullptr;
  };
  bool Push(Item item) {  // under mutex_
    if (closed_) return false;
    queue_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }

  const bool closesAtOnce_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  std::multimap<Clock::time_point, Work> timers_;
  Work whenEnded_;
  bool dialogEnded_ = false;
  bool quit_ = false;
  bool closed_ = false;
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
  TestWindow window;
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
  EXPECT_EQ(window.loopsRun, 1);
  EXPECT_EQ(window.quitsPosted, 1) << "the window loop ends after the last step";
  EXPECT_EQ(AttachedThreadCount(), 0);
  std::ifstream in(kSettingsFileName, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Saved Name\r\nlocalhost:630\r\n");
}

TEST_F(ClientMainTest, SocketFailureEndsWithMinusOneBeforeAnyThread) {
  TestWindow window;
  bool started = false;
  ClientServices services;
  services.window = &window;
  services.initializeSockets = [] { return false; };
  NetworkLoop network;
  services.network = &network;
  services.serverLink.start = [&] { started = true; };
  EXPECT_EQ(RunClient(services), -1);
  EXPECT_FALSE(started);
  EXPECT_EQ(window.loopsRun, 0) << "no window loop without sockets";
  network.Post([&] { started = true; });
  network.Stop();
  network.Join();
  EXPECT_FALSE(started) << "the loop's thread never ran";
  EXPECT_FALSE(PmThreadReady.IsSet());
  EXPECT_FALSE(fs::exists(kSettingsFileName));
}

// What happened, in order, and on which thread. Any thread.
class Record {
public:
  void Add(const std::string& what) {
    std::scoped_lock lock(mutex_);
    events_.push_back(what);
    threads_[what] = std::this_thread::get_id();
    maxThreads_ = std::max(maxThreads_, ThreadsOfProcess());
  }
  std::vector<std::string> Events() const {
    std::scoped_lock lock(mutex_);
    return events_;
  }
  std::thread::id ThreadOf(const std::string& what) const {
    std::scoped_lock lock(mutex_);
    auto found = threads_.find(what);
    return found == threads_.end() ? std::thread::id{} : found->second;
  }
  std::set<std::thread::id> Threads() const {
    std::scoped_lock lock(mutex_);
    std::set<std::thread::id> threads;
    for (const auto& [what, thread] : threads_) threads.insert(thread);
    return threads;
  }
  int MaxThreads() const {
    std::scoped_lock lock(mutex_);
    return maxThreads_;
  }
  static int ThreadsOfProcess() {
    int count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::map<std::string, std::thread::id> threads_;
  int maxThreads_ = 0;
};

// A game that runs until the client's end asks it to, then returns from its
// module and, as a module's unload does, makes a call that waits for the
// window thread.
struct GameAtTheEnd {
  std::mutex mutex;
  std::condition_variable asked;
  std::function<void()> returned;  // the sessions' end, once asked

  void Run(TestWindow& window, Record& record) {
    record.Add("game runs");
    window.EndMainDialog();  // the user closes the main window while it runs
    std::unique_lock lock(mutex);
    asked.wait(lock, [this] { return returned != nullptr; });
    auto tell = std::exchange(returned, nullptr);
    lock.unlock();
    record.Add("game returned");
    tell();
    const bool served = window.Call([&record] { record.Add("game's window call"); });
    record.Add(served ? "game's thread ends" : "game's call not served");
  }
  void AskToEnd(std::function<void()> ended) {
    std::scoped_lock lock(mutex);
    returned = std::move(ended);
    asked.notify_all();
  }
};

TEST_F(ClientMainTest, TheLifeRunsOnTheWindowThreadTheLoopAndTheGamesAloneAndItsEndServesTheirWindowCalls) {
  // ThreadSanitizer's runtime starts a thread of its own with the first
  // thread that the process makes: made here, it counts as one before.
  std::thread([] {}).join();
  const int threadsBefore = Record::ThreadsOfProcess();
  TestWindow window(/*closesAtOnce=*/false);
  NetworkLoop network;
  GameThreads games;
  GameAtTheEnd game;
  Record record;
  ClientServices services;
  services.window = &window;
  services.network = &network;
  auto onLoop = [&](std::string what) { network.Post([&record, what] { record.Add(what); }); };
  services.serverLink = {[&] { onLoop("link starts"); },
                         [&](std::function<void()> ended) {
                           network.Post([&record, ended] {
                             record.Add("link ends");
                             ended();
                           });
                         }};
  services.localServer = {[&] { onLoop("listener starts"); },
                          [&](std::function<void()> ended) {
                            network.Post([&record, ended] {
                              record.Add("listener ends");
                              ended();
                            });
                          }};
  services.setUpMemoryReport = [&] { record.Add("memory report"); };
  services.scanGameModules = [&] {
    record.Add("scan");
    ASSERT_TRUE(games.Start([&] { game.Run(window, record); }));
  };
  services.emptyGameList = [&] { record.Add("empty"); };
  services.gameSessions = {[&](std::function<void()> ended) {
                             record.Add("games asked to end");
                             game.AskToEnd(std::move(ended));
                           },
                           [&] { record.Add("sessions left"); }};
  services.gameThreads = {[&](std::function<void()> ended) {
                            record.Add("threads asked to end");
                            games.EndAll(std::move(ended));
                          },
                          [&] { record.Add(games.StopAll(0ms) == 0 ? "threads joined" : "threads left"); }};
  // Far beyond what an end that serves the game's call needs: one that waits
  // it out would show in the order below.
  services.gameEndGrace = 60s;
  services.closeDirectConnections = [&] { record.Add("connections"); };
  services.clearPlayerList = [&] { record.Add("players"); };
  ::testing::internal::CaptureStdout();

  const int code = RunClient(services);
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);

  EXPECT_EQ(record.Events(), (std::vector<std::string>{
                                 "memory report", "link starts", "listener starts", "scan", "game runs", "empty",
                                 "link ends", "listener ends", "games asked to end", "game returned", "sessions left",
                                 "threads asked to end", "game's window call", "game's thread ends", "threads joined",
                                 "connections", "players"}))
      << output;
  EXPECT_EQ(output,
            "Starting PM Thread... Done\nStarting ServerCommThread... \nStarting LocalServerThread... \n"
            "ServerComm_Ready\nLocalServer_Ready\nPopulating game list\nWaiting for shutdown\n"
            "Emptying game list\nShutting down ServerCommThread...\nShutting down LocalServer...\n"
            "Shutting down PMThread...\n");

  const std::thread::id windowThread = std::this_thread::get_id();
  const std::thread::id loopThread = record.ThreadOf("link starts");
  const std::thread::id gameThread = record.ThreadOf("game runs");
  for (const char* step : {"memory report", "scan", "empty", "games asked to end", "sessions left",
                           "threads asked to end", "game's window call", "threads joined", "connections", "players"})
    EXPECT_EQ(record.ThreadOf(step), windowThread) << step;
  for (const char* step : {"listener starts", "link ends", "listener ends"})
    EXPECT_EQ(record.ThreadOf(step), loopThread) << step;
  EXPECT_NE(loopThread, windowThread);
  EXPECT_NE(gameThread, windowThread);
  EXPECT_NE(gameThread, loopThread);
  EXPECT_EQ(record.Threads(), (std::set<std::thread::id>{windowThread, loopThread, gameThread}));
  EXPECT_LE(record.MaxThreads(), threadsBefore + 2) << "the loop and the game alone beside this one";
  EXPECT_EQ(window.quitsPosted, 1);
  EXPECT_EQ(GameThreads::LeftToTheProcess(), 0u);
}

}  // namespace
}  // namespace quorvil
