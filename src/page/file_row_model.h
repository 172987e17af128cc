// The rows of the file list: one per file of the directory shown, in listing order, each with
// a tick and the entry it was made from, so recovery takes the entry itself and never searches
// by the texts shown.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <vector>

#include "navigator/filter.h"
#include "navigator/listing.h"
#include "navigator/messages.h"

namespace fernquill {

// The size column as the navigator writes it (SizeTextOf).
QString SizeText(std::uint64_t bytes);


class FileRowModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // kFolder is shown only by views that mix directories (every deleted file of a volume).
  enum Column { kName, kStatus, kRecoverability, kSize, kCreated, kModified, kAccessed, kFolder, kColumnCount };
  enum class Tick { kAll, kNone, kInvert, kDeleted };

  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Orders the rows shown by a column: sizes by bytes, times by time, names by their
  // characters; ties keep the listing order. column < 0: the listing order.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void Clear();
  void SetRows(std::vector<ListedEntry> rows);  // replaces every row, all unticked
  void Append(ListedEntry row);                 // one row at the end, unticked

  // Rows that the filter leaves out are kept, with their ticks, and come back when it changes.
  void SetFilter(RowFilter filter);
  const RowFilter& filter() const { return filter_; }
  int TotalCount() const { return static_cast<int>(rows_.size()); }
  // Ticks of the rows shown.
  void ApplyTicks(Tick how);
  bool IsTicked(int row) const;
  void SetTicked(int row, bool ticked);
  // Every ticked row, shown or filtered out, in listing order.
  std::vector<ListedEntry> TickedRows() const;
  int TickedCount() const;
  std::uint64_t TickedBytes() const;
  const ListedEntry& Row(int row) const { return rows_[view_[static_cast<std::size_t>(row)]]; }
  QString Text(int row, int column) const;

 signals:
  // The rows shown or the ticks changed: counts and sums are to be shown again.
  void summaryChanged();

 private:
  void Rebuild();  // view_ from rows_, the filter and the order

  std::vector<ListedEntry> rows_;
  std::vector<unsigned char> ticked_;
  std::vector<std::uint32_t> view_;  // indices into rows_ of the rows shown, in display order
  RowFilter filter_;
  int sort_column_ = -1;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

}  // namespace fernquill
