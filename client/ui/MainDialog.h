#pragma once
// The main dialog (template 1000): the settings fields, the games and players
// lists, the buttons and the status line. It fills the main window's client
// area and lives inside it, so it is a dialog without a frame of its own.
// Window thread only.

#include "client/core/window/DialogCommands.h"
#include "client/core/window/DialogIds.h"
#include "client/core/window/SettingsFields.h"
#include "client/games/GameSelection.h"

#include <QDialog>

#include <functional>
#include <map>
#include <optional>
#include <string_view>

namespace quorvil {

struct DialogDefinition;
const DialogDefinition& MainDialogTemplate();

class MainDialog : public QDialog {
  Q_OBJECT

public:
  // onQuit: what "~Quit" does (post a close to the main window). port: the
  // dialog as the logic sees it, through which the settings fields read and
  // write themselves; without one the fields' focus changes do nothing.
  // commands: where the fields send a new name and a new address, and
  // what "~Invite!" does.
  MainDialog(QWidget* client, std::function<void()> onQuit, MainDialogPort* port = nullptr,
             const DialogCommands& commands = {});
  ~MainDialog() override;

  QWidget* Item(ItemId id) const;  // nullptr for an unknown id
  const std::map<ItemId, QWidget*>& Items() const { return items_; }

  void reject() override {}  // the main dialog is never dismissed

  // The program has written the field's text (not the user).
  void TextShown(ItemId field, std::string_view text);

signals:
  // The program has shown the name the client goes by (the user name field).
  void UserNameShown(const QString& name);

public:
  // The window is closing: from here on, focus changes are not the user's.
  void BeginClose() { closing_ = true; }

protected:
  void keyPressEvent(QKeyEvent* event) override;
  // The two settings fields' focus changes (EN_SETFOCUS, EN_KILLFOCUS).
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  std::map<ItemId, QWidget*> items_;
  std::optional<SettingsFields> settingsFields_;
  std::optional<GameSelection> gameSelection_;
  bool closing_ = false;
};

}  // namespace quorvil
