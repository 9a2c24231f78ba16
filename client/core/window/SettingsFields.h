#pragma once
// The main dialog's two settings fields, the user name (60039) and the server
// address (60040), as the dialog procedure handles them when they gain and
// lose the focus. A changed valid name is asked of the lobby server, which
// confirms it (or keeps the old one) with a CLIENTINFO; a changed valid
// address makes the server link reconnect; an invalid text springs back.
// Nothing here waits on the network. Window thread only.

#include "client/core/window/DialogIds.h"
#include "client/core/lobby/LobbyLink.h"
#include "client/core/window/MainDialogPort.h"

#include <string>
#include <string_view>

namespace quorvil {

class SettingsFields {
public:
  // lobby: where a new name and a new address go (nullptr: nowhere).
  SettingsFields(MainDialogPort& dialog, LobbyLink* lobby) : dialog_(dialog), lobby_(lobby) {}

  void UserNameFocused();      // EN_SETFOCUS of 60039
  void UserNameFocusLost();    // EN_KILLFOCUS of 60039
  void ServerFocused();        // EN_SETFOCUS of 60040
  void ServerFocusLost();      // EN_KILLFOCUS of 60040
  // The program (not the user) has written the field: its text is what the
  // user saw, so leaving the field unchanged afterwards changes nothing.
  void TextShown(ItemId field, std::string_view text);

private:
  MainDialogPort& dialog_;
  LobbyLink* const lobby_;
  std::string nameAtFocus_;
  std::string serverAtFocus_;
};

}  // namespace quorvil
