/*
 * Turns the layout's reads and writes into geometry calls on the real widgets. SetWindowPos stores
 * each rectangle as the layout computed it and only then flips it into Qt's coordinates;
 * QueryWindowPos answers from that store first and falls back on the live widget.
 */
#include "client/ui/QtLayoutSurface.h"

#include "client/ui/MainDialog.h"

#include <algorithm>

namespace quorvil {

QWidget* QtLayoutSurface::Widget(ItemId window) const {
  if (window == kClientWindow) return client_;
  if (window == kMainDialogId) return dialog_;
  return dialog_ ? dialog_->Item(window) : nullptr;
}

PmRect QtLayoutSurface::QueryWindowPos(ItemId window) {
  QWidget* widget = Widget(window);
  if (!widget) return {};
  if (window == kClientWindow) return {0, 0, widget->width(), widget->height()};
  auto it = placed_.find(window);
  if (it != placed_.end()) return it->second;
  const QRect g = widget->geometry();
  const int parentHeight = widget->parentWidget() ? widget->parentWidget()->height() : 0;
  return {g.x(), FlipY(g.y(), g.height(), parentHeight), g.width(), g.height()};
}

void QtLayoutSurface::SetWindowPos(ItemId window, const PmRect& rect, Placement placement) {
  QWidget* widget = Widget(window);
  if (!widget || window == kClientWindow) return;  // Qt has sized the client already
  // Starting from the present rectangle lets a pure move keep the size and a pure resize keep the
  // position.
  PmRect target = QueryWindowPos(window);
  if (placement != Placement::Size) {
    target.x = rect.x;
    target.y = rect.y;
  }
  if (placement != Placement::Move) {
    target.cx = rect.cx;
    target.cy = rect.cy;
  }
  placed_[window] = target;
  // A negative size, possible only with odd metrics, shows as an empty control.
  const int width = std::max(target.cx, 0), height = std::max(target.cy, 0);
  const int parentHeight = widget->parentWidget() ? widget->parentWidget()->height() : 0;
  // In a parent 300 high, y 10 with height 20 becomes 300 - 10 - 20 = 270. The parent's height is
  // read now, so a parent must be placed before its children.
  widget->setGeometry(target.x, FlipY(target.y, height, parentHeight), width, height);
}

void QtLayoutSurface::EnableWindowUpdate(bool enabled) { client_->setUpdatesEnabled(enabled); }

}  // namespace quorvil
