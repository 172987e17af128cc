// The rows of the file list: one per file of the directory shown, in listing order, each with
// a tick and the entry it was made from, so recovery takes the entry itself and never searches
// by the texts shown.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <vector>

#include "navigator/columns.h"
#include "navigator/filter.h"
#include "navigator/listing.h"
#include "navigator/messages.h"
#include "navigator/selection.h"

namespace fernquill {

// The size column as the navigator writes it (SizeTextOf).
QString SizeText(std::uint64_t bytes);


class FileRowModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The columns of the table in columns.h, by their ids (kName, ..., kFolder, kCount).
  using Column = FileColumn::Id;
  using enum FileColumn::Id;
  enum class Tick { kAll, kNone, kInvert, kDeleted };

  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Orders the rows shown by a column, as its key says (SortRows); ties keep the listing
  // order. column < 0: the listing order.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void Clear();
  // Replaces every row; folder is where rows without a folder of their own were listed. A row
  // is ticked when the selection holds it.
  void SetRows(std::vector<ListedEntry> rows, std::string folder = {});
  void Append(ListedEntry row);  // one row at the end, ticked as the selection says

  // The ticks of the volume, which outlive the rows: ticking a row ticks its file there. Null:
  // the ticks are the rows' own and go with them.
  void SetSelection(Selection* selection);
  // The selection was changed from outside (emptied): the rows take its ticks again.
  void ReloadTicks();

  // Rows that the filter leaves out are kept, with their ticks, and come back when it changes.
  void SetFilter(RowFilter filter);
  const RowFilter& filter() const { return filter_; }
  int TotalCount() const { return static_cast<int>(rows_.size()); }
  // Ticks of the rows shown.
  void ApplyTicks(Tick how);
  bool IsTicked(int row) const;
  void SetTicked(int row, bool ticked);
  // Every ticked row of this list, shown or filtered out, in listing order.
  std::vector<ListedEntry> TickedRows() const;
  // Ticked files and their bytes: of the whole selection when there is one, else of the rows.
  int TickedCount() const;
  std::uint64_t TickedBytes() const;
  const ListedEntry& Row(int row) const { return rows_[view_[static_cast<std::size_t>(row)]]; }
  QString Text(int row, int column) const;

 signals:
  // The rows shown or the ticks changed: counts and sums are to be shown again.
  void summaryChanged();

 private:
  void Rebuild();  // view_ from rows_, the filter and the order
  void SetTick(std::size_t i, bool ticked);  // rows_[i], and its file in the selection
  const std::string& FolderOf(std::size_t i) const { return rows_[i].folder.empty() ? folder_ : rows_[i].folder; }

  std::vector<ListedEntry> rows_;
  std::vector<unsigned char> ticked_;
  std::string folder_;
  Selection* selection_ = nullptr;
  std::vector<std::uint32_t> view_;  // indices into rows_ of the rows shown, in display order
  RowFilter filter_;
  int sort_column_ = -1;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

}  // namespace fernquill
