#pragma once
// One game of a game module, from the record that the scan made to the
// game's end. The session owns its load of the module (the handle and the
// functions found in it): it loads the file that the scan recorded, and only
// while the file is still that one (a file replaced since is refused with a
// box), gives the module the line functions, runs the game inside the start
// call and unloads the module at its end. While the scan holds the module,
// the load finds its code mapped and the unload leaves it so. Failures are
// told in boxes owned by the desktop, which block nothing but the session's
// thread.
//
// Every session alive is known to the process, so that the client's end can
// ask the running games to end, wait a bounded time for them and say in the
// log which it left. The session's own thread (a connection's), unless marked.

#include "client/core/window/MainDialogPort.h"
#include "client/games/GameList.h"
#include "client/games/ModuleFile.h"
#include "common/Mutex.h"
#include "common/Socket.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvil {

// A session's state, in the order it runs through them; any failure, and
// the unload, lead to Ended.
enum class GameState {
  Scanned,  // made from the scan's record; nothing loaded
  Loaded,   // its own load of the module, every play export found
  SetUp,    // the module has taken the line functions
  Running,  // inside the start call
  Ended,    // the game over, or a failure: nothing of it runs (End unloads)
};

enum class GameMode {
  Client,  // the inviting side
  Server,  // the invited side
};

class GameSession {
public:
  // Copies what it needs of the record, which may go before the session.
  GameSession(const GameModule& module, MainDialogPort* dialog);
  ~GameSession();  // ends the session
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;

  // Loads and sets up the module: true in SetUp; false (after its boxes) in Ended.
  bool Prepare();
  // Runs the game on the socket, which stays the caller's: true when the
  // game was played. Only in SetUp; the module stays loaded until End.
  bool Play(GameMode mode, SocketHandle socket, std::string_view peerName);
  // Unloads the module. The last load of it in the process first closes
  // whatever windows of it are left.
  void End();

  GameState State() const;  // any thread

private:
  bool Load();
  bool SetUpModule();
  void SetState(GameState state, SocketHandle socket = kNoSocket, std::string_view peerName = {})
      EXCLUDES(tableMutex);

  using InitializeFunction = int32_t (*)(int32_t, LineFunctionTable*);
  using StartFunction = int32_t (*)(int32_t, GameStartInfo*);

  const std::string fileName_;
  const std::string gameName_;
  const std::optional<ModuleIdentity> identity_;
  MainDialogPort* const dialog_;
  std::optional<ModuleFile> module_;
  InitializeFunction initialize_ = nullptr;
  StartFunction clientMode_ = nullptr;
  StartFunction serverMode_ = nullptr;

  // The process's table of sessions, and what the end reads of each.
  friend void AskGameSessionsToEnd(std::function<void()> returned);
  friend size_t LeaveGameSessions();
  friend size_t GameSessionsIn(GameState state);
  static bool AnyRunning() REQUIRES(tableMutex);
  static inline Mutex tableMutex;
  GameState state_ GUARDED_BY(tableMutex) = GameState::Scanned;
  SocketHandle socket_ GUARDED_BY(tableMutex) = kNoSocket;  // while Running
  std::string peerName_ GUARDED_BY(tableMutex);             // while Running
};

// The client's end, without a wait: shuts the connection of every running
// game, so that the module sees its peer gone, and runs returned once no game
// runs, at most once: at once on this thread when none does, else on the
// thread of the last game to return, under the sessions' lock, so it may
// only hand over (post). Any thread.
void AskGameSessionsToEnd(std::function<void()> returned);
// After the grace that the end gives them: takes back what the ask left to
// run, names each game still running in the log and returns how many were
// left. Any thread.
size_t LeaveGameSessions();
// Both, with a wait of up to grace between them. Any thread but a window
// thread that a game may need.
size_t EndGameSessions(std::chrono::milliseconds grace);

// The box that refuses a module file changed since the scan listed it.
void ShowModuleFileChanged(MainDialogPort* dialog, const std::string& fileName);

// Sessions in that state now. Any thread.
size_t GameSessionsIn(GameState state);

}  // namespace quorvil
