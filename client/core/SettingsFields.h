#pragma once
// The main dialog's two settings fields, the user name (60039) and the server
// address (60040), as the dialog procedure handles them when they gain and
// lose the focus. A changed valid name is asked of the lobby server, which
// confirms it (or keeps the old one) with a CLIENTINFO; a changed valid
// address makes the server link reconnect; an invalid text springs back.
// Window thread only.

#include <string>

namespace quorvil {

class SettingsFields {
public:
  void UserNameFocused();      // EN_SETFOCUS of 60039
  void UserNameFocusLost();    // EN_KILLFOCUS of 60039
  void ServerFocused();        // EN_SETFOCUS of 60040
  void ServerFocusLost();      // EN_KILLFOCUS of 60040

private:
  std::string nameAtFocus_;
  std::string serverAtFocus_;
};

}  // namespace quorvil
