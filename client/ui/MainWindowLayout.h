#pragma once
// Where the main dialog's controls go for a client area of a given size.
// Computed in the window system's original coordinates: pixels, origin at the
// lower left of the parent, y growing upwards. Every step reads back what the
// earlier steps placed, through the surface. Window thread only.

#include "client/core/window/DialogIds.h"

#include <cstdint>
#include <ostream>

namespace quorvil {

constexpr ItemId kClientWindow = -2;  // the frame's client area, parent of the dialog

struct PmRect {
  int32_t x = 0, y = 0, cx = 0, cy = 0;
  bool operator==(const PmRect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const PmRect& rect);

enum class Placement { Move, MoveAndSize, Size };  // SWP_MOVE, SWP_MOVE | SWP_SIZE, SWP_SIZE

// The windows the layout works on: the client window, the main dialog (its
// child) and the dialog's controls (its children).
class LayoutSurface {
public:
  virtual ~LayoutSurface() = default;
  virtual bool DialogExists() = 0;
  virtual PmRect QueryWindowPos(ItemId window) = 0;
  virtual void SetWindowPos(ItemId window, const PmRect& rect, Placement placement) = 0;
  virtual void EnableWindowUpdate(bool enabled) = 0;
  // The dialog's border that lies outside the client area (SV_CXDLGFRAME, SV_CYDLGFRAME).
  virtual int32_t DialogFrameWidth() = 0;
  virtual int32_t DialogFrameHeight() = 0;
};

// Runs on every change of the client area's size.
void LayoutMainWindow(LayoutSurface& surface, uint16_t width, uint16_t height);

// The frame pulled inside the top and right screen edges, as at start-up.
PmRect KeepOnScreen(PmRect frame, int32_t screenWidth, int32_t screenHeight);
// A dialog's position centred over its owner (both in desktop coordinates).
PmRect CenterOverOwner(PmRect dialog, const PmRect& owner);

// Converts a rectangle between the original's coordinates and Qt's (origin
// at the top left, y growing downwards) inside a parent of the given height.
// The same formula serves both directions.
inline int32_t FlipY(int32_t y, int32_t height, int32_t parentHeight) { return parentHeight - y - height; }

}  // namespace quorvil
