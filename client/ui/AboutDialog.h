#pragma once
// The About dialog (60058) and the credits dialog (60066) behind its
// borderless button. Both are modal to their owner and centred over it.
// Window thread only.

class QWidget;

namespace quorvil {

// Opens the About dialog over owner and returns when it has been closed.
void OpenAboutDialog(QWidget* owner);

}  // namespace quorvil
