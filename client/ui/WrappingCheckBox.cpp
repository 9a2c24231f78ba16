/*
 * Breaks the text anew on each resize, always from the text as given, so a widened box joins its
 * lines again.
 */
#include "client/ui/WrappingCheckBox.h"

#include <QStyle>
#include <QStyleOptionButton>

namespace quorvil {

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent), whole_(text) {}

void WrappingCheckBox::resizeEvent(QResizeEvent* event) {
  Wrap();
  QCheckBox::resizeEvent(event);
}

void WrappingCheckBox::Wrap() {
  QStyleOptionButton option;
  initStyleOption(&option);
  // The room beside the box itself.
  const int room = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).width();
  const auto width = [this](const QString& line) { return fontMetrics().size(Qt::TextShowMnemonic, line).width(); };
  QStringList lines;
  for (const QString& word : whole_.split(QLatin1Char(' '))) {
    // Fills lines greedily; a word wider than the room still gets a line to itself, uncut.
    if (!lines.isEmpty() && width(lines.back() + QLatin1Char(' ') + word) <= room) {
      lines.back() += QLatin1Char(' ') + word;
    } else {
      lines << word;
    }
  }
  const QString shown = lines.join(QLatin1Char('\n'));
  // Skips setText when the breaks are unchanged, which spares a needless update on each resize.
  if (shown != text()) setText(shown);
}

}  // namespace quorvil
