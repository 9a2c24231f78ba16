#pragma once
// What the client's logic needs of the main dialog and of message boxes. The
// window layer implements it; every call is one synchronous call that the
// window thread carries out, so a compound look-up sees the controls in one
// state. Once the window thread's loop has ended, calls return at once
// without effect (texts empty, indexes -1, answers None). Any thread.

#include "client/core/window/DialogIds.h"
#include "client/core/window/WindowTable.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvil {

// List positions, as the list box messages take them.
constexpr int32_t kListEnd = -1;             // LIT_END
constexpr int32_t kListSortAscending = -3;   // LIT_SORTASCENDING
constexpr int32_t kNoListItem = -1;          // LIT_NONE

enum class PresParam { ForegroundColor, BackgroundColor };  // PP_*COLOR, RGB values

enum class BoxOwner { Desktop, MainDialog };
enum class BoxButtons { Ok, YesNo };
enum class BoxIcon { Error, Warning, Information, Question };
enum class BoxAnswer { None, Ok, Yes, No };

struct MessageBoxRequest {
  BoxOwner owner = BoxOwner::Desktop;
  std::string text;
  std::string title;  // empty: the box has no caption of its own
  BoxButtons buttons = BoxButtons::Ok;
  BoxIcon icon = BoxIcon::Error;
};

// One change of a list box in a batch that the window applies in order.
struct ListChange {
  enum class Kind {
    DeleteAll,       // every item goes
    DeleteByHandle,  // the first item whose handle is the value, if there is one
    InsertSorted,    // the text in ascending order, the new item given the handle
  };
  Kind kind = Kind::DeleteAll;
  uint32_t handle = 0;
  std::string text;
  std::string note;  // UTF-8, shown after the text: what the lobby says of the player
  bool operator==(const ListChange&) const = default;
};

class MainDialogPort {
public:
  virtual ~MainDialogPort() = default;

  // Texts of entry fields, labels, the status line and the description boxes.
  virtual std::string QueryItemText(ItemId item) = 0;
  virtual void SetItemText(ItemId item, std::string_view text) = 0;
  virtual void SetItemPresParam(ItemId item, PresParam param, uint32_t value) = 0;
  virtual void EnableItem(ItemId item, bool enabled) = 0;
  virtual bool IsItemChecked(ItemId item) = 0;

  // List boxes. Indexes count from 0; handles are 32-bit values per item.
  virtual int32_t ListItemCount(ItemId list) = 0;
  virtual int32_t InsertListItem(ItemId list, int32_t index, std::string_view text) = 0;
  virtual void DeleteListItem(ItemId list, int32_t index) = 0;
  virtual void DeleteAllListItems(ItemId list) = 0;
  virtual void SetListItemHandle(ItemId list, int32_t index, uint32_t handle) = 0;
  virtual uint32_t ListItemHandle(ItemId list, int32_t index) = 0;
  virtual int32_t ListSelection(ItemId list) = 0;  // first selected item, or -1
  virtual void SelectListItem(ItemId list, int32_t index) = 0;
  // The index of the first item whose handle is the value, or -1; one call.
  virtual int32_t FindListItemByHandle(ItemId list, uint32_t handle) = 0;
  // The handle of the first selected item, or 0 with nothing selected; one call.
  virtual uint32_t SelectedItemHandle(ItemId list) = 0;

  // The changes in order, as one call: the list box passes through the same
  // states as with one call per change, but only the last one is drawn.
  virtual void ApplyListChanges(ItemId list, const std::vector<ListChange>& changes) = 0;

  // Shown by the window thread; the caller waits for the answer.
  virtual BoxAnswer ShowMessageBox(const MessageBoxRequest& request) = 0;
  // Opens the box in the window table and returns at once; its result is
  // the answer as an int (BoxAnswer). kNoWindow once the loop has ended.
  virtual WindowHandle OpenMessageBox(const MessageBoxRequest& request) = 0;

  // The table that OpenMessageBox and OpenInvitationStatus open their
  // windows in, for waiting on them and closing them; nullptr without one.
  virtual WindowTable* Windows() { return nullptr; }
  // Opens a "Client-to-Client connection" status dialog, owned by the
  // desktop, and returns at once. Its button, Esc and its close command end
  // it. kNoWindow when it cannot be opened.
  virtual WindowHandle OpenInvitationStatus() { return kNoWindow; }
  // Sets the text of a control of a window opened through this port (one
  // call, waited for); nothing for a window that has ended.
  virtual void SetWindowItemText(WindowHandle /*window*/, ItemId /*item*/, std::string_view /*text*/) {}

  // Runs work as one call that the window thread carries out, the port's
  // own calls inside it included, so that a look-up and the change it
  // decides see the controls in one state; nothing once the loop has ended.
  virtual void RunAsOneCall(const std::function<void()>& work) { work(); }

  // The chat pane: a line at the end of the conversation (attention: the
  // window asks for the user's attention as an invitation does), and
  // whether the server of this connection has chat; neither is waited for.
  virtual void AppendChatLine(const std::string& /*latin1*/, bool /*attention*/) {}
  enum class ChatState { NotYet, Available, NotAvailable };
  virtual void ShowChatState(ChatState /*state*/) {}

  // Posts a close to the main window (WM_CLOSE), not waited for.
  virtual void PostClose() = 0;

  // Before the last use of a game module in the process unloads it: closes
  // every window whose code lies in the module that holds the address, and
  // runs whatever the module queued for the window thread, so that none of
  // its code is left to run. Every window of the module counts, so it must
  // not be called while another use of the module may still own one.
  // Waits until that is done; nothing once the loop has ended.
  virtual void ReleaseModuleWindows(const void* addressInModule) = 0;
};

}  // namespace quorvil
