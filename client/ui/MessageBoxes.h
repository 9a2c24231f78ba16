#pragma once
// Message boxes asked for by any thread, shown by the window thread. A box
// owned by the desktop is an independent window that does not block the main
// window, and several may be open at once; a box owned by the main dialog is
// modal to it. The asking thread waits for its own answer. Any thread.

#include "client/core/MainDialogPort.h"

#include <functional>

class QWidget;

namespace quorvil {

// mainDialog gives the owner of MainDialog boxes, asked on the window thread
// (nullptr: they go to the desktop).
using DialogFinder = std::function<QWidget*()>;
BoxAnswer ShowMessageBoxFor(const MessageBoxRequest& request, const DialogFinder& mainDialog);

// Closes every box still open; their askers get None. Window thread.
void CloseAllMessageBoxes();

}  // namespace quorvil
