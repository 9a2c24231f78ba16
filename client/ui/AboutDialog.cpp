/*
 * Shows two modal dialogs from fixed tables of controls. Each table is a function-local static,
 * made on first use and kept until the program ends; OpenDialog turns it into widgets through
 * BuildDialog, centres the result over its owner and runs it until it is closed. The first
 * dialog's credits button calls OpenDialog again, so the second dialog runs inside the first one's
 * event loop, and control returns to the first when it closes.
 */
#include "client/ui/AboutDialog.h"

#include "client/core/window/DialogIds.h"
#include "client/ui/DialogTemplate.h"
#include "client/ui/MainWindowLayout.h"
#include "client/ui/UserGuide.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <functional>
#include <string>

namespace quorvil {
namespace {

// Where the guide and the README are, for this program: the folder does not
// change while it runs.
const char* ReadMeText() {
  // Built on the first call, which needs the QCoreApplication to exist already. The string is
  // static because the control table keeps the bare pointer from c_str().
  static const std::string text =
      "For more information, please read the user guide (Help index) and the README.md file in " +
      DocumentationFolder(QCoreApplication::applicationDirPath().toStdString()).string() + "!";
  return text.c_str();
}

const char kCreditsText[] =
    "The Quorvil team:\n"
    "Lobby server - protocol and threads\n"
    "Client - windows and layout\n"
    "Game modules - interface and loader\n"
    "Direct connections - invitations\n"
    "Testing - everyone";

const DialogDefinition& AboutTemplate() {
  using enum ControlKind;
  using enum ColorIndex;
  // Made once, when the dialog first opens. The pointer to the documentation
  // has room for a third line: it names the folder.
  static const ControlTemplate controls[] = {
      {kOkButton, PushButton, "OK", kDefault | kTabStop, 61, 2, 39, 9},
      {kAboutTitle, Text, "Quorvil Client v1.0", kCentered, 2, 77, 157, 13, FontFace::Helv18BoldItalic},
      {kAboutGroup, GroupBox, nullptr, 0, 2, 48, 158, 28},
      {kAboutDescription, Text, "A general multiplayer network client for Linux, made with Qt 6.",
       kCentered | kWordBreak, 4, 51, 153, 20, FontFace::Courier8, Black},
      {kAboutReadMe, Text, ReadMeText(), kCentered | kWordBreak, 3, 13, 155, 23, FontFace::WarpSans9, Black},
      {kAboutCreditsButton, PushButton, "Made by the Quorvil team, 2026", kNoBorder | kTabStop, 3, 37, 157, 10,
       FontFace::Helv10, DarkBlue, Blue},
  };
  // The definition holds only a span over controls, so the array has to be static as well; a local
  // one would leave the span dangling after the return.
  static const DialogDefinition definition{kAboutDialogId, "About Quorvil Client", 162, 95, controls};
  return definition;
}

const DialogDefinition& CreditsTemplate() {
  using enum ControlKind;
  static const ControlTemplate controls[] = {
      {kOkButton, PushButton, "OK", kDefault | kTabStop, 22, 2, 48, 8},
      {kCreditsGroup, GroupBox, nullptr, 0, 3, 55, 85, 21},
      {kCreditsHeading, Text, "This program has been created by the following people:", kCentered | kWordBreak, 5,
       56, 80, 15, FontFace::Arial8},
      {kCreditsList, MultiLineEdit, kCreditsText, kTabStop | kHorizontalScroll, 4, 13, 83, 40, FontFace::Arial8},
  };
  static const DialogDefinition definition{kCreditsDialogId, "Created by...", 91, 77, controls};
  return definition;
}

// A rectangle of a top-level window in desktop coordinates, origin at the
// lower left of the screen.
PmRect DesktopRect(const QWidget* window, int screenHeight) {
  const QRect g = window->frameGeometry();
  return {g.x(), FlipY(g.y(), g.height(), screenHeight), g.width(), g.height()};
}

// The dialog lives in this stack frame and exec() blocks, so wire may connect lambdas that capture
// the dialog by reference. The font is set before BuildDialog, which measures its dialog units
// from it, and the size is fixed afterwards, because BuildDialog does the resizing.
void OpenDialog(const DialogDefinition& definition, QWidget* owner, const std::function<void(QDialog&)>& wire) {
  QDialog dialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  dialog.setObjectName(QString::number(definition.id));
  dialog.setWindowTitle(QString::fromLatin1(definition.title));
  dialog.setFont(FontFor(FontFace::Dialog));
  auto controls = BuildDialog(&dialog, definition);
  dialog.setFixedSize(dialog.size());
  // Each definition passed in needs a push button with the id kOkButton: the cast is unchecked,
  // and operator[] would give a null pointer for a missing id.
  QObject::connect(static_cast<QPushButton*>(controls[kOkButton]), &QPushButton::clicked, &dialog, &QDialog::accept);
  if (wire) wire(dialog);
  // Centred over the owner, in the original's coordinates.
  if (owner) {
    const QScreen* screen = owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->geometry().height() : 0;
    const PmRect ownerRect = DesktopRect(owner->window(), screenHeight);
    const PmRect placed = CenterOverOwner({0, 0, dialog.width(), dialog.height()}, ownerRect);
    // Back to Qt's coordinates, with the same screen height that DesktopRect used.
    dialog.move(placed.x, FlipY(placed.y, placed.cy, screenHeight));
  }
  dialog.exec();
}

}  // namespace

void OpenAboutDialog(QWidget* owner) {
  OpenDialog(AboutTemplate(), owner, [](QDialog& about) {
    // BuildDialog names each widget after its id in decimal, which this lookup relies on.
    auto* credits = about.findChild<QPushButton*>(QString::number(kAboutCreditsButton));
    QObject::connect(credits, &QPushButton::clicked, &about, [&about] { OpenDialog(CreditsTemplate(), &about, {}); });
  });
}

}  // namespace quorvil
