// Settings.h: the user's options for Four in a Row, kept with
// QSettings("Quorvil", "FourInARow"). Use on the GUI thread.
#pragma once

#include <QWidget>

namespace fourinarow {

struct Settings {
  bool ownRed = true;         // own discs red (the other player's yellow), or the other way round
  bool markLastMove = true;   // mark the disc dropped last
  static Settings load();
  void save() const;
};

// Shows the modal options dialog; answers whether the user pressed OK.
bool runSetupDialog(QWidget* parent = nullptr);

}  // namespace fourinarow
