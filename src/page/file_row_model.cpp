/*
 * Serves file rows to a Qt table with filtering, sorting and ticks. rows_ keeps the entries in the
 * order they came, ticked_ runs parallel to it, and view_ holds the indices into rows_ that pass
 * the filter, in sorted order. A row number from Qt is a position in view_ and must be translated
 * before it touches rows_ or ticked_. Ticks are written through SetTick, which also updates the
 * shared selection_ when there is one, so they outlast the rows. Changes to the filter or sort
 * order go through Rebuild, inside the signals Qt requires.
 */
#include "page/file_row_model.h"

#include <algorithm>
#include <numeric>

namespace fernquill {
namespace {

QString Utf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

QString SizeText(std::uint64_t bytes) { return QString::fromStdString(SizeTextOf(bytes)); }

int FileRowModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent is a cell, and cells have no children.
  return parent.isValid() ? 0 : static_cast<int>(view_.size());
}

int FileRowModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kCount; }

QString FileRowModel::Text(int row, int column) const {
  if (column < 0 || column >= kCount) return {};
  // A column may build its text in here, so the string has to live until Utf8 has copied it.
  std::string scratch;
  return Utf8(ColumnOf(column).text(Row(row), scratch));
}

QVariant FileRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(view_.size())) return {};
  if (role == Qt::DisplayRole) return Text(index.row(), index.column());
  if (role == Qt::CheckStateRole && index.column() == kName) return IsTicked(index.row()) ? Qt::Checked : Qt::Unchecked;
  return {};
}

bool FileRowModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() != kName || role != Qt::CheckStateRole) return false;
  if (index.row() >= static_cast<int>(view_.size())) return false;
  // A partly checked value counts as unticked.
  SetTicked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

QVariant FileRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kCount) return {};
  return QString::fromUtf8(ColumnOf(section).header);
}

Qt::ItemFlags FileRowModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == kName) f |= Qt::ItemIsUserCheckable;
  return f;
}

// Goes through SetRows, so the folder is emptied too, while the ticks kept in selection_ stay.
void FileRowModel::Clear() { SetRows({}); }

void FileRowModel::SetRows(std::vector<ListedEntry> rows, std::string folder) {
  beginResetModel();
  rows_ = std::move(rows);
  folder_ = std::move(folder);
  ticked_.assign(rows_.size(), 0);
  // An empty selection can match nothing, so the look-up for each row is skipped.
  if (selection_ != nullptr && selection_->Count() > 0) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (!selection_->Contains(rows_[i].entry)) continue;
      ticked_[i] = 1;
      selection_->Set(rows_[i].entry, FolderOf(i), true);  // what the engine says of it now
    }
  }
  // Between the begin and end of the reset, so that no view reads view_ while its indices still
  // refer to the old rows.
  Rebuild();
  endResetModel();
  emit summaryChanged();
}

void FileRowModel::Append(ListedEntry row) {
  rows_.push_back(std::move(row));
  // A row the selection already holds comes in ticked. A row the filter rejects is stored all the
  // same and can appear after SetFilter.
  ticked_.push_back(selection_ != nullptr && selection_->Contains(rows_.back().entry) ? 1 : 0);
  const ListedEntry& added = rows_.back();
  if (filter_.Matches(added.entry, added.name)) {
    // Shown at the end; a sorted view takes it into its place at the next sort.
    const int n = static_cast<int>(view_.size());
    // Qt wants the range announced before the data changes: with three rows shown, the new one is
    // row 3 to 3.
    beginInsertRows({}, n, n);
    view_.push_back(static_cast<std::uint32_t>(rows_.size() - 1));
    endInsertRows();
  }
  emit summaryChanged();
}

void FileRowModel::SetSelection(Selection* selection) {
  // Null is allowed: the reload then clears the ticks, and later ones live in ticked_ alone.
  selection_ = selection;
  ReloadTicks();
}

void FileRowModel::ReloadTicks() {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    ticked_[i] = selection_ != nullptr && selection_->Contains(rows_[i].entry) ? 1 : 0;
  // With nothing shown the last row would be -1, which is no valid range to report.
  if (!view_.empty())
    emit dataChanged(index(0, kName), index(static_cast<int>(view_.size()) - 1, kName), {Qt::CheckStateRole});
  emit summaryChanged();
}

// i is an index into rows_, not a row of the view.
void FileRowModel::SetTick(std::size_t i, bool ticked) {
  ticked_[i] = ticked ? 1 : 0;
  if (selection_ != nullptr) selection_->Set(rows_[i].entry, FolderOf(i), ticked);
}

void FileRowModel::SetFilter(RowFilter filter) {
  beginResetModel();
  filter_ = std::move(filter);
  Rebuild();
  endResetModel();
  emit summaryChanged();
}

void FileRowModel::sort(int column, Qt::SortOrder order) {
  // Comes before the persistent indexes are read, because views may store theirs in answer to it.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<std::uint32_t> rows_before;
  rows_before.reserve(static_cast<std::size_t>(before.size()));
  // Remembers each index by its place in rows_, which sorting leaves alone; its place in view_ is
  // about to change.
  for (const QModelIndex& i : before) rows_before.push_back(view_[static_cast<std::size_t>(i.row())]);
  sort_column_ = column;
  sort_order_ = order;
  Rebuild();
  // Persistent indexes (the current row, the selection) follow their rows.
  std::vector<int> where(rows_.size(), -1);
  // Inverts view_: {2, 0} over three rows gives where = {1, -1, 0}. A row not shown keeps -1, and
  // its index becomes invalid below.
  for (std::size_t r = 0; r < view_.size(); ++r) where[view_[r]] = static_cast<int>(r);
  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype k = 0; k < before.size(); ++k) {
    const int r = where[rows_before[static_cast<std::size_t>(k)]];
    after.push_back(r < 0 ? QModelIndex() : index(r, before[k].column()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Starts again from arrival order each time, so earlier sorts leave no trace. It sends no signals;
// the caller must wrap it in a reset or layout change.
void FileRowModel::Rebuild() {
  view_.clear();
  view_.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (filter_.Matches(rows_[i].entry, rows_[i].name)) view_.push_back(static_cast<std::uint32_t>(i));
  SortRows(rows_, sort_column_, sort_order_ == Qt::DescendingOrder, view_);
}

void FileRowModel::ApplyTicks(Tick how) {
  if (view_.empty()) return;
  // Makes room once for the most that can be added; rows already ticked are counted twice, which
  // just reserves too much.
  if (selection_ != nullptr && how != Tick::kNone) selection_->Reserve(selection_->Count() + view_.size());
  for (std::uint32_t i : view_) {
    switch (how) {
      case Tick::kAll: SetTick(i, true); break;
      case Tick::kNone: SetTick(i, false); break;
      case Tick::kInvert: SetTick(i, ticked_[i] == 0); break;
      // Also unticks shown rows that are not deleted, so the result does not depend on the ticks
      // before.
      case Tick::kDeleted: SetTick(i, rows_[i].deleted); break;
    }
  }
  // One signal from first to last row replaces one for each row, as repeated SetTicked calls would
  // send.
  emit dataChanged(index(0, kName), index(static_cast<int>(view_.size()) - 1, kName), {Qt::CheckStateRole});
  emit summaryChanged();
}

bool FileRowModel::IsTicked(int row) const {
  return row >= 0 && row < static_cast<int>(view_.size()) && ticked_[view_[static_cast<std::size_t>(row)]] != 0;
}

void FileRowModel::SetTicked(int row, bool ticked) {
  if (row < 0 || row >= static_cast<int>(view_.size())) return;
  SetTick(view_[static_cast<std::size_t>(row)], ticked);
  const QModelIndex i = index(row, kName);
  emit dataChanged(i, i, {Qt::CheckStateRole});
  emit summaryChanged();
}

// Goes over rows_, so ticked rows hidden by the filter are included, in arrival order rather than
// as sorted.
std::vector<ListedEntry> FileRowModel::TickedRows() const {
  std::vector<ListedEntry> out;
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (ticked_[i]) out.push_back(rows_[i]);
  return out;
}

int FileRowModel::TickedCount() const {
  // With a selection the count covers ticks from other folders too; without one, just the rows
  // held here. TickedBytes makes the same distinction, so the two figures agree in scope.
  if (selection_ != nullptr) return static_cast<int>(selection_->Count());
  return static_cast<int>(std::count(ticked_.begin(), ticked_.end(), 1));
}

std::uint64_t FileRowModel::TickedBytes() const {
  if (selection_ != nullptr) return selection_->Bytes();
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (ticked_[i]) sum += rows_[i].size;
  return sum;
}

}  // namespace fernquill
