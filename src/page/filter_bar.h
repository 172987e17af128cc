// The row above the file list that narrows what it shows: a name pattern, a type group, a size
// range, a range of modification days and "只看已删除", with the count of rows shown and of the
// files ticked, and the export of the list to CSV.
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

  // The filter the fields describe; a field that cannot be read is left out (and marked).
  RowFilter Current() const;
  // "显示 N / 共 M 项" and "已选 K 个文件，共 X MB".
  void SetCounts(int shown, int total, int ticked, std::uint64_t ticked_bytes);
  QString CountText() const;
  // Empties every field.
  void Reset();

 signals:
  // After a field changed (a moment after the last key, so typing stays smooth).
  void filterChanged();
  void exportRequested();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Layout();
  void MarkInvalid(QLineEdit* edit, bool invalid) const;

  QLineEdit* name_ = nullptr;
  QComboBox* type_ = nullptr;
  QLineEdit* min_size_ = nullptr;
  QLineEdit* max_size_ = nullptr;
  QLineEdit* since_ = nullptr;
  QLineEdit* until_ = nullptr;
  QCheckBox* deleted_only_ = nullptr;
  QLabel* count_ = nullptr;
  QPushButton* export_ = nullptr;
  QTimer* settle_ = nullptr;
  QString count_text_;
};

}  // namespace fernquill
