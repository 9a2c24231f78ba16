#pragma once
// The control routines through which every thread reads and changes the
// main dialog, through the port that the window layer hands in. A null port
// (no window, or tests of the logic alone) makes them do nothing. Any thread.

#include "client/core/window/MainDialogPort.h"

#include <string>
#include <string_view>

namespace quorvil {

void SetStatusText(MainDialogPort* dialog, std::string_view text);
void SetStatusPresParam(MainDialogPort* dialog, PresParam param, uint32_t value);
int32_t FindListItemByHandle(MainDialogPort* dialog, ItemId list, uint32_t handle);
uint32_t SelectedItemHandle(MainDialogPort* dialog, ItemId list);  // 0 with nothing selected
std::string QueryDlgItemString(MainDialogPort* dialog, ItemId item);
void SetDlgItemString(MainDialogPort* dialog, ItemId item, std::string_view text);

BoxAnswer ShowMessageBox(MainDialogPort* dialog, const MessageBoxRequest& request);
// The warning of a thread that cannot go on: OK, the warning icon, owned by
// the desktop so that it blocks nothing but the asking thread.
void ShowWarning(MainDialogPort* dialog, std::string text, std::string title);

// An RGB colour value of the presentation parameters.
constexpr uint32_t Rgb(uint32_t red, uint32_t green, uint32_t blue) {
  return (red << 16) | (green << 8) | blue;
}

}  // namespace quorvil
