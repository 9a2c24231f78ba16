#include "client/ui/FittedListEntries.h"

#include <QHelpEvent>
#include <QListView>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

namespace quorvil {
namespace {

class FittedEntryDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // No wider than the list shows: the style then elides the text.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) {
      size.setWidth(std::min(size.width(), view->viewport()->width()));
    }
    return size;
  }

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (event->type() != QEvent::ToolTip || !index.isValid()) {
      return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    // Only a cut entry has more to show than the list does.
    if (!text.isEmpty() && QStyledItemDelegate::sizeHint(option, index).width() > option.rect.width()) {
      QToolTip::showText(event->globalPos(), text, view, option.rect);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
};

}  // namespace

void FitEntriesToWidth(QListView* list) {
  list->setItemDelegate(new FittedEntryDelegate(list));
  list->setTextElideMode(Qt::ElideRight);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setResizeMode(QListView::Adjust);  // entries fit again whenever the list's width changes
}

}  // namespace quorvil
