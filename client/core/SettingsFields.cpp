#include "client/core/SettingsFields.h"

#include "client/core/ClientGlobals.h"
#include "client/core/DialogControls.h"
#include "client/core/InputValidation.h"
#include "client/core/Settings.h"
#include "common/LineTransport.h"
#include "common/LobbyProtocol.h"

namespace quorvil {

void SettingsFields::UserNameFocused() { nameAtFocus_ = QueryDlgItemString(kUserNameField); }

void SettingsFields::UserNameFocusLost() {
  const std::string text = QueryDlgItemString(kUserNameField);
  if (!IsValidUserName(text)) {
    SetDlgItemString(kUserNameField, nameAtFocus_);
    return;
  }
  // UserName itself changes only when the server reports the name back.
  if (text != nameAtFocus_) SendLine(ServerSocket.load(), lobby::SetNameLine(text));
}

void SettingsFields::ServerFocused() { serverAtFocus_ = QueryDlgItemString(kServerField); }

void SettingsFields::ServerFocusLost() {
  const std::string text = QueryDlgItemString(kServerField);
  if (!IsValidServerAddress(text)) {
    SetDlgItemString(kServerField, serverAtFocus_);
    return;
  }
  if (text != serverAtFocus_) {
    ServerAddress.Set(text);
    ReconnectRequested.Set();
    CancelSocket(ServerSocket.load());
  }
}

}  // namespace quorvil
