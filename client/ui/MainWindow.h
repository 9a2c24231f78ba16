#pragma once
// The main frame window: title, icon, menu, the client area that holds the
// main dialog and lays it out on every resize, and the chat pane below it. Closing it (its close
// button, "E~xit", "~Quit", a close posted by any thread) first asks the
// close question, if one is set and the close does not skip it; then it stores
// the window position, hides it and reports the end of the main dialog.
// Window thread only.

#include "client/core/window/DialogCommands.h"
#include "client/core/window/MainDialogPort.h"

#include <QMainWindow>

#include <functional>
#include <memory>

namespace quorvil {

class ChatPane;
class MainDialog;
class QtLayoutSurface;

constexpr const char* kSettingsApplication = "QuorvilClient";
constexpr const char* kWindowPositionKey = "Main_Window_Presentation_Parameters";
// Kept beside the window position, as the user's profile.
constexpr const char* kAutoRejectKey = "Auto_Reject_Invitations";
constexpr const char* kRouterForwardKey = "Let_Router_Forward_Invitations";
constexpr const char* kExternalPortKey = "Router_External_Port";
// The last port the router forwarded, kept with the window settings; 0:
// none. The window thread reads it from the settings (they are not for
// several threads at once) as it restores the window and writes it as it
// stores the window's place; any thread may call both without waiting.
uint16_t StoredExternalPort();
void StoreExternalPortLater(uint16_t port);
constexpr const char* kMainWindowTitle = "Quorvil Client";

// "Quorvil Client — Cleo", so that two clients on one desktop are told
// apart; the bare title while the client goes by no name.
QString MainWindowTitle(const QString& userName);

// Whether a close asks its question first; a signal's close never does.
enum class CloseQuestion { Ask, Skip };

class MainWindow : public QMainWindow {
  Q_OBJECT

public:
  // The room of the reachability line between the dialog and the chat: its
  // usual two lines.
  static constexpr int kReachabilityLineHeight = 36;
  // The smallest frame: the dialog's, the reachability line and half the chat's first height.
  static QSize MinimumFrameSize();

  // port, commands: as the main dialog takes them. onClosed: runs once the
  // window has closed.
  explicit MainWindow(MainDialogPort* port = nullptr, const DialogCommands& commands = {},
                      std::function<void()> onClosed = {});
  ~MainWindow() override;

  MainDialog* Dialog() const { return dialog_; }
  ChatPane* Chat() const { return chat_; }
  // The menu commands, whatever their source.
  void Command(int id);
  // A close that is queued, not carried out at once (WM_CLOSE posted).
  // Skip: from now on no close asks the question.
  void PostClose(CloseQuestion question = CloseQuestion::Ask);
  // Asked before the window closes; false keeps it open.
  void SetCloseQuestion(std::function<bool()> question) { closeQuestion_ = std::move(question); }

  // The window position and the "Auto reject invitations" check box, in
  // the user's profile.
  void RestoreWindowPos();
  void StoreWindowPos();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void BuildMenu();
  QWidget* client_ = nullptr;
  MainDialog* dialog_ = nullptr;
  ChatPane* chat_ = nullptr;
  std::unique_ptr<QtLayoutSurface> surface_;
  std::function<void()> onClosed_;
  std::function<bool()> closeQuestion_;
  bool skipQuestion_ = false;
};

}  // namespace quorvil
