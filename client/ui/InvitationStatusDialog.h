#pragma once
// The "Client-to-Client connection" status dialog (template 60072) that an
// outgoing invitation shows while it runs and, after a failure, with its
// outcome. A window of its own, owned by the desktop: several can be open
// beside the main window, which stays usable. Window thread only.

#include "client/core/window/DialogIds.h"
#include "client/core/window/WindowTable.h"

#include <QDialog>

#include <functional>
#include <map>

namespace quorvil {

struct DialogDefinition;
const DialogDefinition& InvitationStatusTemplate();

class InvitationStatusDialog : public QDialog {
  Q_OBJECT

public:
  // The dialog laid out and centred on the desktop, not shown yet.
  InvitationStatusDialog();
  QWidget* Item(ItemId id) const;  // nullptr for an unknown id

private:
  void LayOut();
  std::map<ItemId, QWidget*> items_;
};

// Opens a status dialog in the table and returns at once; shown is told the
// dialog (window thread) so its texts can be set by handle. The dialog's
// result is the id of what ended it: its button (60073), or DID_CANCEL (2)
// for Esc and the close command.
WindowHandle OpenInvitationStatusDialog(WindowTable& windows,
                                        std::function<void(WindowHandle, InvitationStatusDialog*)> shown);

}  // namespace quorvil
