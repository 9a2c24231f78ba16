// The built FourInARow.so in this process, twice, under an offscreen
// QApplication: two games against each other over a socketpair, played with
// key and mouse events sent to the board windows; and the options dialog.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCheckBox>
#include <QFontMetrics>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QSpontaneKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "QuorvilGameModule.h"
#include "TestLines.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto Bound = 20s;

class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "FourInARowModuleTest";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};
testing::Environment* const qtEnvironment = testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs the event loop until pred holds; false after the bound.
bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = Bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::sendPostedEvents();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct Module {
  void* handle = nullptr;
  decltype(&GetGameInfo) getGameInfo = nullptr;
  decltype(&SetupGame) setupGame = nullptr;
  decltype(&InitializeGameDLL) initialize = nullptr;
  decltype(&StartGame_ClientMode) startClient = nullptr;
  decltype(&StartGame_ServerMode) startServer = nullptr;
};

// Loads a copy of the module under its own file name, so that each load has
// its own globals, as two clients would.
Module load(const fs::path& dir, const char* fileName) {
  const fs::path copy = dir / fileName;
  fs::copy_file(FOURINAROW_MODULE, copy, fs::copy_options::overwrite_existing);
  Module m;
  m.handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(m.handle, nullptr) << dlerror();
  if (!m.handle) return m;
  m.getGameInfo = reinterpret_cast<decltype(m.getGameInfo)>(dlsym(m.handle, "GetGameInfo"));
  m.setupGame = reinterpret_cast<decltype(m.setupGame)>(dlsym(m.handle, "SetupGame"));
  m.initialize = reinterpret_cast<decltype(m.initialize)>(dlsym(m.handle, "InitializeGameDLL"));
  m.startClient = reinterpret_cast<decltype(m.startClient)>(dlsym(m.handle, "StartGame_ClientMode"));
  m.startServer = reinterpret_cast<decltype(m.startServer)>(dlsym(m.handle, "StartGame_ServerMode"));
  EXPECT_TRUE(m.getGameInfo && m.setupGame && m.initialize && m.startClient && m.startServer);
  return m;
}

// A call of the module on a thread of its own, as the client's connection thread.
class Call {
 public:
  explicit Call(std::function<int32_t()> fn) : thread_([this, fn] {
      result_.store(fn());
      done_.store(true);
    }) {}
  ~Call() {
    if (!done_.load()) {
      std::fprintf(stderr, "a module call hangs; stopping\n");
      std::abort();
    }
    thread_.join();
  }
  bool done() const { return done_.load(); }
  int32_t result() const { return result_.load(); }

 private:
  std::atomic<bool> done_{false};
  std::atomic<int32_t> result_{-1};
  std::thread thread_;
};

QWidget* board(const QString& ownName) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "FourInARowBoard" && w->isVisible() &&
        w->windowTitle().startsWith("Four in a Row: " + ownName + " vs "))
      return w;
  return nullptr;
}

int boardsLeft() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "FourInARowBoard") ++n;
  return n;
}

void key(QWidget* w, int k) {
  QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, k >= Qt::Key_1 && k <= Qt::Key_7 ? QString(QChar(k)) : QString());
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// The centre of a cell of the board painted in the canvas (the canvas's own layout).
QPointF cellCentre(QWidget* canvas, int column, int row) {
  const double cell = std::min(canvas->width() / 7.4, canvas->height() / 7.5);
  const double left = (canvas->width() - cell * 7) / 2, top = cell + (canvas->height() - cell * 7.5) / 2;
  return {left + (column + 0.5) * cell, top + (5 - row + 0.5) * cell};
}

void click(QWidget* canvas, int column) {
  const QPointF at = cellCentre(canvas, column, 5);
  QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(canvas, &move);
  QMouseEvent press(QEvent::MouseButtonPress, at, canvas->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(canvas, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, canvas->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(canvas, &release);
}

bool isRed(QRgb c) { return qRed(c) > 150 && qGreen(c) < 110 && qBlue(c) < 110; }
bool isYellow(QRgb c) { return qRed(c) > 170 && qGreen(c) > 150 && qBlue(c) < 120; }

class ModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    QSettings("Quorvil", "FourInARow").clear();
    char pattern[] = "/tmp/fourinarow-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    alice_ = load(dir_, "FourInARowAlice.so");
    bob_ = load(dir_, "FourInARowBob.so");
    ASSERT_TRUE(alice_.handle && bob_.handle);
    LineFunctionTable lines{SendLineZ, ReceiveLineZ};
    ASSERT_EQ(alice_.initialize(sizeof lines, &lines), 1);
    ASSERT_EQ(bob_.initialize(sizeof lines, &lines), 1);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0);
    aliceStart_ = start(fd_[0], "Alice", bobName);
    bobStart_ = start(fd_[1], bobName, "Alice");
  }
  void TearDown() override {
    for (int f : fd_)
      if (f >= 0) close(f);
    if (alice_.handle) dlclose(alice_.handle);
    if (bob_.handle) dlclose(bob_.handle);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  static GameStartInfo start(int fd, const char* own, const char* peer) {
    GameStartInfo s{};
    s.Socket = fd;
    std::memcpy(s.OwnName, own, std::min<std::size_t>(20, std::strlen(own)));
    std::memcpy(s.PeerName, peer, std::min<std::size_t>(20, std::strlen(peer)));
    return s;
  }

  // A name of 20 bytes: its field has no terminating zero.
  static constexpr const char* bobName = "Bob_with_a_long_name";
  fs::path dir_;
  Module alice_, bob_;
  int fd_[2] = {-1, -1};
  GameStartInfo aliceStart_{}, bobStart_{};
};

// With QUORVIL_BOARD_PICTURES set to a folder, the board as the player sees
// it goes there (tools/screenshot.sh takes them under Xvfb).
void SavePicture(QWidget* window, const char* name) {
  const QByteArray folder = qgetenv("QUORVIL_BOARD_PICTURES");
  if (folder.isEmpty()) return;
  pumpUntil([] { return false; }, std::chrono::milliseconds(300));  // painted
  window->grab().save(QString::fromLocal8Bit(folder) + "/" + name);
}

TEST_F(ModuleTest, GameInfo) {
  GameInfo info;
  std::memset(&info, 0x55, sizeof info);
  ASSERT_EQ(alice_.getGameInfo(sizeof info, &info), 1);
  EXPECT_STREQ(info.GameName, "Four in a Row");
  EXPECT_NE(std::memchr(info.Description, 0, sizeof info.Description), nullptr);
  EXPECT_GT(std::strlen(info.Description), 10u);
  EXPECT_EQ(info.ProtocolMajor, 1);
  EXPECT_EQ(info.ProtocolMinor, 0);
  EXPECT_EQ(info.VersionMajor, 1);
  EXPECT_EQ(info.GameType, QUORVIL_TWO_PLAYER_GAME);
  EXPECT_EQ(alice_.getGameInfo(sizeof info - 1, &info), 0);
  EXPECT_EQ(alice_.getGameInfo(sizeof info, nullptr), 0);
  GameStartInfo tooSmall{};
  EXPECT_EQ(alice_.startClient(sizeof tooSmall - 4, &tooSmall), 0);
}

TEST_F(ModuleTest, PlayAGameWithKeysAndMouse) {
  Call alice([&] { return alice_.startClient(sizeof aliceStart_, &aliceStart_); });
  Call bob([&] { return bob_.startServer(sizeof bobStart_, &bobStart_); });
  QWidget *a = nullptr, *b = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (a = board("Alice")) && (b = board(bobName)); })) << "the boards did not open";
  EXPECT_EQ(a->windowTitle(), QString("Four in a Row: Alice vs ") + bobName);
  EXPECT_EQ(b->windowTitle(), QString("Four in a Row: ") + bobName + " vs Alice");
  QWidget* bobCanvas = b->findChild<QWidget*>("FourInARowCanvas");
  ASSERT_NE(bobCanvas, nullptr);

  auto turn = [&](QWidget* w, int moves) {
    return pumpUntil([&] { return w->property("ownTurn").toBool() && w->property("moves").toInt() == moves; });
  };
  // Alice: cursor left three times from the middle and Enter (column 1), then
  // key 1 three times: four in column 1. Bob: Right and Enter (column 5), a
  // click on column 2, key 5.
  ASSERT_TRUE(turn(a, 0));
  EXPECT_FALSE(b->property("ownTurn").toBool());
  for (int k : {Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Return}) key(a, k);
  ASSERT_TRUE(turn(b, 1));
  key(b, Qt::Key_Right);
  key(b, Qt::Key_Enter);
  ASSERT_TRUE(turn(a, 2));
  key(b, Qt::Key_3);  // not Bob's turn: ignored
  key(a, Qt::Key_1);
  ASSERT_TRUE(turn(b, 3));
  click(bobCanvas, 1);
  ASSERT_TRUE(turn(a, 4));
  SavePicture(a, "board-mid-game.png");
  key(a, Qt::Key_1);
  ASSERT_TRUE(turn(b, 5));
  key(b, Qt::Key_5);
  ASSERT_TRUE(turn(a, 6));
  key(a, Qt::Key_1);
  ASSERT_TRUE(pumpUntil([&] { return a->property("phase") == "over" && b->property("phase") == "over"; }));
  SavePicture(a, "board-won.png");
  EXPECT_EQ(a->property("outcome").toString(), "Won");
  EXPECT_EQ(b->property("outcome").toString(), "Lost");
  EXPECT_EQ(a->property("moves").toInt(), 7);
  EXPECT_TRUE(a->property("status").toString().contains("you won"));
  EXPECT_TRUE(b->property("status").toString().contains("you lost"));

  // Alice invited Bob: her discs are red and his yellow, on both boards.
  QWidget* aliceCanvas = a->findChild<QWidget*>("FourInARowCanvas");
  ASSERT_NE(aliceCanvas, nullptr);
  const QImage aliceImage = aliceCanvas->grab().toImage(), bobImage = bobCanvas->grab().toImage();
  auto pixel = [](QWidget* canvas, const QImage& image, int column, int row) {
    const QPointF c = cellCentre(canvas, column, row) * image.devicePixelRatio();
    return image.pixel(c.toPoint());
  };
  EXPECT_TRUE(isRed(pixel(aliceCanvas, aliceImage, 0, 0))) << std::hex << pixel(aliceCanvas, aliceImage, 0, 0);
  EXPECT_TRUE(isYellow(pixel(aliceCanvas, aliceImage, 4, 0))) << std::hex << pixel(aliceCanvas, aliceImage, 4, 0);
  EXPECT_TRUE(isRed(pixel(bobCanvas, bobImage, 0, 0))) << std::hex << pixel(bobCanvas, bobImage, 0, 0);
  EXPECT_TRUE(isYellow(pixel(bobCanvas, bobImage, 1, 0))) << std::hex << pixel(bobCanvas, bobImage, 1, 0);
  // Each is told which colour is theirs.
  auto players = [](QWidget* w) { return w->findChild<QLabel*>("FourInARowPlayers")->text(); };
  EXPECT_TRUE(players(a).contains("(you, red)")) << players(a).toStdString();
  EXPECT_TRUE(players(b).contains("(you, yellow)")) << players(b).toStdString();
  EXPECT_FALSE(a->windowIcon().isNull());
  // The game is over: each may ask for another.
  for (QWidget* w : {a, b}) EXPECT_TRUE(w->findChild<QPushButton*>("FourInARowPlayAgain")->isVisible());

  // The boards stay open until closed; then the games return.
  EXPECT_FALSE(alice.done());
  EXPECT_FALSE(bob.done());
  a->close();
  b->close();
  ASSERT_TRUE(pumpUntil([&] { return alice.done() && bob.done(); })) << "the games did not return";
  EXPECT_EQ(alice.result(), 1);
  EXPECT_EQ(bob.result(), 1);
  EXPECT_EQ(boardsLeft(), 0);
}

// Closes the window as its user does, through the window system.
void userCloses(QWidget* window) {
  QCloseEvent close;
  QSpontaneKeyEvent::setSpontaneous(&close);
  QApplication::sendEvent(window->windowHandle(), &close);
}

// The question that closing the board asks during a game.
QMessageBox* resignQuestion(QWidget* board) {
  auto* box = board->findChild<QMessageBox*>("FourInARowResignQuestion");
  return box && box->isVisible() ? box : nullptr;
}

TEST_F(ModuleTest, ClosingTheBoardAsksThenResigns) {
  Call alice([&] { return alice_.startClient(sizeof aliceStart_, &aliceStart_); });
  Call bob([&] { return bob_.startServer(sizeof bobStart_, &bobStart_); });
  QWidget *a = nullptr, *b = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (a = board("Alice")) && (b = board(bobName)); }));
  ASSERT_TRUE(pumpUntil([&] { return a->property("ownTurn").toBool(); }));
  key(a, Qt::Key_4);
  ASSERT_TRUE(pumpUntil([&] { return b->property("ownTurn").toBool(); }));

  // No: the game goes on, and Bob's move arrives meanwhile.
  userCloses(a);
  QMessageBox* box = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (box = resignQuestion(a)) != nullptr; })) << "no question";
  EXPECT_EQ(box->text(), QString("Resign the game against ") + bobName + "?");
  box->button(QMessageBox::No)->click();
  key(b, Qt::Key_4);
  ASSERT_TRUE(pumpUntil([&] { return a->property("ownTurn").toBool(); }));
  EXPECT_TRUE(a->isVisible());
  EXPECT_FALSE(alice.done());

  // Yes: resigned at once.
  userCloses(a);
  ASSERT_TRUE(pumpUntil([&] { return (box = resignQuestion(a)) != nullptr; })) << "no question the second time";
  box->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(pumpUntil([&] { return alice.done(); })) << "Alice's game did not return";
  EXPECT_EQ(alice.result(), 1);
  ASSERT_TRUE(pumpUntil([&] { return b->property("phase") == "over"; }));
  EXPECT_EQ(b->property("outcome").toString(), "PeerResigned");
  EXPECT_TRUE(b->isVisible());  // Bob's board stays until Bob closes it
  EXPECT_FALSE(bob.done());
  userCloses(b);  // the game is over: no question
  ASSERT_TRUE(pumpUntil([&] { return bob.done(); }));
  EXPECT_EQ(bob.result(), 1);
  EXPECT_EQ(boardsLeft(), 0);
}

// A close from the program, not the user, is never held by a question: the
// board resigns at once.
TEST_F(ModuleTest, TheProgramsCloseResignsWithoutAsking) {
  Call alice([&] { return alice_.startClient(sizeof aliceStart_, &aliceStart_); });
  Call bob([&] { return bob_.startServer(sizeof bobStart_, &bobStart_); });
  QWidget *a = nullptr, *b = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (a = board("Alice")) && (b = board(bobName)); }));
  ASSERT_TRUE(pumpUntil([&] { return a->property("ownTurn").toBool(); }));
  a->close();
  ASSERT_TRUE(pumpUntil([&] { return alice.done(); })) << "Alice's game did not return";
  ASSERT_TRUE(pumpUntil([&] { return b->property("phase") == "over"; }));
  EXPECT_EQ(b->property("outcome").toString(), "PeerResigned");
  b->close();
  ASSERT_TRUE(pumpUntil([&] { return bob.done(); }));
  EXPECT_EQ(boardsLeft(), 0);
}

TEST_F(ModuleTest, ConnectionEndShownOnTheBoard) {
  Call bob([&] { return bob_.startServer(sizeof bobStart_, &bobStart_); });
  QWidget* b = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (b = board(bobName)) != nullptr; }));
  ASSERT_EQ(fourinarow::test::sendLine(fd_[0], "FOURINAROW 1.1 FIRST"), 1);
  ASSERT_EQ(fourinarow::test::sendLine(fd_[0], "MOVE 9"), 1);
  ASSERT_TRUE(pumpUntil([&] { return b->property("phase") == "over"; }));
  EXPECT_EQ(b->property("outcome").toString(), "ProtocolError");
  b->close();
  ASSERT_TRUE(pumpUntil([&] { return bob.done(); }));
  EXPECT_EQ(bob.result(), 1);
  EXPECT_EQ(boardsLeft(), 0);
}

// The client's end shuts the connection of every running game under it
// (both ways, as ::shutdown does there) and waits a bounded time for the
// game to return: the game must take the shut as its end, wherever it
// waits, and take its board down. Alice plays over TCP, as clients do,
// against a scripted other side.
struct ShutCase {
  const char* name;
  // Brings the game to where it waits when the shut comes; the other side's
  // end of the connection and Alice's board.
  std::function<void(int peer, QWidget* board)> reach;
  int32_t result;  // 1 once both sides have greeted
};

bool waitsForAlice(QWidget* a, int moves) {
  return pumpUntil([&] { return a->property("ownTurn").toBool() && a->property("moves").toInt() == moves; });
}

const ShutCase shutCases[] = {
    {"BeforeTheOtherSidesGreeting", [](int, QWidget* a) { EXPECT_EQ(a->property("phase").toString(), "connecting"); },
     0},
    {"WhileItWaitsForItsPlayersMove",
     [](int peer, QWidget* a) {
       ASSERT_EQ(fourinarow::test::sendLine(peer, "FOURINAROW 1.1 SECOND"), 1);
       ASSERT_TRUE(waitsForAlice(a, 0));
     },
     1},
    {"WhileItWaitsForTheOtherSidesMove",
     [](int peer, QWidget* a) {
       ASSERT_EQ(fourinarow::test::sendLine(peer, "FOURINAROW 1.1 SECOND"), 1);
       ASSERT_TRUE(waitsForAlice(a, 0));
       key(a, Qt::Key_4);
       EXPECT_EQ(fourinarow::test::receive(peer, 5000), "MOVE 4");
       ASSERT_TRUE(pumpUntil([&] { return a->property("moves").toInt() == 1; }));
       EXPECT_FALSE(a->property("ownTurn").toBool());
     },
     1},
    // The other side's leaving keeps the board for its player, until the end.
    {"AfterTheOtherSideHasLeft",
     [](int peer, QWidget* a) {
       ASSERT_EQ(fourinarow::test::sendLine(peer, "FOURINAROW 1.1 SECOND"), 1);
       ASSERT_TRUE(waitsForAlice(a, 0));
       ::shutdown(peer, SHUT_WR);
       ASSERT_TRUE(pumpUntil([&] { return a->property("phase") == "over"; }));
       EXPECT_EQ(a->property("outcome").toString(), "ConnectionLost");
       EXPECT_TRUE(a->isVisible());
     },
     1},
};

void PrintTo(const ShutCase& c, std::ostream* os) { *os << c.name; }

class ShutUnderTheGame : public ModuleTest, public testing::WithParamInterface<ShutCase> {};

TEST_P(ShutUnderTheGame, EndsTheGameAndItsBoard) {
  int tcp[2];
  ASSERT_TRUE(fourinarow::test::tcpPair(tcp));
  const int alices = tcp[0], peer = tcp[1];
  GameStartInfo start = ModuleTest::start(alices, "Alice", "Bob");
  Call alice([&] { return alice_.startClient(sizeof start, &start); });
  QWidget* a = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (a = board("Alice")) != nullptr; }));
  EXPECT_EQ(fourinarow::test::receive(peer, 5000), "FOURINAROW 1.1 FIRST");
  GetParam().reach(peer, a);
  EXPECT_FALSE(alice.done());

  ::shutdown(alices, SHUT_RDWR);
  EXPECT_TRUE(pumpUntil([&] { return alice.done(); })) << "the game did not return after the shut";
  EXPECT_EQ(alice.result(), GetParam().result);
  EXPECT_EQ(boardsLeft(), 0);
  EXPECT_EQ(fourinarow::test::receive(peer, 5000), "") << "a line after the shut";
  ::close(alices);
  ::close(peer);
}

INSTANTIATE_TEST_SUITE_P(Module, ShutUnderTheGame, testing::ValuesIn(shutCases),
                         [](const testing::TestParamInfo<ShutCase>& i) { return std::string(i.param.name); });

TEST_F(ModuleTest, SetupDialogKeepsTheMarkingAndShowsItsTitle) {
  // The dialog runs its own event loop on this thread, so a timer of that
  // loop answers it.
  bool answered = false;
  int width = 0, titleWidth = 0;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(w);
      if (!dialog || w->objectName() != "FourInARowSetup" || !w->isVisible()) continue;
      auto* mark = dialog->findChild<QCheckBox*>("markLastMove");
      if (mark) mark->setChecked(false);
      answered = mark != nullptr && !dialog->windowIcon().isNull();
      width = dialog->width();
      titleWidth = QFontMetrics(dialog->font()).horizontalAdvance(dialog->windowTitle());
      dialog->accept();
    }
  });
  answer.start(10);
  SetupGameInfo setup{};
  Call call([&] { return alice_.setupGame(sizeof setup, &setup); });
  ASSERT_TRUE(pumpUntil([&] { return call.done(); })) << "the dialog did not close";
  answer.stop();
  EXPECT_TRUE(answered);
  EXPECT_EQ(call.result(), 1);
  EXPECT_FALSE(QSettings("Quorvil", "FourInARow").value("markLastMove").toBool());
  // Room in the title bar for the title beside the icon and the window's buttons.
  EXPECT_GT(width, titleWidth + 120);
}

}  // namespace
