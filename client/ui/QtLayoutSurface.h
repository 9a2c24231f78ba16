#pragma once
// The layout's view of the real widgets: rectangles in the original's
// coordinates (origin at the parent's lower left), converted to Qt's when a
// widget is placed. It keeps what it placed, so that a size the widgets cannot
// take (below zero) still reads back as the layout computed it.
// Window thread only.

#include "client/ui/MainWindowLayout.h"

#include <map>

class QWidget;

namespace quorvil {

class MainDialog;

class QtLayoutSurface : public LayoutSurface {
public:
  QtLayoutSurface(QWidget* client, MainDialog* dialog) : client_(client), dialog_(dialog) {}

  bool DialogExists() override { return dialog_ != nullptr; }
  PmRect QueryWindowPos(ItemId window) override;
  void SetWindowPos(ItemId window, const PmRect& rect, Placement placement) override;
  void EnableWindowUpdate(bool enabled) override;
  int32_t DialogFrameWidth() override { return 0; }  // the embedded dialog has no border
  int32_t DialogFrameHeight() override { return 0; }

private:
  QWidget* Widget(ItemId window) const;
  QWidget* client_;
  MainDialog* dialog_;
  std::map<ItemId, PmRect> placed_;
};

}  // namespace quorvil
