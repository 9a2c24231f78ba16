// QuorvilInviteLatency [RUNS] [--module FILE]
//
// How long an invitation between two clients takes on loopback, measured
// over RUNS invitations (20 by default), each accepted with "Yes":
//   (1) from the inviter's INVITE line to the invited client's question box
//       being open;
//   (2) from the "Yes" answer to both game modules started (the later of the
//       two start calls).
// Printed as median, p90, min and max, with the steps around them.
//
// What runs is the client's own direct-connection code, in one process and
// without a display: the invited client's LocalServer with its listener and
// its connections on a network loop, and the inviting client's InvitePressed
// ("~Invite!") with its invitation on a network loop of its own, each side
// with its games' threads and a list of its own. Only the window layer is
// replaced, by a port whose windows are records in a WindowTable whose calls
// run at once on the calling thread; so the figures hold the sockets, the
// loops' posts, the sockets' hand-over to the games' threads (a thread made
// for each game) and the games' loads of their modules, but not the real
// client's hop to its window thread nor Qt drawing the box.
// This measures the real path more closely than two QuorvilClient processes
// driven through their windows could: the moments are taken where they
// happen, not where a script would see them. Two clients in one process do
// share the client's globals (games list, players list, user name); each
// side therefore plays its own copy of the game module's file, so that the
// two sides share no load, as two processes would not. The scan has run
// before the first invitation and holds both copies loaded, as each real
// client's scan holds its modules from its start: a game's load is the one
// that the real client makes (the file checked against the scan's record,
// its code found mapped), not the first load of a file.
//
// The moments:
//   INVITE and ACCEPTED sent: the client's calls of send() are linked through
//     a wrapper (-Wl,--wrap=send) that notes the time when a line starting
//     "INVITE " or "ACCEPTED" is handed to the kernel;
//   question box open: when the table opens the invited side's box;
//   "Yes": just before the box ends with BoxAnswer::Yes;
//   game modules started: the module (bench/StampGame.c) notes the time of
//     each start call (CLOCK_MONOTONIC, which steady_clock reads too) in the
//     file that QUORVIL_STAMP_LOG names, and returns at once.
//
// Every wait is bounded (10 s per step); what was started is stopped and the
// working folder removed at the end. Only 127.0.0.1 is connected to (the
// client's listener itself binds every local address, as in the client).
// Exit code 0 when every run completed.

#include "bench/Percentiles.h"
#include "client/core/process/ClientGlobals.h"
#include "client/core/window/MainDialogPort.h"
#include "client/core/lobby/PlayerList.h"
#include "client/core/process/Settings.h"
#include "client/core/window/WindowCalls.h"
#include "client/core/window/WindowTable.h"
#include "client/core/process/NetworkLoop.h"
#include "client/direct/ConnectionList.h"
#include "client/direct/InviteCommand.h"
#include "client/direct/LocalServer.h"
#include "client/games/GameList.h"
#include "client/games/GameSession.h"
#include "client/games/GameThreads.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::atomic<int64_t> inviteSentNs{0};    // steady_clock's count, 0: not yet
std::atomic<int64_t> acceptedSentNs{0};

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

}  // namespace

// The client's sends, as linked for this program.
extern "C" ssize_t __real_send(int socket, const void* data, size_t length, int flags);
extern "C" ssize_t __wrap_send(int socket, const void* data, size_t length, int flags) {
  const std::string_view bytes(static_cast<const char*>(data), length);
  if (bytes.starts_with("INVITE ")) {
    int64_t none = 0;
    inviteSentNs.compare_exchange_strong(none, NowNs());
  } else if (bytes.starts_with("ACCEPTED")) {
    int64_t none = 0;
    acceptedSentNs.compare_exchange_strong(none, NowNs());
  }
  return __real_send(socket, data, length, flags);
}

namespace quorvil {
namespace {

constexpr auto kStepLimit = 10s;
constexpr int32_t kInvitedPlayerId = 7;
constexpr const char* kInviterName = "Inviter";
constexpr const char* kGameName = "Stamp";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The window thread's calls, run at once by the caller.
class DirectCalls : public WindowCalls {
public:
  bool Call(Work work) override {
    work();
    return true;
  }
  bool Post(Work work) override {
    work();
    return true;
  }
  bool IsWindowThread() const override { return true; }
};

// One client's main dialog: the selections that "~Invite!" reads, the boxes
// and the status dialog as records in the table. Any other box is a failure.
class BenchPort : public MainDialogPort {
public:
  struct Question {
    WindowHandle Box = kNoWindow;
    Clock::time_point Opened;
    std::string Text;
  };

  BenchPort(WindowTable& windows, uint32_t selectedPlayer, int32_t selectedGame)
      : windows_(windows), selectedPlayer_(selectedPlayer), selectedGame_(selectedGame) {}

  void ResetQuestion() {
    std::scoped_lock lock(mutex_);
    question_.reset();
  }
  std::optional<Question> WaitQuestion(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return question_.has_value(); });
    return question_;
  }
  std::vector<std::string> Failures() {
    std::scoped_lock lock(mutex_);
    return failures_;
  }
  std::string LastStatus() {
    std::scoped_lock lock(mutex_);
    return status_;
  }

  std::string QueryItemText(ItemId) override { return {}; }
  void SetItemText(ItemId, std::string_view) override {}
  void SetItemPresParam(ItemId, PresParam, uint32_t) override {}
  void EnableItem(ItemId, bool) override {}
  bool IsItemChecked(ItemId) override { return false; }  // no automatic rejection
  int32_t ListItemCount(ItemId) override { return 0; }
  int32_t InsertListItem(ItemId, int32_t, std::string_view) override { return kNoListItem; }
  void DeleteListItem(ItemId, int32_t) override {}
  void DeleteAllListItems(ItemId) override {}
  void SetListItemHandle(ItemId, int32_t, uint32_t) override {}
  uint32_t ListItemHandle(ItemId, int32_t) override { return 0; }
  int32_t ListSelection(ItemId list) override { return list == kGamesList ? selectedGame_ : kNoListItem; }
  void SelectListItem(ItemId, int32_t) override {}
  int32_t FindListItemByHandle(ItemId, uint32_t) override { return kNoListItem; }
  uint32_t SelectedItemHandle(ItemId list) override { return list == kPlayersList ? selectedPlayer_ : 0; }
  void ApplyListChanges(ItemId, const std::vector<ListChange>&) override {}
  BoxAnswer ShowMessageBox(const MessageBoxRequest& request) override {
    std::scoped_lock lock(mutex_);
    failures_.push_back(request.title + ": " + request.text);
    return BoxAnswer::Ok;
  }
  WindowHandle OpenMessageBox(const MessageBoxRequest& request) override {
    return windows_.Open([this, text = request.text](WindowHandle self) -> WindowTable::Closer {
      {
        std::scoped_lock lock(mutex_);
        question_ = Question{self, Clock::now(), text};
      }
      changed_.notify_all();
      return [this, self] { windows_.Ended(self, static_cast<int>(BoxAnswer::None)); };
    });
  }
  WindowTable* Windows() override { return &windows_; }
  WindowHandle OpenInvitationStatus() override {
    return windows_.Open([this](WindowHandle self) -> WindowTable::Closer {
      return [this, self] { windows_.Ended(self, 0); };
    });
  }
  void SetWindowItemText(WindowHandle, ItemId item, std::string_view text) override {
    if (item != kInvitationStatusField) return;
    std::scoped_lock lock(mutex_);
    status_ = text;
  }
  void PostClose() override {}
  void ReleaseModuleWindows(const void*) override {}

private:
  WindowTable& windows_;
  const uint32_t selectedPlayer_;
  const int32_t selectedGame_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Question> question_;
  std::vector<std::string> failures_;
  std::string status_;
};

// The module's start calls of this run, from its log.
struct Starts {
  std::optional<Clock::time_point> Server, Client;
};

Starts ReadStarts(const std::string& log) {
  Starts starts;
  std::ifstream in(log);
  std::string mode;
  long long seconds = 0;
  long nanoseconds = 0;
  while (in >> mode >> seconds >> nanoseconds) {
    const Clock::time_point at{std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)};
    if (mode == "server") starts.Server = at;
    if (mode == "client") starts.Client = at;
  }
  return starts;
}

struct Figures {
  std::vector<double> inviteToBox, yesToGames;  // the two intervals
  std::vector<double> clickToInvite, yesToAccepted, yesToServer, yesToClient;
};

bool Fail(const char* what, int run) {
  std::fprintf(stderr, "run %d: %s\n", run + 1, what);
  return false;
}

// One client's side of the direct connections: its network loop, its
// connection list and its games' threads.
struct Side {
  NetworkLoop Loop;
  ConnectionList Connections;
  GameThreads Games;
  bool Quiet() const { return Connections.ConnectionCount() == 0 && Games.Running() == 0; }
};

// Waits until both clients hold no connection and no game thread.
bool WaitQuiet(const Side& a, const Side& b, WindowTable& windows) {
  const auto deadline = Clock::now() + kStepLimit;
  while (Clock::now() < deadline) {
    if (a.Quiet() && b.Quiet() && windows.OpenCount() == 0) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

bool RunOnce(int run, Invitations& invitations, const Side& inviting, const Side& invited, BenchPort& inviterPort,
             BenchPort& invitedPort, WindowTable& windows, const std::string& log, Figures& figures) {
  std::ofstream(log, std::ios::trunc).close();
  inviteSentNs = 0;
  acceptedSentNs = 0;
  invitedPort.ResetQuestion();

  const auto click = Clock::now();
  invitations.InvitePressed(&inviterPort);
  const auto question = invitedPort.WaitQuestion(Clock::now() + kStepLimit);
  if (!question) return Fail(("no question box; the inviter's status: " + inviterPort.LastStatus()).c_str(), run);
  const std::string expected = std::string(kInviterName) + " is inviting you for " + kGameName + "!\n\rDo you accept it?";
  if (question->Text != expected) return Fail(("an unexpected question: " + question->Text).c_str(), run);

  const auto yes = Clock::now();
  windows.Ended(question->Box, static_cast<int>(BoxAnswer::Yes));

  Starts starts;
  const auto deadline = Clock::now() + kStepLimit;
  while (!(starts.Server && starts.Client) && Clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    starts = ReadStarts(log);
  }
  if (!starts.Server || !starts.Client) return Fail("the game modules did not both start", run);
  if (!WaitQuiet(inviting, invited, windows)) return Fail("the connections did not end", run);
  const int64_t invite = inviteSentNs, accepted = acceptedSentNs;
  if (invite == 0 || accepted == 0) return Fail("INVITE or ACCEPTED was not seen going out", run);
  const Clock::time_point inviteAt{std::chrono::nanoseconds(invite)}, acceptedAt{std::chrono::nanoseconds(accepted)};
  if (*starts.Server < yes || *starts.Client < yes || question->Opened < inviteAt)
    return Fail("the moments are out of order", run);

  figures.inviteToBox.push_back(Ms(question->Opened - inviteAt));
  figures.yesToGames.push_back(Ms(std::max(*starts.Server, *starts.Client) - yes));
  figures.clickToInvite.push_back(Ms(inviteAt - click));
  figures.yesToAccepted.push_back(Ms(acceptedAt - yes));
  figures.yesToServer.push_back(Ms(*starts.Server - yes));
  figures.yesToClient.push_back(Ms(*starts.Client - yes));
  return true;
}

void Print(const char* name, const std::vector<double>& values) {
  if (values.empty()) {
    std::printf("  %-38s no figures\n", name);
    return;
  }
  const bench::Spread spread = bench::SpreadOf(values);
  const double low = *std::min_element(values.begin(), values.end());
  std::printf("  %-38s median %8.3f ms   p90 %8.3f   min %8.3f   max %8.3f\n", name, spread.P50, spread.P90, low,
              spread.Max);
}

// The working folder: two copies of the module, one for each side.
struct Folder {
  std::filesystem::path Path, Previous;
  bool Make(const std::string& module) {
    char pattern[] = "/tmp/quorvil-invite-latency.XXXXXX";
    if (!::mkdtemp(pattern)) return false;
    Path = pattern;
    std::error_code error;
    for (const char* copy : {"Inviting.so", "Invited.so"})
      if (!std::filesystem::copy_file(module, Path / copy, error)) return false;
    Previous = std::filesystem::current_path(error);
    std::filesystem::current_path(Path, error);
    return !error;
  }
  ~Folder() {
    std::error_code error;
    if (!Previous.empty()) std::filesystem::current_path(Previous, error);
    if (!Path.empty()) std::filesystem::remove_all(Path, error);
  }
};

int Main(int runs, const std::string& module) {
  Folder folder;
  if (!folder.Make(module)) {
    std::fprintf(stderr, "could not prepare a working folder with %s\n", module.c_str());
    return 1;
  }
  const std::string log = (folder.Path / "starts.log").string();
  ::setenv("QUORVIL_STAMP_LOG", log.c_str(), 1);

  InitGlobals();
  UserName.Set(kInviterName);

  // The games list holds both copies; the invited side finds the first of
  // them (FindGameModule), so the inviter selects the second.
  ScanGameModules(nullptr);
  const GameModuleRef first = GameModuleAt(0), second = GameModuleAt(1);
  if (!first || !second || second == first || GameNameOf(*second) != kGameName) {
    std::fprintf(stderr, "%s is not the Stamp game module\n", module.c_str());
    EmptyGameList(nullptr);
    return 1;
  }

  DirectCalls calls;
  WindowTable windows(calls);
  BenchPort inviterPort(windows, kInvitedPlayerId, 1);
  BenchPort invitedPort(windows, 0, kNoListItem);
  Side inviting, invited;
  // No lobby: the address goes to OwnDirectPort.
  LocalServer localServer(invited.Loop.Loop(), invited.Connections, invited.Games, &invitedPort, nullptr);
  Invitations invitations(inviting.Loop.Loop(), inviting.Connections, inviting.Games);
  inviting.Loop.Start();
  invited.Loop.Start();
  invited.Loop.Post([&] { localServer.Start(); });

  Figures figures;
  int completed = 0;
  const auto listening = Clock::now() + kStepLimit;
  while (OwnDirectPort == -1 && Clock::now() < listening) std::this_thread::sleep_for(1ms);
  if (OwnDirectPort == -1) {
    std::fprintf(stderr, "the invited client's listener did not start\n");
  } else {
    // The invited player as the lobby would list it, at its port on 127.0.0.1.
    PlayerEntry player;
    player.Id = kInvitedPlayerId;
    player.Name = "Invited";
    player.ClientType = 1;
    player.DirectIp = static_cast<int32_t>(htonl(INADDR_LOOPBACK));
    player.DirectPort = OwnDirectPort;
    AddPlayer(player);
    for (int run = 0; run < runs; ++run) {
      if (!RunOnce(run, invitations, inviting, invited, inviterPort, invitedPort, windows, log, figures)) break;
      ++completed;
    }
  }
  for (const auto& failure : inviterPort.Failures()) std::fprintf(stderr, "inviting side: %s\n", failure.c_str());
  for (const auto& failure : invitedPort.Failures()) std::fprintf(stderr, "invited side: %s\n", failure.c_str());
  const bool ok = completed == runs && inviterPort.Failures().empty() && invitedPort.Failures().empty();

  ShuttingDown.Set();
  invited.Loop.Post([&] { localServer.Stop(); });
  inviting.Loop.Post([&] { invitations.Stop(); });
  for (Side* side : {&inviting, &invited}) {
    side->Loop.Stop();
    side->Loop.Join();
  }
  EndGameSessions(250ms);
  for (Side* side : {&inviting, &invited}) {
    side->Games.StopAll(250ms);
    side->Connections.CloseAll();
  }
  windows.CloseAll();
  ClearPlayerList();
  EmptyGameList(nullptr);

  std::printf("QuorvilInviteLatency: %d of %d invitations on 127.0.0.1, each side playing its own copy of %s\n",
              completed, runs, std::filesystem::path(module).filename().c_str());
  Print("INVITE sent -> question box open", figures.inviteToBox);
  Print("\"Yes\" -> both game modules started", figures.yesToGames);
  std::printf("  around them:\n");
  Print("\"~Invite!\" -> INVITE sent", figures.clickToInvite);
  Print("\"Yes\" -> ACCEPTED sent", figures.yesToAccepted);
  Print("\"Yes\" -> server mode started (invited)", figures.yesToServer);
  Print("\"Yes\" -> client mode started (inviting)", figures.yesToClient);
  std::printf("%s\n", ok ? "OK" : "FAILED");
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace quorvil

int main(int argc, char** argv) {
  int runs = 20;
  std::string module = QUORVIL_STAMP_MODULE;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--module" && i + 1 < argc) {
      module = argv[++i];
    } else if (!argument.empty() && argument.find_first_not_of("0123456789") == std::string::npos) {
      runs = static_cast<int>(std::clamp(std::strtol(argument.c_str(), nullptr, 10), 1L, 10000L));
    } else {
      std::fprintf(stderr, "usage: %s [RUNS] [--module FILE]\n", argv[0]);
      return 2;
    }
  }
  return quorvil::Main(runs, module);
}
