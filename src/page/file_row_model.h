// The rows of the file list: one per file of the directory shown, in listing order, each with
// a tick and the entry it was made from, so recovery takes the entry itself and never searches
// by the texts shown.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <vector>

#include "navigator/listing.h"
#include "navigator/messages.h"

namespace fernquill {

// The size column as the navigator writes it (SizeTextOf).
QString SizeText(std::uint64_t bytes);


class FileRowModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kName, kStatus, kRecoverability, kSize, kCreated, kModified, kAccessed, kColumnCount };
  enum class Tick { kAll, kNone, kInvert, kDeleted };

  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void Clear();
  void SetRows(std::vector<ListedEntry> rows);  // replaces every row, all unticked
  void Append(ListedEntry row);                 // one row at the end, unticked

  void ApplyTicks(Tick how);
  bool IsTicked(int row) const;
  void SetTicked(int row, bool ticked);
  std::vector<ListedEntry> TickedRows() const;
  const ListedEntry& Row(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  QString Text(int row, int column) const;

 private:
  std::vector<ListedEntry> rows_;
  std::vector<unsigned char> ticked_;
};

}  // namespace fernquill
