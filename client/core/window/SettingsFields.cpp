#include "client/core/window/SettingsFields.h"

#include "client/core/process/ClientGlobals.h"
#include "client/core/window/DialogControls.h"
#include "client/core/window/InputValidation.h"
#include "client/core/process/Settings.h"
#include "common/StringRoutines.h"

namespace quorvil {

void SettingsFields::UserNameFocused() { nameAtFocus_ = QueryDlgItemString(&dialog_, kUserNameField); }

void SettingsFields::UserNameFocusLost() {
  const std::string text = QueryDlgItemString(&dialog_, kUserNameField);
  if (!IsValidUserName(text)) {
    SetDlgItemString(&dialog_, kUserNameField, nameAtFocus_);
    return;
  }
  if (text == nameAtFocus_) return;
  // The choice is kept whatever the server says, and asked for again at
  // every registration; UserName changes only when the server grants it.
  // Without a connection the request is dropped, and the registration asks.
  ChosenUserName.Set(text);
  if (lobby_) lobby_->AskForName(text);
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
