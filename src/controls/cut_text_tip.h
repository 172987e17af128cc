// Tooltips for cells whose text the column cuts short ("…"): hovering such a cell shows the
// whole text; a cell shown whole has no tooltip, unless the model gives one of its own.
#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

namespace fernquill {

// The whole text of a cell when its column is too narrow for it, "" when it is shown whole.
QString CutTextTip(const QAbstractItemView* view, const QModelIndex& index);

class CutTextTipDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
};

}  // namespace fernquill
