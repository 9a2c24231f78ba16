#include "client/games/GameSession.h"

#include "client/core/window/DialogControls.h"
#include "client/core/process/ForeignCode.h"
#include "client/core/process/PmAttachment.h"
#include "client/core/process/Settings.h"
#include "client/games/GameLaunch.h"
#include "common/Event.h"
#include "common/LineTransport.h"
#include "common/Log.h"
#include "common/StringRoutines.h"

#include <algorithm>
#include <list>
#include <memory>
#include <new>
#include <utility>
#include <sys/socket.h>

namespace quorvil {
namespace {

// Never destroyed: a game left to the process's end still leaves the table
// when it returns. Guarded by GameSession::tableMutex.
std::list<GameSession*>& Sessions() {
  static auto* sessions = new std::list<GameSession*>;
  return *sessions;
}
// What AskGameSessionsToEnd left to run. Guarded by GameSession::tableMutex.
std::function<void()>& WhenNoneRuns() {
  static auto* returned = new std::function<void()>;
  return *returned;
}

}  // namespace

void ShowModuleFileChanged(MainDialogPort* dialog, const std::string& fileName) {
  WriteLine("Game module " + EscapeForLog(fileName) + " refused: the file has changed since the scan");
  ShowWarning(dialog, "The game module file " + fileName + " has changed since the client listed it." +
                          "\r\nRestart the client to play with the new file.",
              "Game module changed");
}

GameSession::GameSession(const GameModule& module, MainDialogPort* dialog)
    : fileName_(module.FileName), gameName_(GameNameOf(module)), identity_(module.Identity), dialog_(dialog) {
  MutexLock lock(tableMutex);
  Sessions().push_back(this);
}

GameSession::~GameSession() {
  End();
  MutexLock lock(tableMutex);
  Sessions().remove(this);
}

GameState GameSession::State() const {
  MutexLock lock(tableMutex);
  return state_;
}

void GameSession::SetState(GameState state, SocketHandle socket, std::string_view peerName) {
  MutexLock lock(tableMutex);
  state_ = state;
  socket_ = socket;
  peerName_ = peerName;
  if (WhenNoneRuns() && !AnyRunning()) std::exchange(WhenNoneRuns(), nullptr)();
}

bool GameSession::AnyRunning() {
  return std::any_of(Sessions().begin(), Sessions().end(), [](const GameSession* session) NO_THREAD_SAFETY_ANALYSIS {
    return session->state_ == GameState::Running;  // under the lock that the caller holds
  });
}

bool GameSession::Load() {
  // Only the file that the scan listed: a record that no scan made has no
  // file to be checked against and is refused as well, unloaded.
  if (!identity_) {
    ShowModuleFileChanged(dialog_, fileName_);
    return false;
  }
  ModuleFile file(fileName_, identity_);
  if (file.ReturnCode() == ModuleFile::kFileChanged) {
    ShowModuleFileChanged(dialog_, fileName_);
    return false;
  }
  if (!file.IsLoaded()) {
    std::string text = "DosLoadModule rc=" + std::to_string(file.ReturnCode()) + "\r\nfname: " + fileName_;
    if (!file.LoaderReason().empty()) text += "\r\n" + file.LoaderReason();
    ShowWarning(dialog_, text, "Error loading DLL");
    return false;
  }
  initialize_ = reinterpret_cast<InitializeFunction>(file.Symbol("InitializeGameDLL"));
  clientMode_ = reinterpret_cast<StartFunction>(file.Symbol("StartGame_ClientMode"));
  serverMode_ = reinterpret_cast<StartFunction>(file.Symbol("StartGame_ServerMode"));
  if (!initialize_ || !clientMode_ || !serverMode_) return false;  // unloaded with file, without a word
  module_.emplace(std::move(file));
  SetState(GameState::Loaded);
  return true;
}

bool GameSession::SetUpModule() {
  std::unique_ptr<LineFunctionTable> table(new (std::nothrow) LineFunctionTable{SendLineZ, ReceiveLineZ});
  if (!table) {
    ShowWarning(dialog_, "Could not allocate memory!", "Out of memory");
    return false;
  }
  if (initialize_(sizeof(LineFunctionTable), table.get()) == 0) {
    ShowWarning(dialog_, "Error initializing game!", "Initialization error");
    return false;
  }
  SetState(GameState::SetUp);
  return true;
}

bool GameSession::Prepare() {
  if (State() != GameState::Scanned) return false;
  if (!Load()) {
    ShowWarning(dialog_, "Could not load game DLL!", "Error loading DLL");
    End();
    return false;
  }
  if (!SetUpModule()) {
    End();
    return false;
  }
  return true;
}

bool GameSession::Play(GameMode mode, SocketHandle socket, std::string_view peerName) {
  if (State() != GameState::SetUp) return false;
  std::unique_ptr<GameStartInfo> info(new (std::nothrow) GameStartInfo{});
  if (!info) {
    ShowWarning(dialog_, "Could not allocate memory!", "Out of memory");
    return false;
  }
  info->Socket = socket;
  info->AnchorBlock = ThreadAnchorBlock();
  info->MessageQueue = ThreadMessageQueue();
  info->ModuleHandle = module_->ModuleHandle();
  FillNameField(info->OwnName, UserName.Get());
  FillNameField(info->PeerName, peerName);
  const StartFunction start = mode == GameMode::Client ? clientMode_ : serverMode_;
  SetState(GameState::Running, socket, peerName);
  bool played = false;
  {
    // The game may never end; the client's own end waits for it only so long.
    ForeignCodeScope foreign;
    played = start(sizeof(GameStartInfo), info.get()) != 0;
  }
  // Played once: a second start of the same set-up is not offered.
  SetState(GameState::Ended);
  if (!played) ShowWarning(dialog_, "Could not start game!", "Error starting game");
  return played;
}

void GameSession::End() {
  if (module_) {
    const void* addressInModule = reinterpret_cast<const void*>(initialize_);
    // Other games and set-ups of the module may still run, each with its own
    // windows: only the last use sweeps what is left.
    module_->Unload([&] {
      if (dialog_ && addressInModule) dialog_->ReleaseModuleWindows(addressInModule);
    });
    module_.reset();
  }
  initialize_ = nullptr;
  clientMode_ = nullptr;
  serverMode_ = nullptr;
  SetState(GameState::Ended);
}

size_t GameSessionsIn(GameState state) {
  MutexLock lock(GameSession::tableMutex);
  return static_cast<size_t>(std::count_if(Sessions().begin(), Sessions().end(),
                                           [state](const GameSession* session) NO_THREAD_SAFETY_ANALYSIS {
                                             return session->state_ == state;  // under the lock above
                                           }));
}

void AskGameSessionsToEnd(std::function<void()> returned) {
  {
    MutexLock lock(GameSession::tableMutex);
    // Shut, not closed: the descriptor stays its owner's, which closes it
    // after the game has returned, so no other socket can take its number.
    for (GameSession* session : Sessions()) {
      if (session->state_ == GameState::Running) ::shutdown(session->socket_, SHUT_RDWR);
    }
    if (GameSession::AnyRunning()) {
      WhenNoneRuns() = std::move(returned);
      return;
    }
    WhenNoneRuns() = nullptr;
  }
  if (returned) returned();
}

size_t LeaveGameSessions() {
  MutexLock lock(GameSession::tableMutex);
  WhenNoneRuns() = nullptr;
  size_t left = 0;
  for (const GameSession* session : Sessions()) {
    if (session->state_ != GameState::Running) continue;
    WriteLine("Left running at the end: the game " + EscapeForLog(session->gameName_) + " with " +
              EscapeForLog(session->peerName_));
    ++left;
  }
  return left;
}

size_t EndGameSessions(std::chrono::milliseconds grace) {
  // The leave takes the call back under the sessions' lock: none outlives this frame.
  Event returned;
  AskGameSessionsToEnd([&returned] { returned.Set(); });
  returned.WaitFor(grace);
  return LeaveGameSessions();
}

}  // namespace quorvil
