#include "client/games/GameList.h"

#include "client/core/process/ClientGlobals.h"
#include "client/core/window/DialogControls.h"
#include "client/games/ModuleFile.h"
#include "client/games/ModuleFileCheck.h"
#include "common/Log.h"
#include "common/StringRoutines.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <list>
#include <vector>

namespace quorvil {
namespace {

using GetGameInfoFunction = int32_t (*)(int32_t, GameInfo*);

// Head first.
std::list<GameModuleRef>& Games() REQUIRES(GameListMutex) {
  static auto* games = new std::list<GameModuleRef>;  // late set-up threads may still look
  return *games;
}

// The scan's loads of the listed modules, held until EmptyGameList.
std::list<ModuleFile>& HeldModules() REQUIRES(GameListMutex) {
  static auto* held = new std::list<ModuleFile>;
  return *held;
}

const char* GameTypeText(int32_t type) {
  switch (type) {
    case QUORVIL_TWO_PLAYER_GAME: return "Two-player game";
    case QUORVIL_MULTIPLAYER_GAME: return "Multiplayer game";
    default: return "Unknown kind game";
  }
}

constexpr const char* kLineEnd = "\n\r";  // LF CR, in that order

}  // namespace

std::string FieldText(const char* field, size_t size) {
  return std::string(field, std::find(field, field + size, '\0'));
}

std::string GameNameOf(const GameModule& module) { return FieldText(module.Info.GameName, sizeof module.Info.GameName); }

namespace {

// Asks the loaded module for its GameInfo; nullptr when it is no game module.
GameModuleRef ProbeLoaded(const ModuleFile& module, const std::string& fileName) {
  if (!module.IsLoaded()) return nullptr;
  auto getGameInfo = reinterpret_cast<GetGameInfoFunction>(module.Symbol("GetGameInfo"));
  if (!getGameInfo) return nullptr;
  auto record = std::make_shared<GameModule>();
  record->FileName = CutToLine(fileName);
  record->Identity = module.Identity();
  if (getGameInfo(sizeof(GameInfo), &record->Info) == 0) return nullptr;
  record->SetupAvailable = module.Symbol("SetupGame") != nullptr;
  return record;
}

}  // namespace

GameModuleRef ProbeGameModule(const std::string& fileName) {
  const ModuleFile module(fileName);
  return ProbeLoaded(module, fileName);
}

void ScanGameModules(MainDialogPort* dialog) {
  std::vector<std::string> names;  // the list box's items, top first
  {
    ListMutex::Lock lock(GameListMutex);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name[0] == '.' || !entry.is_regular_file(error)) continue;
      if (name.size() < 3 || name.compare(name.size() - 3, 3, ".so") != 0) continue;
      if (const std::string refusal = ModuleFileRefusal(name); !refusal.empty()) {
        WriteLine("Game module " + EscapeForLog(name) + " left out: " + refusal);
        continue;
      }
      ModuleFile module(name, std::nullopt, ModuleFile::Purpose::Hold);
      if (auto record = ProbeLoaded(module, name)) {
        Games().push_front(std::move(record));
        HeldModules().push_back(std::move(module));
      }
    }
    for (const auto& record : Games()) names.push_back(GameNameOf(*record));
  }
  // The window is told after the lock is released: its thread may be waiting
  // for the list itself (the selection looks its game up).
  if (!dialog) return;
  dialog->DeleteAllListItems(kGamesList);
  for (auto name = names.rbegin(); name != names.rend(); ++name) dialog->InsertListItem(kGamesList, 0, *name);
  if (names.empty()) {
    // The folder last: a long path is what the line's limit cuts, not the advice.
    std::error_code error;
    SetDlgItemString(dialog, kDescriptionBox,
                     std::string("Could not find any GameDLLs!") + kLineEnd + "Please get some, and restart the program!" +
                         kLineEnd + "Game modules (*.so files) are looked for in the working folder:" + kLineEnd +
                         std::filesystem::current_path(error).string());
  } else {
    dialog->SelectListItem(kGamesList, 0);  // its selection shows the description
  }
}

GameModuleRef GameModuleAt(int32_t index) {
  ListMutex::Lock lock(GameListMutex);
  auto it = Games().begin();
  for (int32_t step = 0; step < index && it != Games().end(); ++step) ++it;
  return it == Games().end() ? nullptr : *it;
}

std::string GameDescriptionText(int32_t index) {
  const GameModuleRef module = GameModuleAt(index);
  if (!module) return {};
  const GameInfo& info = module->Info;
  std::string text;
  text += "Name: " + GameNameOf(*module) + kLineEnd;
  text += "Version: " + GameVersionText(info) + kLineEnd;
  text += std::string("Type: ") + GameTypeText(info.GameType) + kLineEnd;
  text += std::string("Description:") + kLineEnd;
  text += FieldText(info.Description, sizeof info.Description) + kLineEnd;
  return CutToLine(text);
}

std::string GameVersionText(const GameInfo& info) {
  return std::to_string(info.VersionMajor) + "." + std::to_string(info.VersionMinor) + "." +
         std::to_string(info.VersionRevision) + " (Zelmark v" + std::to_string(info.ProtocolMajor) + "." +
         std::to_string(info.ProtocolMinor) + ")";
}

GameModuleRef FindGameModule(std::string_view name, uint16_t protocolMajor, uint16_t protocolMinor) {
  ListMutex::Lock lock(GameListMutex);
  for (const auto& record : Games()) {
    if (GameNameOf(*record) == name && record->Info.ProtocolMajor == protocolMajor &&
        record->Info.ProtocolMinor == protocolMinor)
      return record;
  }
  return nullptr;
}

void EmptyGameList(MainDialogPort* dialog) {
  std::list<ModuleFile> held;
  {
    ListMutex::Lock lock(GameListMutex);
    Games().clear();  // a set-up or a game that still holds its record keeps it
    held.swap(HeldModules());
  }
  // Unloaded outside the lock: a module's clean-up is its own code.
  held.clear();
  if (dialog) dialog->DeleteAllListItems(kGamesList);
}

}  // namespace quorvil
