// Settings.h: the user's options for Four in a Row, kept with
// QSettings("Quorvil", "FourInARow"). Use on the GUI thread.
#pragma once

#include <QWidget>

namespace fourinarow {

struct Settings {
  // The colours are not a choice: the inviting player's discs are red and
  // the invited player's yellow on both boards, so the two players speak of
  // the same discs by the same colour.
  bool markLastMove = true;  // mark the disc dropped last
  static Settings load();
  void save() const;
};

// Shows the modal options dialog; answers whether the user pressed OK.
bool runSetupDialog(QWidget* parent = nullptr);

}  // namespace fourinarow
