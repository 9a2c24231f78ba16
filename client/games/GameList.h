#pragma once
// The game modules found in the working folder at start-up, and the games
// list box that shows them: item i of the list box is record i of GameList,
// counting from the head. Records are made by the scan and live until the
// process ends (a set-up or a game may still hold one); EmptyGameList only
// takes them out of the list. The scan's load of each listed module is held
// until EmptyGameList, so that a game's or a set-up's load of the same file
// finds the code that the probe ran already mapped: no file is read and no
// initializer of the module runs again on the way to a game. Any thread,
// unless marked.

#include "client/core/window/MainDialogPort.h"
#include "client/games/ModuleIdentity.h"
#include "client/games/QuorvilGameModule.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvil {

struct GameModule {
  std::string FileName;  // the bare name as the folder listed it
  // The file that the probe loaded: a game is played only with that file.
  std::optional<ModuleIdentity> Identity;
  GameInfo Info{};       // as the module filled it in at the probe
  std::atomic<bool> SetupAvailable{false};
};
using GameModuleRef = std::shared_ptr<GameModule>;

// Fills GameList and the games list box, holding the load of each module
// listed; the main routine, once, at start-up.
void ScanGameModules(MainDialogPort* dialog);
// Loads the module, asks for its GameInfo, unloads it; nullptr when the file
// is no game module.
GameModuleRef ProbeGameModule(const std::string& fileName);
// The record at a list position (0 or less: the first), or nullptr.
GameModuleRef GameModuleAt(int32_t index);
// What the description field shows for the game at the position; at most
// 255 characters, empty when there is none.
std::string GameDescriptionText(int32_t index);
// "1.2.3 (Zelmark v1.0)": the game's version and its protocol level.
std::string GameVersionText(const GameInfo& info);
// The first record, from the head, with the name (exactly) and protocol level.
GameModuleRef FindGameModule(std::string_view name, uint16_t protocolMajor, uint16_t protocolMinor);
// Takes every record out of the list, empties the list box and lets go of
// the scan's loads: a module's code goes with the last game or set-up that
// still has it loaded. Never the network loop's thread (the last unload runs
// the module's own clean-up).
void EmptyGameList(MainDialogPort* dialog);

// The text up to a field's first zero byte, within the field.
std::string FieldText(const char* field, size_t size);
std::string GameNameOf(const GameModule& module);

}  // namespace quorvil
