#pragma once
// Message boxes asked for by any thread, shown by the window thread and kept
// in the window table. A box owned by the desktop is an independent window
// that does not block the main window, and several may be open at once; a
// box owned by the main dialog is modal to it. Each box has its own answer,
// which reaches its asker as soon as it is given. Any thread.

#include "client/core/window/MainDialogPort.h"
#include "client/core/window/WindowTable.h"

#include <functional>

class QWidget;

namespace quorvil {

// Gives the owner of MainDialog boxes, asked on the window thread (nullptr:
// they go to the desktop).
using DialogFinder = std::function<QWidget*()>;

// Opens the box and returns at once; the box's result in the table is its
// BoxAnswer as an int. kNoWindow once the loop has ended.
WindowHandle OpenMessageBox(WindowTable& windows, const MessageBoxRequest& request, DialogFinder mainDialog);

// Shows the box and waits for its answer (None when the loop ends first, or
// when the asking thread's group stops, which closes the box).
// Asked on the window thread, the box runs a loop of its own meanwhile.
BoxAnswer ShowMessageBoxFor(WindowCalls& calls, WindowTable& windows, const MessageBoxRequest& request,
                            const DialogFinder& mainDialog);

}  // namespace quorvil
