// QuorvilClientLobby [--players N] [--rounds R] [--per-item] [SERVER_BINARY]
//
// A real QuorvilServer filled with N scripted players (512 by default), and
// the client's own server link with its real main dialog (offscreen) joining
// that lobby. Measured per round:
//   join:   from the link's connect to the moment its players list holds all N;
//   rename: from the moment all N players ask for new names to the moment the
//           list shows every new name.
// The floor for each is the same done by a bare line connection that only
// reads the lines (from its connect until it has all N CLIENTINFO lines; from
// the renames until it has heard every new name). --per-item makes the window
// work one cross-thread call per list message instead of one call per batch.

#include "bench/LobbyView.h"
#include "bench/ServerProcess.h"
#include "client/core/process/ClientGlobals.h"
#include "client/core/window/DialogControls.h"
#include "client/core/lobby/PlayerList.h"
#include "client/core/lobby/ServerLink.h"
#include "client/core/process/Settings.h"
#include "client/core/process/ClientMain.h"
#include "client/core/process/NetworkLoop.h"
#include "common/Event.h"
#include "client/ui/MainDialog.h"
#include "client/ui/QtMainDialogPort.h"
#include "client/ui/WindowThread.h"
#include "common/Socket.h"

#include <QApplication>
#include <QListWidget>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvil {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Returns a connected, blocking socket that the caller must close, or -1. A socket that was
// created but could not connect is closed here, so a failure leaks nothing.
int ConnectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Loops because send may take only part of the text: if 10 of 25 bytes go out, the next call
// starts at offset 10 with 15 left. An interrupted call is retried, and MSG_NOSIGNAL turns a
// connection closed by the peer into a false result instead of a SIGPIPE that would end the
// process.
bool SendAll(int fd, const std::string& text) {
  size_t offset = 0;
  while (offset < text.size()) {
    ssize_t sent = ::send(fd, text.data() + offset, text.size() - offset, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    offset += static_cast<size_t>(sent);
  }
  return true;
}

// The scripted players: connected, registered, and read without pause by a
// thread of their own so that no outbox of the server ever fills.
class Players {
public:
  // On failure the sockets opened so far stay in fds_ for the destructor to close. The reader
  // starts only after the last push_back, because Drain reads fds_ without a lock.
  bool Connect(uint16_t port, int count) {
    for (int k = 0; k < count; ++k) {
      int fd = ConnectLoopback(port);
      if (fd < 0) return false;
      fds_.push_back(fd);
      SendAll(fd, "SET NAME \"p" + std::to_string(k) + "\"\r\nSET TYPE 1\r\n");
    }
    reader_ = std::thread([this] { Drain(); });
    return true;
  }
  // Runs on the caller's thread while the reader receives on the same sockets. Player k becomes
  // the prefix plus k, so "f0_" makes player 17 "f0_17".
  void RenameAll(const std::string& prefix) {
    for (size_t k = 0; k < fds_.size(); ++k) SendAll(fds_[k], "SET NAME \"" + prefix + std::to_string(k) + "\"\r\n");
  }
  // The reader must have ended before any descriptor is closed, or it could poll a closed number
  // or one already reused. It is not joinable when Connect failed before starting it.
  ~Players() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    for (int fd : fds_) {
      SendAll(fd, "DISCONNECT\r\n");
      ::close(fd);
    }
  }

private:
  void Drain() {
    std::vector<pollfd> polled;
    for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
    char block[65536];
    while (!stop_) {
      // The 50 ms limit bounds how long the destructor waits for the thread to see stop_ when no
      // data arrives.
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (auto& p : polled) {
        if (p.revents & POLLIN) {
          [[maybe_unused]] auto n = ::recv(p.fd, block, sizeof block, MSG_DONTWAIT);
          // PING needs no answer here: the players talk often enough.
        }
      }
    }
  }
  std::vector<int> fds_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
};

// A bare line connection that registers as a client would and reads lines.
class Probe {
public:
  explicit Probe(uint16_t port) : fd_(ConnectLoopback(port)) {}
  ~Probe() {
    if (fd_ >= 0) {
      SendAll(fd_, "DISCONNECT\r\n");
      ::close(fd_);
    }
  }
  bool Ok() const { return fd_ >= 0; }
  void Send(const std::string& lines) { SendAll(fd_, lines); }
  // Reads until `want` type-1 players other than itself carry a name with the prefix.
  bool WaitForNames(const std::string& prefix, int want, Clock::time_point deadline) {
    // Counts distinct ids, not lines, so a player reported twice counts once. If matching_ already
    // holds enough ids this returns true without reading anything, hence ForgetNames between two
    // waits.
    while (static_cast<int>(matching_.size()) < want) {
      while (true) {
        // Either character ends a line, so CR LF yields the line and then an empty one. An
        // unfinished line stays in buffer_ for the next read, or for the next call.
        size_t end = buffer_.find_first_of("\r\n");
        if (end == std::string::npos) break;
        std::string_view line(buffer_.data(), end);
        bench::ClientInfoView info;
        // The digit after the prefix keeps other names out: with prefix "p", "p12" matches but the
        // probe's own "probe" does not.
        if (bench::ReadClientInfo(line, info) && info.Type == 1 && info.Name.substr(0, prefix.size()) == prefix &&
            info.Name.size() > prefix.size() && info.Name[prefix.size()] >= '0' && info.Name[prefix.size()] <= '9') {
          matching_.push_back(info.Id);
        }
        // The line is a view into buffer_, so everything needed from it must be taken before this
        // erase.
        buffer_.erase(0, end + 1);
      }
      std::sort(matching_.begin(), matching_.end());
      matching_.erase(std::unique(matching_.begin(), matching_.end()), matching_.end());
      if (static_cast<int>(matching_.size()) >= want) break;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the deadline check above then
      // decides whether to give up.
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char block[65536];
      ssize_t n = ::recv(fd_, block, sizeof block, 0);
      if (n <= 0) return false;
      buffer_.append(block, static_cast<size_t>(n));
    }
    return true;
  }
  // Leaves buffer_ alone, since it may hold the start of a line whose rest has yet to arrive.
  void ForgetNames() { matching_.clear(); }

private:
  int fd_;
  std::string buffer_;
  std::vector<int32_t> matching_;
};

// The real dialog's port, watched: when the status line says connected, and
// when the players list first holds `want` items whose texts carry the prefix.
class WatchedPort : public QtMainDialogPort {
public:
  WatchedPort(WindowThread& windowThread, WindowTable& windows, MainDialog& dialog, bool perItem)
      : QtMainDialogPort(windowThread, windows), windowThread_(windowThread), dialog_(dialog), perItem_(perItem) {}

  // Arms a new measurement and must come before the action being timed, because the list is
  // examined only when a batch is applied. It also clears the connected time and the batch count,
  // so read those first.
  void Expect(const std::string& prefix, int want) {
    std::scoped_lock lock(mutex_);
    prefix_ = QString::fromStdString(prefix);
    want_ = want;
    reached_.reset();
    connected_.reset();
    batches_ = 0;
  }
  // Gives the time at which the list was found complete, not the time at which this thread woke,
  // so wake-up delay stays out of the figures. Empty if the deadline passes first.
  std::optional<Clock::time_point> WaitReached(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return reached_.has_value(); });
    return reached_;
  }
  std::optional<Clock::time_point> Connected() {
    std::scoped_lock lock(mutex_);
    return connected_;
  }
  int Batches() {
    std::scoped_lock lock(mutex_);
    return batches_;
  }

  // The base class handles the text first, so the recorded time includes that work, and the mutex
  // is not held during it.
  void SetItemText(ItemId item, std::string_view text) override {
    QtMainDialogPort::SetItemText(item, text);
    if (item == kStatusLine && text == "Connected to server.") {
      std::scoped_lock lock(mutex_);
      connected_ = Clock::now();
    }
  }
  // Both modes end in the same Check, so its cost falls on both and the comparison between them
  // stays fair.
  void ApplyListChanges(ItemId list, const std::vector<ListChange>& changes) override {
    if (perItem_) {
      for (const auto& change : changes) {
        switch (change.kind) {
          case ListChange::Kind::DeleteAll:
            DeleteAllListItems(list);
            break;
          case ListChange::Kind::DeleteByHandle:
            // The index is looked up for each deletion because earlier changes in the batch shift
            // the positions. A handle that is not in the list is skipped.
            if (int32_t index = FindListItemByHandle(list, change.handle); index >= 0) DeleteListItem(list, index);
            break;
          case ListChange::Kind::InsertSorted:
            // The sorted insert decides the position, and the index it returns is where the handle
            // is attached. Later deletions find the item by that handle, whatever its text.
            SetListItemHandle(list, InsertListItem(list, kListSortAscending, change.text), change.handle);
            break;
        }
      }
    } else {
      QtMainDialogPort::ApplyListChanges(list, changes);
    }
    Check(list);
  }

private:
  // Decides whether the batch just applied completed the list. Batches are counted even after the
  // target was reached, so Batches() can include ones that came later than the recorded time.
  void Check(ItemId list) {
    QString prefix;
    int want = 0;
    {
      std::scoped_lock lock(mutex_);
      ++batches_;
      if (reached_) return;
      prefix = prefix_;
      want = want_;
    }
    int matching = 0;
    // The mutex is released before this call, so nobody waits for it while the items are walked.
    // The result is read right afterwards, which relies on Call returning only once the lambda has
    // run.
    windowThread_.Call([&] {
      auto* box = qobject_cast<QListWidget*>(dialog_.Item(list));
      // The count must be exact: with 512 wanted, a list of 511 or 513 leaves matching at 0. That
      // cannot equal want, which main keeps at 1 or more.
      if (!box || box->count() != want) return;
      for (int i = 0; i < box->count(); ++i) matching += box->item(i)->text().startsWith(prefix);
    });
    if (matching == want) {
      std::scoped_lock lock(mutex_);
      reached_ = Clock::now();
      changed_.notify_all();
    }
  }

  WindowThread& windowThread_;
  MainDialog& dialog_;
  const bool perItem_;
  // Guards the expectation and the results below, which the measuring thread sets and reads while
  // the link's calls into the port update them.
  std::mutex mutex_;
  std::condition_variable changed_;
  QString prefix_;
  int want_ = 0;
  int batches_ = 0;
  std::optional<Clock::time_point> reached_, connected_;
};

// One client session, from construction to destruction. network_ is declared before link_ because
// link_ is built on its loop, and so it also outlives link_.
class Link {
public:
  // The user name and the server address are process-wide settings, filled in before the link
  // starts.
  Link(uint16_t port, MainDialogPort& dialog) : link_(network_.Loop(), &dialog) {
    InitGlobals();
    UserName.Set("bench");
    ServerAddress.Set("127.0.0.1:" + std::to_string(port));
    network_.Start();
    link_.Start();
  }
  ~Link() {
    ShuttingDown.Set();
    // Shared with the callback because the wait below is bounded: if it gives up, a late callback
    // still finds a live event.
    auto ended = std::make_shared<Event>();
    link_.Shutdown([ended] { ended->Set(); });
    ended->WaitFor(kLoopPartEndLimit);
    network_.Stop();
    network_.Join();
    // The player list is global and outlives this object. It is cleared only after the network
    // thread has been joined, so the next round starts with an empty one.
    ClearPlayerList();
  }

private:
  NetworkLoop network_;
  ServerLink link_;
};

// Times are in milliseconds, one entry per completed measurement. A round that fails partway
// leaves the vectors with different lengths.
struct Figures {
  std::vector<double> joinFloor, join, renameFloor, rename;
  std::vector<int> joinBatches, renameBatches;
};

// Takes a copy so that sorting leaves the caller's round order intact. For an even count the
// median is the upper middle value: of 1, 2, 3, 4 it prints 3.
void Print(const char* name, std::vector<double> values) {
  if (values.empty()) {
    std::printf("  %-14s no figures\n", name);
    return;
  }
  std::sort(values.begin(), values.end());
  std::printf("  %-14s median %8.1f ms   min %8.1f   max %8.1f   (%zu rounds)\n", name, values[values.size() / 2],
              values.front(), values.back(), values.size());
}

// Blocks for long stretches, so it runs on a thread other than the one serving the dialog. It
// stops at the first failure and leaves the figures gathered so far in place.
bool Run(const std::string& binary, int players, int rounds, WatchedPort& port, Figures& figures) {
  RaiseDescriptorLimit();
  bench::ServerProcess server;
  if (!server.Start(binary)) {
    std::fprintf(stderr, "server did not start\n");
    return false;
  }
  // Declared after server so that it is destroyed first, on every return path.
  Players lobby;
  if (!lobby.Connect(server.Port(), players)) {
    std::fprintf(stderr, "could not connect the players\n");
    return false;
  }
  {
    // A finished send only means that the kernel took the bytes. This probe waits until the server
    // itself reports all the players, so registration does not leak into the first round's
    // figures.
    Probe ready(server.Port());
    ready.Send("GET CLIENTINFO ALL\r\n");
    if (!ready.WaitForNames("p", players, Clock::now() + 60s)) {
      std::fprintf(stderr, "the players did not register\n");
      return false;
    }
  }
  // The prefix the players bear at the moment, which the next join has to wait for. It runs p,
  // f0_, c0_, f1_, c1_ and so on.
  std::string names = "p";
  for (int round = 0; round < rounds; ++round) {
    // The floors: a bare connection in the client's place.
    {
      std::this_thread::sleep_for(200ms);  // the previous connection's slot is free again
      const auto start = Clock::now();
      Probe probe(server.Port());
      // The join floor starts once the connection stands, as the client's join figure starts at
      // its "Connected" status line.
      const auto connected = Clock::now();
      probe.Send("SET NAME \"probe\"\r\nSET TYPE 1\r\nSET DIRECTADDR -1 -1\r\nGET CLIENTINFO ALL\r\n");
      if (!probe.WaitForNames(names, players, Clock::now() + 60s)) return false;
      figures.joinFloor.push_back(Ms(Clock::now() - connected));
      (void)start;
      // The underscore ends the round number, so "f1_" cannot match a name from round 10 such as
      // "f10_3".
      const std::string renamed = "f" + std::to_string(round) + "_";
      probe.ForgetNames();
      // Read before the first rename is sent, so the time to send all of them is included, here
      // and in the client's measurement alike.
      const auto renaming = Clock::now();
      lobby.RenameAll(renamed);
      if (!probe.WaitForNames(renamed, players, Clock::now() + 60s)) return false;
      figures.renameFloor.push_back(Ms(Clock::now() - renaming));
      names = renamed;
    }
    // The client's link with the real dialog.
    {
      std::this_thread::sleep_for(200ms);
      // Has to precede the Link, whose constructor already starts connecting.
      port.Expect(names, players);
      Link link(server.Port(), port);
      auto reached = port.WaitReached(Clock::now() + 120s);
      auto connected = port.Connected();
      if (!reached || !connected) {
        std::fprintf(stderr, "the client's list did not fill\n");
        return false;
      }
      figures.join.push_back(Ms(*reached - *connected));
      // Taken before the next Expect, which sets the count back to zero.
      figures.joinBatches.push_back(port.Batches());
      const std::string renamed = "c" + std::to_string(round) + "_";
      port.Expect(renamed, players);
      const auto renaming = Clock::now();
      lobby.RenameAll(renamed);
      reached = port.WaitReached(Clock::now() + 120s);
      if (!reached) {
        std::fprintf(stderr, "the client's list did not show the new names\n");
        return false;
      }
      figures.rename.push_back(Ms(*reached - renaming));
      figures.renameBatches.push_back(port.Batches());
      names = renamed;
    }
    // The dialog outlives each Link, so its list box is emptied here, after the link has ended and
    // can add nothing more. Leftover items would break the exact count: 512 old and 512 new make
    // 1024, not 512.
    port.DeleteAllListItems(kPlayersList);
  }
  return true;
}

}  // namespace
}  // namespace quorvil

int main(int argc, char** argv) {
  using namespace quorvil;
  int players = 512, rounds = 5;
  bool perItem = false;
  std::string binary = QUORVIL_SERVER_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Clamped to 1..512: 1000 becomes 512, and 0 or text that is not a number becomes 1.
    if (argument == "--players" && i + 1 < argc) players = std::max(1, std::min(512, std::atoi(argv[++i])));
    else if (argument == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (argument == "--per-item") perItem = true;
    else binary = argument;
  }
  // Must be set before QApplication is constructed, which is when Qt picks its platform. A
  // platform already chosen in the environment is kept.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  WindowThread windowThread;
  WindowTable windows(windowThread);
  auto* dialog = new MainDialog(nullptr, [] {});
  dialog->show();
  auto port = std::make_unique<WatchedPort>(windowThread, windows, *dialog, perItem);
  port->Attach(dialog, [] {});

  Figures figures;
  bool ok = false;
  // The main thread has to stay in the event loop for the dialog, so the measuring happens here.
  // The exit request is queued, so it still takes effect if Run fails before exec has begun.
  std::thread bench([&] {
    ok = Run(binary, players, rounds, *port, figures);
    // exit rather than quit: the main dialog never agrees to be closed.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });
  QApplication::exec();
  // After the join, ok and figures can be read without a lock, and nothing uses the port any more,
  // so it can be detached and the dialog deleted.
  bench.join();
  windowThread.Close();
  windows.CloseAll();
  port->Detach();
  delete dialog;

  std::printf("QuorvilClientLobby: %d players, %d rounds, list box work %s\n", players, rounds,
              perItem ? "one call per list message" : "one call per batch");
  Print("join floor", figures.joinFloor);
  Print("join client", figures.join);
  Print("rename floor", figures.renameFloor);
  Print("rename client", figures.rename);
  if (!figures.joinBatches.empty())
    std::printf("  list batches from the link: join %d, rename %d (last round)\n", figures.joinBatches.back(),
                figures.renameBatches.back());
  // OK means that every round completed within its deadlines; no limit is set on the times
  // themselves.
  std::printf("%s\n", ok ? "OK" : "FAILED");
  return ok ? 0 : 1;
}
