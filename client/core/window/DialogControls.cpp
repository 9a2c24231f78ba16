/*
 * Passes reads and changes of the main dialog on to its port, and turns a null port into a neutral
 * answer: -1 for an index, 0 for a handle, an empty text or BoxAnswer::None. Texts go through
 * CutToLine in both directions, and outgoing ones then end at their first zero byte.
 */
#include "client/core/window/DialogControls.h"

#include "common/StringRoutines.h"

namespace quorvil {
namespace {

// Texts go to the window system zero-terminated: a zero byte ends them.
std::string_view ZeroTerminated(std::string_view text) {
  size_t end = text.find('\0');
  return end == std::string_view::npos ? text : text.substr(0, end);
}

}  // namespace

void SetStatusText(MainDialogPort* dialog, std::string_view text) { SetDlgItemString(dialog, kStatusLine, text); }

void SetStatusPresParam(MainDialogPort* dialog, PresParam param, uint32_t value) {
  if (dialog) dialog->SetItemPresParam(kStatusLine, param, value);
}

int32_t FindListItemByHandle(MainDialogPort* dialog, ItemId list, uint32_t handle) {
  return dialog ? dialog->FindListItemByHandle(list, handle) : -1;
}

uint32_t SelectedItemHandle(MainDialogPort* dialog, ItemId list) {
  return dialog ? dialog->SelectedItemHandle(list) : 0;
}

std::string QueryDlgItemString(MainDialogPort* dialog, ItemId item) {
  return dialog ? CutToLine(dialog->QueryItemText(item)) : std::string();
}

void SetDlgItemString(MainDialogPort* dialog, ItemId item, std::string_view text) {
  // Kept as one expression: ZeroTerminated returns a view into its argument, so a temporary from
  // CutToLine has to live until SetItemText returns.
  if (dialog) dialog->SetItemText(item, ZeroTerminated(CutToLine(text)));
}

BoxAnswer ShowMessageBox(MainDialogPort* dialog, const MessageBoxRequest& request) {
  return dialog ? dialog->ShowMessageBox(request) : BoxAnswer::None;
}

void ShowWarning(MainDialogPort* dialog, std::string text, std::string title) {
  ShowMessageBox(dialog, {BoxOwner::Desktop, std::move(text), std::move(title), BoxButtons::Ok, BoxIcon::Warning});
}

}  // namespace quorvil
