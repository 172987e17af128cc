#include "controls/cut_text_tip.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

namespace fernquill {

QString CutTextTip(const QAbstractItemView* view, const QModelIndex& index) {
  if (view == nullptr || !index.isValid()) return {};
  const QString text = index.data(Qt::DisplayRole).toString();
  if (text.isEmpty()) return {};
  QStyleOptionViewItem option;
  option.initFrom(view->viewport());
  option.font = view->font();
  option.fontMetrics = view->fontMetrics();
  option.rect = view->visualRect(index);
  option.features |= QStyleOptionViewItem::HasDisplay;
  option.text = text;
  option.index = index;
  if (index.data(Qt::CheckStateRole).isValid()) option.features |= QStyleOptionViewItem::HasCheckIndicator;
  if (!index.data(Qt::DecorationRole).isNull()) {
    option.features |= QStyleOptionViewItem::HasDecoration;
    option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
  }
  const QStyle* style = view->style();
  const QRect text_rect = style->subElementRect(QStyle::SE_ItemViewItemText, &option, view);
  // The style leaves this margin on either side of the text it draws.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  return option.fontMetrics.horizontalAdvance(text) > text_rect.width() - 2 * margin ? text : QString();
}

bool CutTextTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
  if (event == nullptr || event->type() != QEvent::ToolTip || index.data(Qt::ToolTipRole).isValid())
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  const QString tip = CutTextTip(view, index);
  if (tip.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  QToolTip::showText(event->globalPos(), tip, view->viewport(), view->visualRect(index));
  return true;
}

}  // namespace fernquill
