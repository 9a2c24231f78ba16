#pragma once
// The control routines through which every thread reads and changes the
// main dialog. They go to the port installed by the window layer; with none
// installed (before the window exists, or in tests) they do nothing. Any thread.

#include "client/core/MainDialogPort.h"

#include <string>
#include <string_view>

namespace quorvil {

// Installs the window layer's port for the rest of the process (it must live
// as long); nullptr uninstalls.
void InstallMainDialogPort(MainDialogPort* port);
MainDialogPort* MainDialogWindow();

void SetStatusText(std::string_view text);
void SetStatusPresParam(PresParam param, uint32_t value);
int32_t FindListItemByHandle(ItemId list, uint32_t handle);
uint32_t SelectedItemHandle(ItemId list);  // 0 with nothing selected
std::string QueryDlgItemString(ItemId item);
void SetDlgItemString(ItemId item, std::string_view text);

BoxAnswer ShowMessageBox(const MessageBoxRequest& request);

// An RGB colour value of the presentation parameters.
constexpr uint32_t Rgb(uint32_t red, uint32_t green, uint32_t blue) {
  return (red << 16) | (green << 8) | blue;
}

}  // namespace quorvil
