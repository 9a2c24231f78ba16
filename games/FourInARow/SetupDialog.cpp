#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>

#include "Settings.h"

namespace fourinarow {

Settings Settings::load() {
  QSettings s("Quorvil", "FourInARow");
  Settings out;
  out.ownRed = s.value("ownColour", "red").toString() != "yellow";
  out.markLastMove = s.value("markLastMove", true).toBool();
  return out;
}

void Settings::save() const {
  QSettings s("Quorvil", "FourInARow");
  s.setValue("ownColour", ownRed ? "red" : "yellow");
  s.setValue("markLastMove", markLastMove);
}

bool runSetupDialog(QWidget* parent) {
  const Settings current = Settings::load();
  QDialog dialog(parent);
  dialog.setObjectName("FourInARowSetup");
  dialog.setWindowTitle(QDialog::tr("Four in a Row: Options"));
  dialog.setModal(true);

  auto* colour = new QComboBox(&dialog);
  colour->setObjectName("ownColour");
  colour->addItem(QDialog::tr("Red"), "red");
  colour->addItem(QDialog::tr("Yellow"), "yellow");
  colour->setCurrentIndex(current.ownRed ? 0 : 1);
  auto* mark = new QCheckBox(QDialog::tr("Mark the last move"), &dialog);
  mark->setObjectName("markLastMove");
  mark->setChecked(current.markLastMove);

  auto* form = new QFormLayout;
  form->addRow(QDialog::tr("Your discs:"), colour);
  form->addRow(QString(), mark);
  auto* note = new QLabel(QDialog::tr("The other player's discs get the other colour on your board."), &dialog);
  note->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(form);
  layout->addWidget(note);
  layout->addWidget(buttons);

  if (dialog.exec() != QDialog::Accepted) return false;
  Settings chosen;
  chosen.ownRed = colour->currentData().toString() == "red";
  chosen.markLastMove = mark->isChecked();
  chosen.save();
  return true;
}

}  // namespace fourinarow
