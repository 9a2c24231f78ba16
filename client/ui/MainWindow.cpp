#include "client/ui/MainWindow.h"

#include "client/core/window/DialogIds.h"
#include "client/core/lobby/LobbyChat.h"
#include "client/core/lobby/PlayerList.h"
#include "client/ui/AboutDialog.h"
#include "client/ui/AppIcon.h"
#include "client/ui/ChatPane.h"
#include "client/ui/HelpWindow.h"
#include "client/ui/InputWatch.h"
#include "client/ui/MainDialog.h"
#include "client/ui/MainWindowLayout.h"
#include "client/ui/QtLayoutSurface.h"
#include "client/ui/Text.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QMenuBar>
#include <QResizeEvent>
#include <QSettings>
#include <QVBoxLayout>

#include <atomic>

namespace quorvil {
namespace {

// The frame's client area; every change of its size lays the dialog out.
class ClientArea : public QWidget {
public:
  using QWidget::QWidget;
  LayoutSurface* surface = nullptr;

protected:
  void resizeEvent(QResizeEvent* event) override {
    if (surface) {
      LayoutMainWindow(*surface, static_cast<uint16_t>(event->size().width()),
                       static_cast<uint16_t>(event->size().height()));
    }
  }
};

// The user's store of window positions, keyed by the application's name.
std::unique_ptr<QSettings> WindowSettings() {
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kSettingsApplication);
}

// What the user typed, said through the lobby; the players as the list has them.
std::function<void(const std::string&)> SayThrough(LobbyLink* lobby) {
  return [lobby](const std::string& typed) {
    std::vector<PlayerName> players;
    for (const PlayerEntry& entry : CopyPlayerList()) players.push_back({entry.Id, entry.Name});
    if (auto line = SayLineFor(typed, players); line && lobby) lobby->PostLine(*line);
  };
}

QCheckBox* AutoRejectBox(const MainDialog& dialog) {
  return static_cast<QCheckBox*>(dialog.Item(kAutoRejectCheckBox));
}

QCheckBox* RouterForwardBox(const MainDialog& dialog) {
  return static_cast<QCheckBox*>(dialog.Item(kRouterForwardCheckBox));
}

}  // namespace

namespace {
// Read by RestoreWindowPos, written into the settings by StoreWindowPos.
std::atomic<uint16_t> storedExternalPort{0};
}  // namespace

uint16_t StoredExternalPort() { return storedExternalPort.load(); }

void StoreExternalPortLater(uint16_t port) { storedExternalPort = port; }

QString MainWindowTitle(const QString& userName) {
  const QString title = QString::fromLatin1(kMainWindowTitle);
  return userName.isEmpty() ? title : title + QStringLiteral(" \u2014 ") + userName;
}

MainWindow::MainWindow(MainDialogPort* port, const DialogCommands& commands, std::function<void()> onClosed)
    : onClosed_(std::move(onClosed)) {
  setObjectName(QStringLiteral("MainFrameWindow"));
  setWindowTitle(MainWindowTitle({}));
  setWindowIcon(AppIcon());
  // The minimum tracking size: the dialog's, and the chat pane's below it.
  setMinimumSize(MinimumFrameSize());
  BuildMenu();
  // The dialog's client area above, laid out as it always was, and the chat below.
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* client = new ClientArea(central);
  client->setObjectName(QStringLiteral("MainClientWindow"));
  client_ = client;
  chat_ = new ChatPane(central, SayThrough(commands.lobby));
  column->addWidget(client_, 1);
  column->addWidget(chat_);
  setCentralWidget(central);
  new InputWatch(this);
  dialog_ = new MainDialog(client_, [this] { PostClose(); }, port, commands);
  dialog_->show();  // at the top of its parent, shown with the frame
  // How others reach this client: a line of its own between the dialog and
  // the chat, as tall as its wrapped text, so the dialog keeps its layout.
  if (QWidget* reach = dialog_->Item(kReachabilityLine)) {
    reach->setParent(central);
    reach->setContentsMargins(8, 3, 8, 3);
    // Room for two lines from the start: a text that arrives (or changes)
    // later must not move the dialog's buttons under the user's pointer.
    reach->setMinimumHeight(kReachabilityLineHeight);
    column->insertWidget(1, reach);
    reach->show();
  }
  connect(dialog_, &MainDialog::UserNameShown, this, [this](const QString& name) { setWindowTitle(MainWindowTitle(name)); });
  // Kept at once, so that a client that never closes its window keeps it too.
  connect(AutoRejectBox(*dialog_), &QCheckBox::toggled, this, [](bool checked) {
    auto settings = WindowSettings();
    settings->setValue(kAutoRejectKey, checked);
  });
  RouterForwardBox(*dialog_)->setChecked(true);  // on unless the user has turned it off
  connect(RouterForwardBox(*dialog_), &QCheckBox::toggled, this, [forwarding = commands.routerForwarding](bool checked) {
    auto settings = WindowSettings();
    settings->setValue(kRouterForwardKey, checked);
    if (forwarding) forwarding(checked);
  });
  surface_ = std::make_unique<QtLayoutSurface>(client_, dialog_);
  client->surface = surface_.get();
  // The frame's first size: the dialog template's.
  resize(QSize(dialog_->width(), dialog_->height() + kReachabilityLineHeight + ChatPane::kFirstHeight).expandedTo(minimumSize()));
}

QSize MainWindow::MinimumFrameSize() { return {400, 420 + kReachabilityLineHeight + ChatPane::kFirstHeight / 2}; }

MainWindow::~MainWindow() {
  static_cast<ClientArea*>(client_)->surface = nullptr;
}

void MainWindow::BuildMenu() {
  const auto addCommand = [this](QWidget* menu, int id, const char* text) {
    auto* action = new QAction(MnemonicText(text), menu);
    action->setData(id);
    connect(action, &QAction::triggered, this, [this, id] { Command(id); });
    menu->addAction(action);
    return action;
  };
  // In the window, with "E~xit" at its right end, also under desktops with a global menu.
  menuBar()->setNativeMenuBar(false);
  QMenu* help = menuBar()->addMenu(MnemonicText("~Help"));
  help->setObjectName(QString::number(kHelpMenu));
  addCommand(help, kHelpIndexCommand, "Help ~index");
  addCommand(help, kGeneralHelpCommand, "~General help");
  addCommand(help, kUsingHelpCommand, "~Using help");
  help->addSeparator();
  addCommand(help, kProductInformationCommand, "~Product information...");
  // "E~xit" stands alone at the right end of the menu bar.
  auto* right = new QMenuBar(menuBar());
  right->setNativeMenuBar(false);
  addCommand(right, kExitCommand, "E~xit");
  menuBar()->setCornerWidget(right, Qt::TopRightCorner);
}

void MainWindow::Command(int id) {
  switch (id) {
    case kProductInformationCommand:
      OpenAboutDialog(this);
      break;
    case kHelpIndexCommand:
    case kGeneralHelpCommand:
    case kUsingHelpCommand:
      OpenHelp(this, id);
      break;
    case kExitCommand:
      PostClose();
      break;
    default:
      break;
  }
}

void MainWindow::PostClose(CloseQuestion question) {
  if (question == CloseQuestion::Skip) skipQuestion_ = true;
  QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void MainWindow::RestoreWindowPos() {
  auto settings = WindowSettings();
  const QByteArray stored = settings->value(kWindowPositionKey).toByteArray();
  if (!stored.isEmpty()) restoreGeometry(stored);
  AutoRejectBox(*dialog_)->setChecked(settings->value(kAutoRejectKey, false).toBool());
  RouterForwardBox(*dialog_)->setChecked(settings->value(kRouterForwardKey, true).toBool());
  const uint32_t port = settings->value(kExternalPortKey, 0).toUInt();
  storedExternalPort = port <= 0xFFFF ? static_cast<uint16_t>(port) : 0;
}

void MainWindow::StoreWindowPos() {
  auto settings = WindowSettings();
  settings->setValue(kWindowPositionKey, saveGeometry());
  settings->setValue(kAutoRejectKey, AutoRejectBox(*dialog_)->isChecked());
  settings->setValue(kRouterForwardKey, RouterForwardBox(*dialog_)->isChecked());
  settings->setValue(kExternalPortKey, storedExternalPort.load());
  settings->sync();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (onClosed_ && !skipQuestion_ && closeQuestion_ && !closeQuestion_()) {
    event->ignore();
    return;
  }
  if (!onClosed_) return;  // closed already, while the question was open
  dialog_->BeginClose();  // the focus leaving the fields now is not the user's doing
  StoreWindowPos();
  event->accept();
  if (onClosed_) std::exchange(onClosed_, nullptr)();
}

}  // namespace quorvil
