#include "controls/pc_tree_ctrl.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <array>

#include "navigator/messages.h"
#include "navigator/window_texts.h"

namespace fernquill {

QString TreeTipText(const QString& text, int image) {
  if (image == kImageDir) return text + QLatin1Char('-') + QString::fromUtf8(kStatusInUse);
  if (image == kImageDeletedDir) return text + QLatin1Char('-') + QString::fromUtf8(kStatusDeleted);
  const char* holds = image == kImageFlatView      ? kFlatViewTip
                      : image == kImageOrphans     ? kOrphanFolderTip
                      : image == kImageFoundVolume ? kFoundVolumeTip
                      : image == kImageFoundByType ? kFoundByTypeTip
                                                   : nullptr;
  if (holds != nullptr) return text + QStringLiteral("：") + QString::fromUtf8(holds);
  return text;
}

QIcon TreeImage(int image) {
  static const std::array<const char*, 9> kFiles = {
      ":/images/folder.png",        ":/images/folder.png",         ":/images/folder_deleted.png",
      ":/images/folder_deleted.png", ":/images/go_up.png",          ":/images/deleted_files.png",
      ":/images/folder_orphans.png", ":/images/found_volume.png",   ":/images/found_by_type.png"};
  if (image < 0 || image >= static_cast<int>(kFiles.size())) return {};
  return QIcon(QString::fromLatin1(kFiles[static_cast<std::size_t>(image)]));
}

CPCTreeCtrl::CPCTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("treeDir"));
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setIconSize(QSize(32, 32));
  setDragDropMode(QAbstractItemView::NoDragDrop);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Plain);
  setLineWidth(1);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

QTreeWidgetItem* CPCTreeCtrl::AddItem(const QString& text, int image, int index) {
  auto* item = new QTreeWidgetItem(this);
  item->setText(0, text);
  item->setIcon(0, TreeImage(image));
  item->setData(0, kImageRole, image);
  item->setData(0, kIndexRole, index);
  return item;
}

int CPCTreeCtrl::ImageOf(const QTreeWidgetItem* item) {
  return item == nullptr ? 0 : item->data(0, kImageRole).toInt();
}

int CPCTreeCtrl::IndexOf(const QTreeWidgetItem* item) {
  return item == nullptr ? -1 : item->data(0, kIndexRole).toInt();
}

QTreeWidgetItem* CPCTreeCtrl::HitItem(const QPoint& pos) const {
  QTreeWidgetItem* item = itemAt(pos);
  if (item == nullptr) return nullptr;
  const QRect row = visualItemRect(item);
  // Icon, the gap the style leaves after it, the label and a little margin: what a click on the
  // item itself would hit. Further right is the row's empty space.
  const int label_right = row.left() + iconSize().width() + 8 + fontMetrics().horizontalAdvance(item->text(0)) + 4;
  if (pos.x() > label_right) return nullptr;
  return item;
}

std::optional<QString> CPCTreeCtrl::ToolTipAt(const QPoint& pos) const {
  const QTreeWidgetItem* item = HitItem(pos);
  if (item == nullptr) return std::nullopt;
  return TreeTipText(item->text(0), ImageOf(item));
}

void CPCTreeCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  QTreeWidget::mouseDoubleClickEvent(e);
  emit dirDoubleClicked();
}

bool CPCTreeCtrl::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    if (auto tip = ToolTipAt(help->pos())) {
      QTreeWidgetItem* item = itemAt(help->pos());
      QToolTip::showText(help->globalPos(), *tip, viewport(), visualItemRect(item));
    } else {
      QToolTip::hideText();
      e->ignore();
    }
    return true;
  }
  return QTreeWidget::viewportEvent(e);
}

}  // namespace fernquill
