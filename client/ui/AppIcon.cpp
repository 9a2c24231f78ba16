/*
 * Paints one picture at four sizes and puts them all into a QIcon, so that Qt can pick a close
 * size instead of scaling a single one.
 */
#include "client/ui/AppIcon.h"

#include <QPainter>
#include <QPixmap>

namespace quorvil {
namespace {

// Two players facing each other across a board.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  // A new pixmap's contents are undefined, and the corners outside the rounded square are not
  // painted below.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The picture is laid out on a 16 by 16 grid: at size 32 a unit is 2 pixels, and the board from
  // 5 to 11 covers pixels 10 to 22.
  const qreal unit = size / 16.0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 160));
  painter.drawRoundedRect(QRectF(0.5 * unit, 0.5 * unit, 15 * unit, 15 * unit), 3 * unit, 3 * unit);
  painter.setBrush(QColor(255, 255, 255));
  painter.drawRect(QRectF(5 * unit, 5 * unit, 6 * unit, 6 * unit));
  painter.setBrush(QColor(0, 0, 160));
  painter.drawRect(QRectF(5 * unit, 5 * unit, 3 * unit, 3 * unit));
  painter.drawRect(QRectF(8 * unit, 8 * unit, 3 * unit, 3 * unit));
  painter.setBrush(QColor(0, 176, 0));
  painter.drawEllipse(QRectF(1.5 * unit, 6.5 * unit, 3 * unit, 3 * unit));
  painter.setBrush(QColor(224, 48, 48));
  painter.drawEllipse(QRectF(11.5 * unit, 6.5 * unit, 3 * unit, 3 * unit));
  return pixmap;
}

}  // namespace

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) icon.addPixmap(DrawIcon(size));
  return icon;
}

}  // namespace quorvil
