/*
 * Stores the one option and runs the dialog that edits it. runSetupDialog puts the stored value in
 * the check box, waits in the dialog's own event loop and, on OK only, saves what the box then
 * shows. load and save must use the same QSettings names and key, or a saved choice would not be
 * found again.
 */
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>

#include "BoardWindow.h"
#include "Settings.h"

namespace fourinarow {

Settings Settings::load() {
  QSettings s("Quorvil", "FourInARow");
  Settings out;
  // With nothing stored yet this gives true, which has to agree with the member's initialiser in
  // Settings.
  out.markLastMove = s.value("markLastMove", true).toBool();
  return out;
}

void Settings::save() const {
  QSettings s("Quorvil", "FourInARow");
  s.setValue("markLastMove", markLastMove);
}

bool runSetupDialog(QWidget* parent) {
  const Settings current = Settings::load();
  QDialog dialog(parent);
  dialog.setObjectName("FourInARowSetup");
  const QString title = QDialog::tr("Four in a Row: Options");
  dialog.setWindowTitle(title);
  dialog.setWindowIcon(boardIcon());
  dialog.setModal(true);

  auto* mark = new QCheckBox(QDialog::tr("Mark the last move"), &dialog);
  mark->setObjectName("markLastMove");
  mark->setChecked(current.markLastMove);
  auto* note = new QLabel(QDialog::tr("The inviting player's discs are red, the invited player's yellow, "
                                      "on both players' boards."), &dialog);
  note->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(mark);
  layout->addWidget(note);
  layout->addWidget(buttons);
  // The title bar holds the title beside the icon and the window buttons.
  dialog.setMinimumWidth(QFontMetrics(dialog.font()).horizontalAdvance(title) * 3 / 2 + 160);

  // Cancelling returns here with the stored option untouched. After OK, mark can still be read,
  // since its parent dialog lives until the function returns.
  if (dialog.exec() != QDialog::Accepted) return false;
  Settings chosen;
  chosen.markLastMove = mark->isChecked();
  chosen.save();
  return true;
}

}  // namespace fourinarow
