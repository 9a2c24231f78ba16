#pragma once
// Where the controls of the "Client-to-Client connection" status dialog go:
// the button at the lower right, the group box filling the rest, the labels
// stacked at its left, the value fields beside them, and the status field
// reaching down to the bottom of the group. Computed in the original's
// coordinates (origin at the dialog's lower left, y upwards), each control
// from the controls placed before it. Sizes stay unless the steps say
// otherwise. No window work: any thread.

#include "client/core/window/DialogIds.h"
#include "client/ui/MainWindowLayout.h"

#include <map>

namespace quorvil {

struct DialogFrame {
  int32_t width = 0, height = 0;  // the whole dialog
  int32_t borderWidth = 0;        // a side border (SV_CXDLGFRAME)
  int32_t borderHeight = 0;       // the top and bottom border (SV_CYDLGFRAME)
  int32_t titleHeight = 0;        // SV_CYTITLEBAR
};

// controls holds every control of the dialog with its current rectangle;
// each is moved (and sized where the layout says) in place.
void LayOutInvitationStatus(std::map<ItemId, PmRect>& controls, const DialogFrame& frame);

}  // namespace quorvil
