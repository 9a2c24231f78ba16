#include "client/games/GameLaunch.h"

#include "client/core/DialogControls.h"
#include "client/core/ForeignCode.h"
#include "client/core/PmAttachment.h"
#include "client/core/Settings.h"
#include "client/games/ModuleFile.h"
#include "common/LineTransport.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace quorvil {
namespace {

using InitializeFunction = int32_t (*)(int32_t, LineFunctionTable*);
using StartFunction = int32_t (*)(int32_t, GameStartInfo*);

// The thread's module state.
thread_local std::optional<ModuleFile> ThreadModuleHandle;
thread_local InitializeFunction ThreadInitializeGameDLL = nullptr;
thread_local StartFunction ThreadStartGameClientMode = nullptr;
thread_local StartFunction ThreadStartGameServerMode = nullptr;

// Gives the module the line functions; false (after its box) when it refuses.
bool InitializeThreadModule(MainDialogPort* dialog) {
  std::unique_ptr<LineFunctionTable> table(new (std::nothrow) LineFunctionTable{SendLineZ, ReceiveLineZ});
  if (!table) {
    ShowWarning(dialog, "Could not allocate memory!", "Out of memory");
    return false;
  }
  if (ThreadInitializeGameDLL(sizeof(LineFunctionTable), table.get()) == 0) {
    ShowWarning(dialog, "Error initializing game!", "Initialization error");
    return false;
  }
  return true;
}

// Plays the game with the start export; false (after its box) when it could not.
bool Play(StartFunction start, SocketHandle socket, std::string_view peerName, MainDialogPort* dialog) {
  std::unique_ptr<GameStartInfo> info(new (std::nothrow) GameStartInfo{});
  if (!info) {
    ShowWarning(dialog, "Could not allocate memory!", "Out of memory");
    return false;
  }
  info->Socket = socket;
  info->AnchorBlock = ThreadAnchorBlock();
  info->MessageQueue = ThreadMessageQueue();
  info->ModuleHandle = ThreadModuleHandle ? ThreadModuleHandle->ModuleHandle() : 0;
  FillNameField(info->OwnName, UserName.Get());
  FillNameField(info->PeerName, peerName);
  // The game may never end; the client's own end does not wait for it.
  ForeignCodeScope foreign;
  if (start(sizeof(GameStartInfo), info.get()) == 0) {
    ShowWarning(dialog, "Could not start game!", "Error starting game");
    return false;
  }
  return true;
}

}  // namespace

void FillNameField(char (&field)[20], std::string_view name) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, name.data(), std::min(name.size(), sizeof field));
}

bool LoadThreadGameModule(const std::string& fileName, MainDialogPort* dialog) {
  FreeThreadGameModule(dialog);
  ModuleFile file(fileName);
  if (!file.IsLoaded()) {
    std::string text = "DosLoadModule rc=" + std::to_string(file.ReturnCode()) + "\r\nfname: " + fileName;
    if (!file.LoaderReason().empty()) text += "\r\n" + file.LoaderReason();
    ShowWarning(dialog, text, "Error loading DLL");
    return false;
  }
  auto initialize = reinterpret_cast<InitializeFunction>(file.Symbol("InitializeGameDLL"));
  auto clientMode = reinterpret_cast<StartFunction>(file.Symbol("StartGame_ClientMode"));
  auto serverMode = reinterpret_cast<StartFunction>(file.Symbol("StartGame_ServerMode"));
  if (!initialize || !clientMode || !serverMode) return false;  // unloaded with file
  ThreadModuleHandle.emplace(std::move(file));
  ThreadInitializeGameDLL = initialize;
  ThreadStartGameClientMode = clientMode;
  ThreadStartGameServerMode = serverMode;
  return true;
}

void FreeThreadGameModule(MainDialogPort* dialog) {
  const void* addressInModule = reinterpret_cast<const void*>(ThreadInitializeGameDLL);
  ThreadInitializeGameDLL = nullptr;
  ThreadStartGameClientMode = nullptr;
  ThreadStartGameServerMode = nullptr;
  if (!ThreadModuleHandle) return;
  // Other games and set-ups of the module may still run, each with its own
  // windows: only the last use sweeps what is left.
  ThreadModuleHandle->Unload([&] {
    if (dialog && addressInModule) dialog->ReleaseModuleWindows(addressInModule);
  });
  ThreadModuleHandle.reset();
}

bool LaunchServerMode(const GameModule& module, SocketHandle socket, std::string_view peerName,
                      MainDialogPort* dialog) {
  if (!LoadThreadGameModule(module.FileName, dialog)) {
    ShowWarning(dialog, "Could not load game DLL!", "Error loading DLL");
    return false;
  }
  const bool played = InitializeThreadModule(dialog) && Play(ThreadStartGameServerMode, socket, peerName, dialog);
  FreeThreadGameModule(dialog);
  return played;
}

bool PrepareClientMode(const GameModule& module, MainDialogPort* dialog) {
  if (!LoadThreadGameModule(module.FileName, dialog)) {
    ShowWarning(dialog, "Could not load game DLL!", "Error loading DLL");
    return false;
  }
  if (!InitializeThreadModule(dialog)) {
    FreeThreadGameModule(dialog);
    return false;
  }
  return true;
}

bool StartClientMode(SocketHandle socket, std::string_view peerName, MainDialogPort* dialog) {
  if (!ThreadStartGameClientMode) return false;
  return Play(ThreadStartGameClientMode, socket, peerName, dialog);
}

}  // namespace quorvil
