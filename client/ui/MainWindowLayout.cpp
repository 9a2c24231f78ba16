/*
 * Lays out the main dialog through a LayoutSurface, with y counted upwards from the bottom. Each
 * step reads back rectangles that earlier steps set, so the order matters: bottom row, the two
 * upper groups, then the two columns between them. Two separate helpers compute positions for
 * whole windows.
 */
#include "client/ui/MainWindowLayout.h"

namespace quorvil {

std::ostream& operator<<(std::ostream& out, const PmRect& rect) {
  return out << "(" << rect.x << ", " << rect.y << ") " << rect.cx << " by " << rect.cy;
}

namespace {

// a div b of the layout: integer division truncating towards zero.
int32_t Div(int32_t a, int32_t b) { return a / b; }

}  // namespace

void LayoutMainWindow(LayoutSurface& s, uint16_t width, uint16_t height) {
  const auto move = [&s](ItemId id, int32_t x, int32_t y) { s.SetWindowPos(id, {x, y, 0, 0}, Placement::Move); };
  const auto place = [&s](ItemId id, int32_t x, int32_t y, int32_t cx, int32_t cy) {
    s.SetWindowPos(id, {x, y, cx, cy}, Placement::MoveAndSize);
  };
  const auto pos = [&s](ItemId id) { return s.QueryWindowPos(id); };

  s.EnableWindowUpdate(false);
  s.SetWindowPos(kClientWindow, {0, 0, width, height}, Placement::Size);
  // Without a dialog only the client window is sized; updates must be switched on again before
  // this early return.
  if (!s.DialogExists()) {
    s.EnableWindowUpdate(true);
    return;
  }
  const PmRect client = pos(kClientWindow);
  const int32_t wc = client.cx, hc = client.cy;
  const int32_t fx = s.DialogFrameWidth(), fy = s.DialogFrameHeight();

  // Larger than the client area by one frame on every side, so the dialog's own frame falls
  // outside it. Hence the fx and fy added to positions inside.
  place(kMainDialogId, -fx, -fy, wc + 2 * fx, hc + 2 * fy);
  move(kInviteButton, fx + 15, fy + 3);
  move(kQuitButton, wc - pos(kQuitButton).cx - fx - 5, fy + 3);
  {
    const PmRect invite = pos(kInviteButton), quit = pos(kQuitButton);
    place(kStatusLine, invite.x + invite.cx + 5, invite.y + 4, quit.x - 5 - (invite.x + invite.cx) - 5,
          invite.cy - 8);
  }

  PmRect dialog = pos(kMainDialogId);
  // Two equal groups share the width: a dialog 434 wide gives 200 each, the second starting at
  // 220.
  int32_t g = Div(dialog.cx - 34, 2);
  place(kSettingsGroup, pos(kInviteButton).x - 5, dialog.cy - 89, g, 80);
  {
    const PmRect settings = pos(kSettingsGroup);
    move(kServerLabel, settings.x + 5, settings.y + 6);
    move(kUserNameLabel, settings.x + 5, settings.y + 36);
    const PmRect u = pos(kUserNameLabel);
    place(kServerField, u.x + u.cx + fx + 5, settings.y + 8, settings.cx - u.x - u.cx - fx - 5, 18);
    const PmRect server = pos(kServerField);
    place(kUserNameField, server.x, settings.y + 38, server.cx, 18);
  }

  dialog = pos(kMainDialogId);
  g = Div(dialog.cx - 34, 2);
  place(kAdvancedGroup, g + 20, dialog.cy - 89, g, 80);
  {
    const PmRect advanced = pos(kAdvancedGroup);
    place(kAutoRejectCheckBox, advanced.x + 5, advanced.y + 36, advanced.cx - 10, 18);
    // Room for its text on two lines, which it needs in a narrow window.
    place(kRouterForwardCheckBox, advanced.x + 5, advanced.y + 3, advanced.cx - 10, 32);
  }

  // One column: group box, button at its bottom right, description box with
  // its label above it, and the list above that.
  const auto layoutColumn = [&](ItemId group, ItemId top, ItemId button, ItemId box, ItemId label, ItemId list) {
    const PmRect invite = pos(kInviteButton), above = pos(top);
    // The height makes the column's top edge meet the bottom of the group above it.
    place(group, above.x, invite.y + invite.cy + 5, above.cx, above.y - (invite.y + invite.cy) - 5);
    const PmRect frame = pos(group);
    move(button, frame.x + frame.cx - pos(button).cx - 8, frame.y + 5);
    const PmRect b = pos(button);
    // The box gets a third of the height left, but at least 125. With a button of 30 and a label
    // of 16, a frame of 500 gives 148, while 400 gives 114, raised to 125.
    int32_t h = Div(frame.cy - b.cy - pos(label).cy - 10, 3);
    if (h < 125) h = 125;
    place(box, frame.x + 10, b.y + b.cy + 5, frame.cx - 20, h);
    const PmRect description = pos(box);
    place(label, frame.x + 5, description.y + description.cy + 2, frame.cx - 10, pos(label).cy);
    const PmRect l = pos(label);
    // The list takes what remains, ending 24 below the frame's top.
    place(list, frame.x + 10, l.y + l.cy + 2, frame.cx - 20, frame.y + frame.cy - (l.y + l.cy) - 26);
  };
  layoutColumn(kGamesGroup, kSettingsGroup, kSetupGameButton, kDescriptionBox, kDescriptionLabel, kGamesList);
  layoutColumn(kPlayersGroup, kAdvancedGroup, kPingPlayerButton, kInformationBox, kInformationLabel,
               kPlayersList);

  s.EnableWindowUpdate(true);
}

PmRect KeepOnScreen(PmRect frame, int32_t screenWidth, int32_t screenHeight) {
  // Lowers a frame whose top edge is above the screen; one taller than the screen gets a negative
  // y, so its top stays visible.
  if (frame.y + frame.cy > screenHeight) frame.y = screenHeight - frame.cy;
  // A frame wider than the screen keeps its x.
  if (frame.x + frame.cx > screenWidth && screenWidth - frame.cx >= 0) frame.x = screenWidth - frame.cx;
  return frame;
}

// A dialog larger than its owner gets a negative offset and overhangs on both sides.
PmRect CenterOverOwner(PmRect dialog, const PmRect& owner) {
  dialog.x = owner.x + Div(owner.cx - dialog.cx, 2);
  dialog.y = owner.y + Div(owner.cy - dialog.cy, 2);
  return dialog;
}

}  // namespace quorvil
