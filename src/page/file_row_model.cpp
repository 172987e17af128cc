#include "page/file_row_model.h"

namespace fernquill {
namespace {

QString Utf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

QString SizeText(std::uint64_t bytes) { return QString::fromStdString(SizeTextOf(bytes)); }

int FileRowModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileRowModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QString FileRowModel::Text(int row, int column) const {
  const ListedEntry& e = rows_[static_cast<std::size_t>(row)];
  switch (column) {
    case kName: return Utf8(e.name);
    case kStatus: return QString::fromUtf8(e.deleted ? kStatusDeleted : kStatusInUse);
    case kRecoverability: return QString::fromUtf8(e.recoverability);
    case kSize: return SizeText(e.size);
    case kCreated: return Utf8(e.created);
    case kModified: return Utf8(e.modified);
    case kAccessed: return Utf8(e.accessed);
    default: return {};
  }
}

QVariant FileRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  if (role == Qt::DisplayRole) return Text(index.row(), index.column());
  if (role == Qt::CheckStateRole && index.column() == kName)
    return ticked_[static_cast<std::size_t>(index.row())] ? Qt::Checked : Qt::Unchecked;
  return {};
}

bool FileRowModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() != kName || role != Qt::CheckStateRole) return false;
  if (index.row() >= static_cast<int>(rows_.size())) return false;
  SetTicked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

QVariant FileRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
  static const char* const kHeaders[kColumnCount] = {"文件名称", "是否删除", kRecoverabilityHeader, "大小",
                                                     "创建时间", "最后修改时间", "最后访问时间"};
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount) return {};
  return QString::fromUtf8(kHeaders[section]);
}

Qt::ItemFlags FileRowModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == kName) f |= Qt::ItemIsUserCheckable;
  return f;
}

void FileRowModel::Clear() { SetRows({}); }

void FileRowModel::SetRows(std::vector<ListedEntry> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  ticked_.assign(rows_.size(), 0);
  endResetModel();
}

void FileRowModel::Append(ListedEntry row) {
  const int n = static_cast<int>(rows_.size());
  beginInsertRows({}, n, n);
  rows_.push_back(std::move(row));
  ticked_.push_back(0);
  endInsertRows();
}

void FileRowModel::ApplyTicks(Tick how) {
  if (rows_.empty()) return;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    switch (how) {
      case Tick::kAll: ticked_[i] = 1; break;
      case Tick::kNone: ticked_[i] = 0; break;
      case Tick::kInvert: ticked_[i] = ticked_[i] ? 0 : 1; break;
      case Tick::kDeleted: ticked_[i] = rows_[i].deleted ? 1 : 0; break;
    }
  }
  emit dataChanged(index(0, kName), index(static_cast<int>(rows_.size()) - 1, kName), {Qt::CheckStateRole});
}

bool FileRowModel::IsTicked(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) && ticked_[static_cast<std::size_t>(row)] != 0;
}

void FileRowModel::SetTicked(int row, bool ticked) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  ticked_[static_cast<std::size_t>(row)] = ticked ? 1 : 0;
  const QModelIndex i = index(row, kName);
  emit dataChanged(i, i, {Qt::CheckStateRole});
}

std::vector<ListedEntry> FileRowModel::TickedRows() const {
  std::vector<ListedEntry> out;
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (ticked_[i]) out.push_back(rows_[i]);
  return out;
}

}  // namespace fernquill
