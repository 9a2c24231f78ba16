/*
 * Turns a table of controls, measured in dialog units from the lower left, into Qt widgets placed
 * in pixels from the top left. BuildDialog takes the scale from the dialog's font; then for each
 * entry MakeControl creates the widget and ApplyPresentation gives it font and colours, and only
 * then is its size settled, since that depends on the font. The caller therefore sets the dialog's
 * font before BuildDialog. The widgets belong to the dialog; the returned map only points to them.
 */
#include "client/ui/DialogTemplate.h"

#include "client/ui/FittedListEntries.h"
#include "client/ui/MainWindowLayout.h"
#include "client/ui/Text.h"
#include "client/ui/WrappingCheckBox.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cmath>

namespace quorvil {

QFont FontFor(FontFace face) {
  QFont font;  // the application's own face stands for "Helv"
  // pointSizeF() is -1 for a font whose size was set in pixels, hence the fallback.
  const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
  switch (face) {
    case FontFace::Dialog:
    case FontFace::Arial8:
      break;
    case FontFace::WarpSans9:  // a narrow face: the same text in less width
      font.setPointSizeF(base - 1);
      break;
    case FontFace::Helv10:
      font.setPointSizeF(base + 1);
      break;
    case FontFace::Helv18BoldItalic:
      font.setPointSizeF(base * 1.6);
      font.setBold(true);
      font.setItalic(true);
      break;
    case FontFace::Courier8:
      // This replaces the whole font, so the size has to be set after it.
      font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      font.setPointSizeF(base);
      break;
  }
  return font;
}

QColor ColorFor(ColorIndex index) {
  switch (index) {
    case ColorIndex::None: return {};
    case ColorIndex::White: return QColor(255, 255, 255);
    case ColorIndex::Black: return QColor(0, 0, 0);
    case ColorIndex::DarkGray: return QColor(128, 128, 128);
    case ColorIndex::Blue: return QColor(0, 0, 255);
    case ColorIndex::DarkBlue: return QColor(0, 0, 128);
  }
  return {};
}

DialogUnits DialogUnits::For(const QFont& font) {
  // An average character width of 6 and a height of 16 give 1.5 and 2.0 pixels per unit, so 162 by
  // 95 units become 243 by 190 pixels.
  QFontMetricsF metrics(font);
  return {metrics.averageCharWidth() / 4.0, metrics.height() / 8.0};
}

QSize DialogUnits::ToPixels(int cx, int cy) const {
  return {static_cast<int>(std::lround(cx * horizontal)), static_cast<int>(std::lround(cy * vertical))};
}

namespace {

QWidget* MakeControl(const ControlTemplate& control, QWidget* parent) {
  const QString text = MnemonicText(control.text ? control.text : "");
  const Qt::Alignment alignment =
      ((control.styles & kCentered) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
  switch (control.kind) {
    case ControlKind::GroupBox:
      return new QGroupBox(text, parent);
    case ControlKind::Text: {
      auto* label = new QLabel(parent);
      // Without this QLabel would guess the format, and text that looks like HTML would be shown
      // as markup.
      label->setTextFormat(Qt::PlainText);
      label->setText(ToQString(control.text ? control.text : ""));
      label->setAlignment(alignment);
      label->setWordWrap(control.styles & kWordBreak);
      return label;
    }
    case ControlKind::EntryField:
      return new QLineEdit(ToQString(control.text), parent);
    case ControlKind::CheckBox:
      if (control.styles & kWordBreak) return new WrappingCheckBox(text, parent);
      return new QCheckBox(text, parent);
    case ControlKind::ListBox: {
      auto* list = new QListWidget(parent);
      list->setSelectionMode(QAbstractItemView::SingleSelection);
      FitEntriesToWidth(list);  // read at any width, without scrolling sideways
      return list;
    }
    case ControlKind::MultiLineEdit: {
      auto* edit = new QPlainTextEdit(ToQString(control.text), parent);
      edit->setReadOnly(true);
      // A text box shows its whole text at its width; only a list of lines
      // (kHorizontalScroll) scrolls sideways instead.
      edit->setLineWrapMode((control.styles & kHorizontalScroll) ? QPlainTextEdit::NoWrap
                                                                  : QPlainTextEdit::WidgetWidth);
      edit->setTabChangesFocus(true);  // MLS_IGNORETAB
      return edit;
    }
    case ControlKind::PushButton: {
      auto* button = new QPushButton(text, parent);
      button->setDefault(control.styles & kDefault);
      // In a dialog, an auto-default button takes over Enter when it gets the focus; switching
      // that off leaves Enter to the kDefault button.
      button->setAutoDefault(false);
      button->setFlat(control.styles & kNoBorder);
      return button;
    }
  }
  return nullptr;
}

void ApplyPresentation(QWidget* widget, const ControlTemplate& control) {
  widget->setFont(FontFor(control.font));
  // With neither colour given, the widget keeps the palette it has.
  if (control.foreground == ColorIndex::None && control.background == ColorIndex::None) return;
  QPalette palette = widget->palette();
  if (control.foreground != ColorIndex::None) {
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
      palette.setColor(role, ColorFor(control.foreground));
    }
  }
  if (control.background != ColorIndex::None) {
    palette.setColor(QPalette::Window, ColorFor(control.background));
    // Child widgets such as labels do not fill their background by default, so the Window colour
    // would not show.
    widget->setAutoFillBackground(true);
  }
  widget->setPalette(palette);
}

}  // namespace

std::map<ItemId, QWidget*> BuildDialog(QWidget* dialog, const DialogDefinition& definition) {
  const DialogUnits units = DialogUnits::For(dialog->font());
  const QSize dialogSize = units.ToPixels(definition.cx, definition.cy);
  dialog->resize(dialogSize);
  std::map<ItemId, QWidget*> controls;
  // Qt's tab order follows the order of creation, so the order of the table matters. Of two
  // entries with the same id, the map keeps the later one.
  for (const ControlTemplate& control : definition.controls) {
    QWidget* widget = MakeControl(control, dialog);
    widget->setObjectName(QString::number(control.id));
    widget->setEnabled(!(control.styles & kDisabled));
    widget->setFocusPolicy((control.styles & kTabStop) ? Qt::StrongFocus : Qt::NoFocus);
    ApplyPresentation(widget, control);
    // A template size smaller than the text needs here would clip it, so the
    // control's own minimum wins.
    QSize size = (control.styles & kAutoSize) ? widget->sizeHint() : units.ToPixels(control.cx, control.cy);
    // Heights grow only to the text's own, so that a control never reaches
    // into the one above it.
    const int textHeight = widget->fontMetrics().height() + 4;
    if (control.kind == ControlKind::PushButton && !(control.styles & kAutoSize)) {
      size = QSize(std::max(size.width(), widget->sizeHint().width()), std::max(size.height(), textHeight));
    } else if (control.kind == ControlKind::Text && !(control.styles & kWordBreak)) {
      size = QSize(std::max(size.width(), widget->sizeHint().width()), std::max(size.height(), textHeight - 2));
    }
    // A wrapped text whose face here is wider than the original's takes a
    // slightly smaller size until its lines fit the box.
    if (auto* label = qobject_cast<QLabel*>(widget); label && (control.styles & kWordBreak)) {
      QFont font = label->font();
      const qreal smallest = font.pointSizeF() - 2;
      // Goes down in half points by at most two, for example 9, 8.5, 8, 7.5, 7; a text that is
      // still too tall then stays at the smallest size. The height of 10000 gives the wrapped text
      // room, so that its full height is measured.
      while (font.pointSizeF() > smallest && QFontMetrics(font)
                                                     .boundingRect(QRect(0, 0, size.width(), 10000),
                                                                   Qt::TextWordWrap, label->text())
                                                     .height() > size.height()) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
      }
      label->setFont(font);
    }
    const QSize origin = units.ToPixels(control.x, control.y);
    // Uses the final size, so a control that has grown keeps its lower edge and extends upwards.
    // At 2 pixels per vertical unit, a button at y 2 that has grown to 20 pixels in a dialog 190
    // high has its top at 190 - 4 - 20 = 166.
    widget->setGeometry(origin.width(), FlipY(origin.height(), size.height(), dialogSize.height()), size.width(),
                        size.height());
    controls[control.id] = widget;
  }
  return controls;
}

}  // namespace quorvil
