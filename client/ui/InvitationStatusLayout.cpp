/*
 * Works from the button upwards, rewriting the rectangles in place. The button and labels keep
 * their sizes and determine the rest, so those sizes must be filled in on entry.
 */
#include "client/ui/InvitationStatusLayout.h"

namespace quorvil {

void LayOutInvitationStatus(std::map<ItemId, PmRect>& controls, const DialogFrame& frame) {
  constexpr int32_t kMargin = 5;
  const int32_t fx = frame.borderWidth, fy = frame.borderHeight;
  PmRect& button = controls[kInvitationCancelButton];
  button.x = frame.width - fx - button.cx - kMargin;
  button.y = fy + kMargin;

  PmRect& group = controls[kInvitationGroup];
  group.x = fx + kMargin;
  group.y = button.y + button.cy + kMargin;
  group.cx = frame.width - 2 * (fx + kMargin);
  group.cy = frame.height - 2 * fy - button.y - button.cy - kMargin - frame.titleHeight;

  PmRect& inviting = controls[kInvitingLabel];
  inviting.x = group.x + kMargin;
  // One label height plus the margin stays free above this label, under the group's top edge. With
  // that edge at 100 and labels 16 high, the three labels land at 63, 42 and 21.
  inviting.y = group.y + group.cy - 2 * inviting.cy - kMargin;
  PmRect& game = controls[kInvitedGameLabel];
  game.x = group.x + kMargin;
  game.y = inviting.y - game.cy - kMargin;
  PmRect& status = controls[kInvitationStatusLabel];
  status.x = group.x + kMargin;
  status.y = game.y - status.cy - kMargin;

  const int32_t valueX = inviting.x + inviting.cx + kMargin;
  const int32_t valueWidth = group.x + group.cx - fx - kMargin - valueX;
  controls[kInvitedPlayerField] = {valueX, inviting.y, valueWidth, inviting.cy};
  controls[kInvitedGameField] = {valueX, game.y, valueWidth, game.cy};
  const int32_t statusFieldY = group.y + fx + kMargin;
  // The height is chosen so the field's top edge meets the status label's.
  controls[kInvitationStatusField] = {valueX, statusFieldY, valueWidth, status.y + status.cy - statusFieldY};
}

}  // namespace quorvil
