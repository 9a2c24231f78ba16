#include "client/ui/InvitationStatusDialog.h"

#include "client/ui/DialogTemplate.h"
#include "client/ui/InvitationStatusLayout.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

namespace quorvil {
namespace {

constexpr int kDidCancel = 2;

}  // namespace

const DialogDefinition& InvitationStatusTemplate() {
  using enum ControlKind;
  using enum ColorIndex;
  // The placeholders are replaced as soon as the invitation has the dialog;
  // the positions are those of the template, which the layout then replaces.
  static const ControlTemplate controls[] = {
      {kInvitationCancelButton, PushButton, "Cancel", kTabStop | kDefault, 177, 3, 38, 12},
      {kInvitationGroup, GroupBox, "Status", 0, 4, 18, 212, 78},
      {kInvitingLabel, Text, "Inviting:", kAutoSize, 8, 80, 0, 0},
      {kInvitedPlayerField, Text, "-", 0, 40, 80, 171, 8, FontFace::Dialog, Black, White},
      {kInvitedGameLabel, Text, "Game:", kAutoSize, 8, 70, 0, 0},
      {kInvitedGameField, Text, "-", 0, 40, 70, 171, 8, FontFace::Dialog, Black, White},
      {kInvitationStatusLabel, Text, "Status:", kAutoSize, 8, 60, 0, 0},
      {kInvitationStatusField, Text, "-", kWordBreak, 40, 22, 171, 46, FontFace::Dialog, Black, White},
  };
  // Larger than the original's 157 by 69 units: its title and frame lay
  // inside that size, and its smaller font fitted the texts; here the window
  // manager's frame lies outside, and the outcome needs three lines.
  static const DialogDefinition definition{kInvitationStatusDialogId, "Client-to-Client connection", 220, 100,
                                           controls};
  return definition;
}

InvitationStatusDialog::InvitationStatusDialog() : QDialog(nullptr) {
  const DialogDefinition& definition = InvitationStatusTemplate();
  setObjectName(QString::number(definition.id));
  setWindowTitle(QString::fromLatin1(definition.title));
  setFont(FontFor(FontFace::Dialog));
  items_ = BuildDialog(this, definition);
  static constexpr std::pair<ItemId, const char*> kAccessibleNames[] = {
      {kInvitedPlayerField, "Inviting"}, {kInvitedGameField, "Game"}, {kInvitationStatusField, "Status"}};
  for (const auto& [id, name] : kAccessibleNames) {
    QWidget* field = Item(id);
    field->setAccessibleName(QString::fromLatin1(name));
    // The template's white becomes the system's entry-field colour.
    QPalette palette = field->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Base));
    field->setPalette(palette);
  }
  // The outcome reads from the top, as a wrapped text does in the original.
  static_cast<QLabel*>(Item(kInvitationStatusField))->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* button = static_cast<QPushButton*>(Item(kInvitationCancelButton));
  connect(button, &QPushButton::clicked, this, [this] { done(kInvitationCancelButton); });
  LayOut();
}

QWidget* InvitationStatusDialog::Item(ItemId id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

void InvitationStatusDialog::LayOut() {
  // The frame and title belong to the window manager here, outside the
  // widget, so the layout sees a dialog without borders.
  const int32_t height = this->height();
  std::map<ItemId, PmRect> rects;
  for (const auto& [id, widget] : items_) {
    const QRect g = widget->geometry();
    rects[id] = {g.x(), FlipY(g.y(), g.height(), height), g.width(), g.height()};
  }
  LayOutInvitationStatus(rects, {this->width(), height, 0, 0, 0});
  for (const auto& [id, rect] : rects) {
    if (QWidget* widget = Item(id)) widget->setGeometry(rect.x, FlipY(rect.y, rect.cy, height), rect.cx, rect.cy);
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->availableGeometry();
    move((desktop.width() - width()) / 2 + desktop.x(), (desktop.height() - height) / 2 + desktop.y());
  }
}

WindowHandle OpenInvitationStatusDialog(WindowTable& windows,
                                        std::function<void(WindowHandle, InvitationStatusDialog*)> shown) {
  return windows.Open([&windows, shown = std::move(shown)](WindowHandle self) -> WindowTable::Closer {
    auto* dialog = new InvitationStatusDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Esc and the close command end it as the system's default dialog does.
    QObject::connect(dialog, &QDialog::finished, dialog, [&windows, self](int result) {
      windows.Ended(self, result == QDialog::Rejected ? kDidCancel : result);
    });
    QObject::connect(dialog, &QObject::destroyed, [&windows, self] { windows.Ended(self, kDidCancel); });
    if (shown) shown(self, dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return [dialog = QPointer<InvitationStatusDialog>(dialog)] {
      if (dialog) dialog->done(kDidCancel);
    };
  });
}

}  // namespace quorvil
