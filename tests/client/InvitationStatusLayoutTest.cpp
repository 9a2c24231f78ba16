// Where the status dialog's controls go, in the original's coordinates.

#include "client/ui/InvitationStatusLayout.h"

#include <gtest/gtest.h>

namespace quorvil {
namespace {

TEST(InvitationStatusLayoutTest, EachControlFollowsTheOnesBeforeIt) {
  // Sizes as a template would give them; the positions are the layout's.
  std::map<ItemId, PmRect> rects = {
      {kInvitationCancelButton, {0, 0, 60, 20}}, {kInvitationGroup, {0, 0, 1, 1}},
      {kInvitingLabel, {0, 0, 40, 10}},         {kInvitedGameLabel, {0, 0, 30, 12}},
      {kInvitationStatusLabel, {0, 0, 35, 11}}, {kInvitedPlayerField, {}},
      {kInvitedGameField, {}},                  {kInvitationStatusField, {}},
  };
  LayOutInvitationStatus(rects, {300, 150, 3, 4, 18});
  EXPECT_EQ(rects[kInvitationCancelButton], (PmRect{300 - 3 - 60 - 5, 4 + 5, 60, 20}));
  const PmRect group{3 + 5, 9 + 20 + 5, 300 - 2 * 8, 150 - 2 * 4 - 9 - 20 - 5 - 18};
  EXPECT_EQ(rects[kInvitationGroup], group);
  const int32_t invitingY = group.y + group.cy - 2 * 10 - 5;
  EXPECT_EQ(rects[kInvitingLabel], (PmRect{group.x + 5, invitingY, 40, 10}));
  EXPECT_EQ(rects[kInvitedGameLabel], (PmRect{group.x + 5, invitingY - 12 - 5, 30, 12}));
  const int32_t statusY = invitingY - 12 - 5 - 11 - 5;
  EXPECT_EQ(rects[kInvitationStatusLabel], (PmRect{group.x + 5, statusY, 35, 11}));
  const int32_t valueX = group.x + 5 + 40 + 5, valueWidth = group.x + group.cx - 3 - 5 - valueX;
  EXPECT_EQ(rects[kInvitedPlayerField], (PmRect{valueX, invitingY, valueWidth, 10}));
  EXPECT_EQ(rects[kInvitedGameField], (PmRect{valueX, invitingY - 17, valueWidth, 12}));
  // From just above the group's bottom up to the top of the "Status:" label.
  EXPECT_EQ(rects[kInvitationStatusField], (PmRect{valueX, group.y + 3 + 5, valueWidth, statusY + 11 - (group.y + 8)}));
}

}  // namespace
}  // namespace quorvil
