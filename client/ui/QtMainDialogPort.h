#pragma once
// The main dialog as the client's logic sees it: every routine is one call
// that the window thread carries out on the dialog's controls. Before the
// dialog exists and after it is gone the calls have no effect.
// Attach, Detach: window thread. Everything else: any thread.

#include "client/core/window/MainDialogPort.h"
#include "client/core/window/WindowTable.h"

#include <QPointer>

#include <functional>
#include <map>

class QWidget;

namespace quorvil {

class ChatPane;
class InvitationStatusDialog;
class MainDialog;
class WindowThread;

class QtMainDialogPort : public MainDialogPort {
public:
  QtMainDialogPort(WindowThread& windowThread, WindowTable& windows);

  void Attach(MainDialog* dialog, std::function<void()> closeFrame, ChatPane* chat = nullptr);
  void Detach();

  std::string QueryItemText(ItemId item) override;
  void SetItemText(ItemId item, std::string_view text) override;
  void SetItemPresParam(ItemId item, PresParam param, uint32_t value) override;
  void EnableItem(ItemId item, bool enabled) override;
  bool IsItemChecked(ItemId item) override;

  int32_t ListItemCount(ItemId list) override;
  int32_t InsertListItem(ItemId list, int32_t index, std::string_view text) override;
  void DeleteListItem(ItemId list, int32_t index) override;
  void DeleteAllListItems(ItemId list) override;
  void SetListItemHandle(ItemId list, int32_t index, uint32_t handle) override;
  uint32_t ListItemHandle(ItemId list, int32_t index) override;
  int32_t ListSelection(ItemId list) override;
  void SelectListItem(ItemId list, int32_t index) override;
  int32_t FindListItemByHandle(ItemId list, uint32_t handle) override;
  uint32_t SelectedItemHandle(ItemId list) override;
  void ApplyListChanges(ItemId list, const std::vector<ListChange>& changes) override;

  BoxAnswer ShowMessageBox(const MessageBoxRequest& request) override;
  WindowHandle OpenMessageBox(const MessageBoxRequest& request) override;
  WindowTable* Windows() override { return &windows_; }
  WindowHandle OpenInvitationStatus() override;
  void SetWindowItemText(WindowHandle window, ItemId item, std::string_view text) override;
  void RunAsOneCall(const std::function<void()>& work) override;
  void AppendChatLine(const std::string& latin1, bool attention) override;
  void ShowChatState(ChatState state) override;
  void PostClose() override;
  void ReleaseModuleWindows(const void* addressInModule) override;

private:
  QWidget* Item(ItemId item) const;  // window thread
  // Runs work on the window thread and waits; nothing once the loop has ended.
  template <typename Work>
  void OnWindowThread(Work&& work);

  WindowThread& windowThread_;
  WindowTable& windows_;

  QPointer<MainDialog> dialog_;        // window thread
  QPointer<ChatPane> chat_;            // window thread
  std::function<void()> closeFrame_;  // window thread
  std::map<WindowHandle, QPointer<InvitationStatusDialog>> statusDialogs_;  // window thread
};

}  // namespace quorvil
