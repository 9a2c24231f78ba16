// Module.cpp: the exports of the Four in a Row game module.
#include <QApplication>
#include <QThread>
#include <atomic>
#include <cstring>

#include "QuorvilGameModule.h"
#include "QtBoardView.h"
#include "Session.h"
#include "Settings.h"

namespace {

// The client's line functions: one pair for every game in the process, so
// a later game's InitializeGameDLL stores the same two again. Each game
// copies them into its own session when it starts; everything else of a
// game lives in its startGame call, so no game can reach another's.
std::atomic<QuorvilSendLineZ> sendLine{nullptr};
std::atomic<QuorvilReceiveLineZ> receiveLine{nullptr};

void copyText(char* field, std::size_t size, const char* text) {
  std::memset(field, 0, size);
  std::strncpy(field, text, size - 1);
}

// A 20-byte name field: at most 20 bytes, possibly without a terminator.
QString nameField(const char (&field)[20]) {
  return QString::fromLatin1(field, static_cast<qsizetype>(strnlen(field, sizeof field)));
}

int32_t startGame(int32_t size, GameStartInfo* start, fourinarow::Player own) {
  if (!start || size < static_cast<int32_t>(sizeof(GameStartInfo))) return 0;
  const fourinarow::LineFunctions lines{sendLine.load(), receiveLine.load()};
  if (!lines.send || !lines.receive) return 0;
  QString ownName = nameField(start->OwnName), peerName = nameField(start->PeerName);
  if (ownName.isEmpty()) ownName = QStringLiteral("You");
  if (peerName.isEmpty()) peerName = QStringLiteral("the other player");
  std::unique_ptr<fourinarow::QtBoardView> view = fourinarow::QtBoardView::open(ownName, peerName);
  if (!view) return 0;  // no GUI
  bool played;
  {
    fourinarow::Session session(start->Socket, lines, own, ownName.toStdString(), peerName.toStdString(), *view);
    played = session.run();
  }
  view.reset();  // the window is gone and nothing of ours is left queued
  return played ? 1 : 0;
}

}  // namespace

extern "C" {

QUORVIL_GAME_EXPORT int32_t GetGameInfo(int32_t size, GameInfo* info) {
  if (!info || size < static_cast<int32_t>(sizeof(GameInfo))) return 0;
  std::memset(info, 0, sizeof(GameInfo));
  info->VersionMajor = 1;
  info->VersionMinor = 0;
  info->VersionRevision = 0;
  info->ProtocolMajor = 1;
  info->ProtocolMinor = 0;
  copyText(info->GameName, sizeof info->GameName, "Four in a Row");
  // Short enough that the client's description box (255 characters with its
  // name, version and type lines) shows it whole.
  copyText(info->Description, sizeof info->Description,
           "Drop red and yellow discs into a board of seven columns; the first to get four in a row, "
           "a column or a diagonal wins. The inviter is red and starts the first game.");
  info->GameType = QUORVIL_TWO_PLAYER_GAME;
  return 1;
}

QUORVIL_GAME_EXPORT int32_t SetupGame(int32_t size, SetupGameInfo* setup) {
  (void)size;
  (void)setup;  // the options need nothing of the record
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
  return fourinarow::callOnGuiThread([] { fourinarow::runSetupDialog(); }) ? 1 : 0;
}

QUORVIL_GAME_EXPORT int32_t InitializeGameDLL(int32_t size, LineFunctionTable* functions) {
  if (!functions || size < static_cast<int32_t>(sizeof(LineFunctionTable))) return 0;
  if (!functions->SendLineZ || !functions->ReceiveLineZ) return 0;
  sendLine.store(functions->SendLineZ);
  receiveLine.store(functions->ReceiveLineZ);
  return 1;
}

QUORVIL_GAME_EXPORT int32_t StartGame_ClientMode(int32_t size, GameStartInfo* start) {
  return startGame(size, start, fourinarow::Player::First);
}

QUORVIL_GAME_EXPORT int32_t StartGame_ServerMode(int32_t size, GameStartInfo* start) {
  return startGame(size, start, fourinarow::Player::Second);
}

}  // extern "C"
