#include "client/ui/MainDialog.h"

#include "client/ui/DialogTemplate.h"
#include "client/ui/Text.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

namespace quorvil {

const DialogDefinition& MainDialogTemplate() {
  using enum ControlKind;
  using enum ColorIndex;
  static const ControlTemplate controls[] = {
      {kSettingsGroup, GroupBox, "Settings", 0, 4, 180, 129, 29},
      {kUserNameLabel, Text, "Username:", kAutoSize, 8, 193, 0, 0},
      {kServerLabel, Text, "Server:", kAutoSize, 8, 183, 0, 0},
      {kUserNameField, EntryField, "Username", kTabStop, 43, 194, 46, 6},
      {kServerField, EntryField, "Server:Port", kTabStop, 43, 183, 46, 6},
      {kAdvancedGroup, GroupBox, "Advanced settings", 0, 136, 180, 129, 29},
      {kAutoRejectCheckBox, CheckBox, "Auto ~reject invitations", kTabStop, 139, 194, 117, 8},
      {kRouterForwardCheckBox, CheckBox, "Let the router ~forward invitations", kTabStop | kWordBreak, 139, 184, 125, 8},
      {kGamesGroup, GroupBox, "Available games", 0, 4, 18, 129, 159},
      {kGamesList, ListBox, nullptr, kTabStop, 8, 81, 121, 88},
      {kDescriptionLabel, Text, "Description:", kCentered, 10, 73, 117, 7},
      {kDescriptionBox, MultiLineEdit, "Description of the selected game", kTabStop, 8, 32, 121, 39},
      {kSetupGameButton, PushButton, "~Setup game", kDisabled | kTabStop | kAutoSize, 86, 20, 0, 0},
      {kPlayersGroup, GroupBox, "Available players", 0, 136, 18, 129, 159},
      {kPlayersList, ListBox, nullptr, kTabStop, 140, 81, 121, 88},
      {kInformationLabel, Text, "Information about the player:", kCentered, 140, 73, 117, 7},
      {kInformationBox, MultiLineEdit, "Information about the selected player...", kTabStop, 140, 32, 121, 39},
      {kPingPlayerButton, PushButton, "~Ping player", kTabStop | kAutoSize, 218, 20, 0, 0},
      {kInviteButton, PushButton, "~Invite!", kTabStop | kDefault, 8, 3, 38, 12},
      {kStatusLine, Text, "Welcome to Quorvil Client!", kCentered | kWordBreak, 49, 5, 173, 8, FontFace::Dialog,
       White, DarkGray},
      {kQuitButton, PushButton, "~Quit", kTabStop, 224, 3, 38, 12},
      {kReachabilityLine, Text, "", kWordBreak, 8, 17, 253, 14},
  };
  static const DialogDefinition definition{kMainDialogId, "Quorvil Client", 269, 220, controls};
  return definition;
}

MainDialog::MainDialog(QWidget* client, std::function<void()> onQuit, MainDialogPort* port,
                       const DialogCommands& commands)
    : QDialog(client) {
  if (port) {
    settingsFields_.emplace(*port, commands.lobby);
    gameSelection_.emplace(*port);
  }
  setWindowFlags(Qt::Widget);  // a child of the client area, not a window (QDialog's constructor makes one)
  setObjectName(QString::number(kMainDialogId));
  setFont(FontFor(FontFace::Dialog));
  items_ = BuildDialog(this, MainDialogTemplate());
  // The limits the dialog sets when it starts (the template says 32).
  static_cast<QLineEdit*>(Item(kUserNameField))->setMaxLength(20);
  static_cast<QLineEdit*>(Item(kServerField))->setMaxLength(80);
  // Names for screen readers (and for tests that find the controls as they do).
  static constexpr std::pair<ItemId, const char*> kAccessibleNames[] = {
      {kUserNameField, "Username"},        {kServerField, "Server"},
      {kGamesList, "Available games"},     {kDescriptionBox, "Description"},
      {kPlayersList, "Available players"}, {kInformationBox, "Information about the player"},
      {kStatusLine, "Status"},             {kReachabilityLine, "Reachability"},
      {kRouterForwardCheckBox, "Let the router forward invitations"},
  };
  for (const auto& [id, name] : kAccessibleNames) Item(id)->setAccessibleName(QString::fromLatin1(name));
  // A player's entry that does not fit keeps its name and what the player
  // is doing (" — in a game", at its end) in view; the address gives way.
  static_cast<QListWidget*>(Item(kPlayersList))->setTextElideMode(Qt::ElideMiddle);
  static_cast<QLabel*>(Item(kUserNameLabel))->setBuddy(Item(kUserNameField));
  static_cast<QLabel*>(Item(kServerLabel))->setBuddy(Item(kServerField));
  Item(kUserNameField)->installEventFilter(this);
  Item(kServerField)->installEventFilter(this);
  if (gameSelection_) {
    connect(static_cast<QListWidget*>(Item(kGamesList)), &QListWidget::currentRowChanged, this, [this](int row) {
      if (row >= 0) gameSelection_->Selected(row);
    });
    connect(static_cast<QPushButton*>(Item(kSetupGameButton)), &QPushButton::clicked, this,
            [this] { gameSelection_->SetupPressed(); });
  }
  const auto onClick = [this](ItemId button, const std::function<void()>& command) {
    if (command) connect(static_cast<QPushButton*>(Item(button)), &QPushButton::clicked, this, [command] { command(); });
  };
  onClick(kInviteButton, commands.invite);
  onClick(kPingPlayerButton, commands.ping);
  if (commands.playerSelected) {
    connect(static_cast<QListWidget*>(Item(kPlayersList)), &QListWidget::itemSelectionChanged, this,
            [selected = commands.playerSelected] { selected(); });
  }
  connect(static_cast<QPushButton*>(Item(kQuitButton)), &QPushButton::clicked, this,
          [onQuit = std::move(onQuit)] { onQuit(); });
}

QWidget* MainDialog::Item(ItemId id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

MainDialog::~MainDialog() {
  closing_ = true;
  // The fields outlive this object's members while the base class destroys
  // its children, so their focus changes must no longer reach us.
  Item(kUserNameField)->removeEventFilter(this);
  Item(kServerField)->removeEventFilter(this);
}

void MainDialog::TextShown(ItemId field, std::string_view text) {
  if (settingsFields_) settingsFields_->TextShown(field, text);
  if (field == kUserNameField) emit UserNameShown(ToQString(text));
}

namespace {

// Whether a focus change is the user entering or leaving the field. The
// window losing or regaining activation, or a menu opening, moves no focus
// inside the dialog: the field still has it when the user comes back. Nor
// is the window closing the user leaving the field.
bool IsUsersFocusChange(const QFocusEvent& event, bool closing) {
  if (closing) return false;
  return event.reason() != Qt::ActiveWindowFocusReason && event.reason() != Qt::PopupFocusReason;
}

}  // namespace

bool MainDialog::eventFilter(QObject* watched, QEvent* event) {
  const bool gained = event->type() == QEvent::FocusIn, lost = event->type() == QEvent::FocusOut;
  if ((gained || lost) && settingsFields_ && IsUsersFocusChange(*static_cast<QFocusEvent*>(event), closing_)) {
    if (watched == Item(kUserNameField)) {
      gained ? settingsFields_->UserNameFocused() : settingsFields_->UserNameFocusLost();
    } else if (watched == Item(kServerField)) {
      gained ? settingsFields_->ServerFocused() : settingsFields_->ServerFocusLost();
    }
  }
  return QDialog::eventFilter(watched, event);
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();  // Esc never dismisses the main dialog
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace quorvil
