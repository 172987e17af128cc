// The directory tree: a flat list of the subdirectories of the directory shown, plus the go-up
// item. Each item carries an image index (0 in use, 2 deleted, 4 go up) and the position of its
// directory in the listing; hovering an item shows its text with its status.
#pragma once

#include <QIcon>
#include <QTreeWidget>
#include <optional>

namespace fernquill {

inline constexpr int kImageDir = 0;
inline constexpr int kImageDeletedDir = 2;
inline constexpr int kImageGoUp = 4;
// Folders this program adds to a volume's own, each drawn apart so that none poses as a folder
// of the volume: the list of every deleted file, the orphan folder, a file system the deep scan
// found, and the files it found by their content.
inline constexpr int kImageFlatView = 5;
inline constexpr int kImageOrphans = 6;
inline constexpr int kImageFoundVolume = 7;
inline constexpr int kImageFoundByType = 8;
// The index of the item that leads into (and back out of) the list of every deleted file.
inline constexpr int kFlatViewIndex = -2;

// The text of an item's tooltip: "-正在使用" after a directory in use, "-已经删除" after a
// deleted one, what it holds for a folder this program adds, nothing after the go-up item.
QString TreeTipText(const QString& text, int image);

// The tree images, indexed as above (1 and 3 repeat 0 and 2).
QIcon TreeImage(int image);

class CPCTreeCtrl : public QTreeWidget {
  Q_OBJECT
 public:
  static constexpr int kImageRole = Qt::UserRole + 1;
  static constexpr int kIndexRole = Qt::UserRole + 2;

  explicit CPCTreeCtrl(QWidget* parent = nullptr);

  QTreeWidgetItem* AddItem(const QString& text, int image, int index);
  static int ImageOf(const QTreeWidgetItem* item);
  static int IndexOf(const QTreeWidgetItem* item);

  // The item whose icon or label lies under a point of the viewport, or null (empty space,
  // right of the label).
  QTreeWidgetItem* HitItem(const QPoint& pos) const;
  // The tooltip for a point of the viewport; nothing when no item is hit.
  std::optional<QString> ToolTipAt(const QPoint& pos) const;

 signals:
  // Any double-click on the tree, over an item or not; the selected item is what it opens.
  void dirDoubleClicked();

 protected:
  bool viewportEvent(QEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
};

}  // namespace fernquill
