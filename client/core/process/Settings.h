#pragma once
// The client's two settings and their file, Settings.cli in the working
// directory: line 1 the user name, line 2 the lobby server address.
// The globals: any thread. The file routines: the main thread, at start and end.

#include "client/core/window/MainDialogPort.h"
#include "client/core/process/SharedText.h"

#include <string>
#include <string_view>

namespace quorvil {

// The name the lobby server has this client under, as it last confirmed it.
extern SharedText UserName;
// The name the user chose: asked for at every registration, and what the
// file keeps. The server refuses it while another player holds it; the
// client is then known under UserName for the time being.
extern SharedText ChosenUserName;
extern SharedText ServerAddress;  // host ":" port

constexpr const char* kSettingsFileName = "Settings.cli";
constexpr const char* kDefaultUserName = "Unnamed";
constexpr const char* kDefaultServerAddress = "localhost:630";

void LoadSettings();  // leaves both settings alone when the file cannot be read
// Silently gives up when the file cannot be written; the old file then stays whole.
void SaveSettings();
void ShowSettings(MainDialogPort* dialog);  // into the main dialog's two entry fields

// The same on a file of another name. The new file is written beside the
// old one and renamed over it once it is on the disk, so that a crash or a
// full disk leaves the old file whole, and a link in its place is replaced,
// never followed. True when the file was replaced.
void LoadSettingsFrom(const std::string& path);
bool SaveSettingsTo(const std::string& path);

// The two lines of a settings file's bytes, by the file's reading rules: a
// line ends at LF, CR is dropped, byte 26 ends the file, a line keeps its
// first 255 characters, and a missing line is empty.
struct SettingsLines {
  std::string userName;
  std::string serverAddress;
};
SettingsLines ParseSettings(std::string_view bytes);
std::string FormatSettings(std::string_view userName, std::string_view serverAddress);

}  // namespace quorvil
