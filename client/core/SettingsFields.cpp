#include "client/core/SettingsFields.h"

#include "client/core/ClientGlobals.h"
#include "client/core/DialogControls.h"
#include "client/core/InputValidation.h"
#include "client/core/Settings.h"
#include "common/LobbyProtocol.h"
#include "common/StringRoutines.h"

namespace quorvil {

void SettingsFields::UserNameFocused() { nameAtFocus_ = QueryDlgItemString(&dialog_, kUserNameField); }

void SettingsFields::UserNameFocusLost() {
  const std::string text = QueryDlgItemString(&dialog_, kUserNameField);
  if (!IsValidUserName(text)) {
    SetDlgItemString(&dialog_, kUserNameField, nameAtFocus_);
    return;
  }
  // UserName itself changes only when the server reports the name back.
  // Without a connection the line is dropped, as the next registration
  // brings the server's name back into the field.
  if (text != nameAtFocus_ && lobby_) lobby_->PostLine(lobby::SetNameLine(text));
}

void SettingsFields::ServerFocused() { serverAtFocus_ = QueryDlgItemString(&dialog_, kServerField); }

void SettingsFields::ServerFocusLost() {
  const std::string text = QueryDlgItemString(&dialog_, kServerField);
  if (!IsValidServerAddress(text)) {
    SetDlgItemString(&dialog_, kServerField, serverAtFocus_);
    return;
  }
  if (text != serverAtFocus_) {
    ServerAddress.Set(text);
    if (lobby_) lobby_->RequestReconnect();
  }
}

void SettingsFields::TextShown(ItemId field, std::string_view text) {
  if (field == kUserNameField) nameAtFocus_ = CutToLine(text);
  if (field == kServerField) serverAtFocus_ = CutToLine(text);
}

}  // namespace quorvil
