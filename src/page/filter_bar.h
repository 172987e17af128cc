// The row above the file list that narrows what it shows: a name pattern, a type group, a size
// range, a range of modification days and "只看已删除", with the count of rows shown and of the
// files ticked, and the export of the list to CSV. While any filter is set, "清除筛选" stands
// after the fields and empties them all.
#pragma once

#include <QWidget>
#include <cstdint>

#include "navigator/filter.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace fernquill {

class FilterBar : public QWidget {
  Q_OBJECT
 public:
  explicit FilterBar(QWidget* parent = nullptr);

  // The filter the fields describe; a field that cannot be read is left out (and marked), and
  // so is a range whose start lies after its end (both fields marked).
  RowFilter Current() const;
  // Any field holds something (readable or not), so that the list may be narrowed.
  bool Active() const;
  // "显示 N / 共 M 项" and "已选 K 个文件，共 X MB".
  void SetCounts(int shown, int total, int ticked, std::uint64_t ticked_bytes);
  QString CountText() const;
  // Empties every field.
  void Reset();
  // Empties every field and says so (filterChanged) when one held something.
  void Clear();

 signals:
  // After a field changed (a moment after the last key, so typing stays smooth).
  void filterChanged();
  void exportRequested();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Layout();
  enum class Mark { kNone, kUnreadable, kReversed };
  void MarkField(QLineEdit* edit, Mark mark) const;
  void ShowClearButton();

  QLineEdit* name_ = nullptr;
  QComboBox* type_ = nullptr;
  QLineEdit* min_size_ = nullptr;
  QLineEdit* max_size_ = nullptr;
  QLineEdit* since_ = nullptr;
  QLineEdit* until_ = nullptr;
  QCheckBox* deleted_only_ = nullptr;
  QLabel* count_ = nullptr;
  QPushButton* export_ = nullptr;
  QPushButton* clear_ = nullptr;
  QTimer* settle_ = nullptr;
  QString count_text_;
};

}  // namespace fernquill
