/*
 * Passes requests on the main dialog to the installed port. Each routine loads the pointer once
 * and then uses that copy, so an uninstall on another thread cannot turn it null between the test
 * and the call.
 */
#include "client/core/DialogControls.h"

#include "common/StringRoutines.h"

#include <atomic>

namespace quorvil {
namespace {

std::atomic<MainDialogPort*> installedPort{nullptr};

// Texts go to the window system zero-terminated: a zero byte ends them.
std::string_view ZeroTerminated(std::string_view text) {
  // A text of "ab", a zero byte and "cd" goes on as "ab".
  size_t end = text.find('\0');
  return end == std::string_view::npos ? text : text.substr(0, end);
}

}  // namespace

void InstallMainDialogPort(MainDialogPort* port) { installedPort.store(port); }
MainDialogPort* MainDialogWindow() { return installedPort.load(); }

void SetStatusText(std::string_view text) { SetDlgItemString(kStatusLine, text); }

void SetStatusPresParam(PresParam param, uint32_t value) {
  if (auto* port = MainDialogWindow()) port->SetItemPresParam(kStatusLine, param, value);
}

int32_t FindListItemByHandle(ItemId list, uint32_t handle) {
  auto* port = MainDialogWindow();
  return port ? port->FindListItemByHandle(list, handle) : -1;
}

uint32_t SelectedItemHandle(ItemId list) {
  auto* port = MainDialogWindow();
  if (!port) return 0;
  // A negative index means that nothing is selected, so no handle is asked for.
  int32_t index = port->ListSelection(list);
  return index < 0 ? 0 : port->ListItemHandle(list, index);
}

std::string QueryDlgItemString(ItemId item) {
  auto* port = MainDialogWindow();
  return port ? CutToLine(port->QueryItemText(item)) : std::string();
}

void SetDlgItemString(ItemId item, std::string_view text) {
  // The cut text lives until SetItemText returns, so the view passed is valid for that call and no
  // longer.
  if (auto* port = MainDialogWindow()) port->SetItemText(item, ZeroTerminated(CutToLine(text)));
}

BoxAnswer ShowMessageBox(const MessageBoxRequest& request) {
  auto* port = MainDialogWindow();
  // With no port there is nobody to ask, so the caller gets None at once.
  return port ? port->ShowMessageBox(request) : BoxAnswer::None;
}

}  // namespace quorvil
