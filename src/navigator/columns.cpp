#include "navigator/columns.h"

#include <algorithm>
#include <array>

#include "navigator/messages.h"
#include "navigator/window_texts.h"

namespace fernquill {
namespace {

// A time as a number that orders as the time does: FILETIMEs as they are, FAT words with the
// date above the time above the hundredths (only the created time has them); unknown times,
// all bits set, after every known one.
std::uint64_t TimeKey(const Entry& e, std::uint64_t stored, bool created) {
  if (stored == kNoStoredTime || e.time_base == TimeBase::kFileTime || !created) return stored;
  return (stored & 0xFFFFFFFFu) << 8 | (stored >> 32 & 0xFF);
}

using Json = FileColumn::Json;

constexpr std::array<FileColumn, FileColumn::kCount> kColumns = {{
    {FileColumn::kName, "文件名称", 180, nullptr, false,
     [](const ListedEntry& r, std::string&) -> std::string_view { return r.name; },
     [](const ListedEntry& r) { return SortKey{0, r.name}; }, "name", Json::kText},
    {FileColumn::kStatus, "是否删除", 70, kStatusDeleted, false,
     [](const ListedEntry& r, std::string&) -> std::string_view { return StatusText(r.deleted); },
     [](const ListedEntry& r) { return SortKey{r.deleted ? 1u : 0u, {}}; }, "deleted", Json::kFlag},
    {FileColumn::kSize, "大小", 70, kSizeColumnSample, false,
     [](const ListedEntry& r, std::string& scratch) -> std::string_view { return scratch = SizeTextOf(r.size); },
     [](const ListedEntry& r) { return SortKey{r.size, {}}; }, "size", Json::kNumber},
    {FileColumn::kCreated, "创建时间", 140, kTimeColumnSample, false,
     [](const ListedEntry& r, std::string&) { return r.created.view(); },
     [](const ListedEntry& r) { return SortKey{TimeKey(r.entry, r.entry.created, true), {}}; }, "created", Json::kText},
    {FileColumn::kModified, "最后修改时间", 140, kTimeColumnSample, false,
     [](const ListedEntry& r, std::string&) { return r.modified.view(); },
     [](const ListedEntry& r) { return SortKey{TimeKey(r.entry, r.entry.modified, false), {}}; }, "modified",
     Json::kText},
    {FileColumn::kAccessed, "最后访问时间", 140, kTimeColumnSample, false,
     [](const ListedEntry& r, std::string&) { return r.accessed.view(); },
     [](const ListedEntry& r) { return SortKey{TimeKey(r.entry, r.entry.accessed, false), {}}; }, "accessed",
     Json::kText},
    {FileColumn::kRecoverability, kRecoverabilityHeader, 70, nullptr, false,
     [](const ListedEntry& r, std::string&) -> std::string_view { return r.recoverability; },
     [](const ListedEntry& r) { return SortKey{static_cast<std::uint64_t>(r.entry.recoverability), {}}; },
     "recoverability", Json::kText},
    {FileColumn::kFolder, "所在文件夹", 240, nullptr, true,
     [](const ListedEntry& r, std::string&) -> std::string_view { return r.folder; },
     [](const ListedEntry& r) { return SortKey{0, r.folder}; }, nullptr, Json::kText},
}};

constexpr bool InIdOrder() {
  for (std::size_t i = 0; i < kColumns.size(); ++i)
    if (kColumns[i].id != static_cast<int>(i)) return false;
  return true;
}
static_assert(InIdOrder(), "each column sits at the index of its id");

constexpr bool FlatOnlyLast() {
  bool flat = false;
  for (const FileColumn& c : kColumns) {
    if (flat && !c.flat_only) return false;
    flat = flat || c.flat_only;
  }
  return true;
}
static_assert(FlatOnlyLast(), "the columns of the list of every deleted file come last");

constexpr int kShownEverywhere = static_cast<int>(
    std::count_if(kColumns.begin(), kColumns.end(), [](const FileColumn& c) { return !c.flat_only; }));

}  // namespace

const FileColumn& ColumnOf(int id) { return kColumns[static_cast<std::size_t>(id)]; }

int ShownColumnCount(bool flat_view) { return flat_view ? FileColumn::kCount : kShownEverywhere; }

void SortRows(std::span<const ListedEntry> rows, int column, bool descending, std::vector<std::uint32_t>& order) {
  if (column < 0 || column >= FileColumn::kCount) return;
  const auto key_of = ColumnOf(column).key;
  // Each key once, rather than two at every comparison: a time's key takes a few steps.
  std::vector<SortKey> keys(rows.size());
  for (const std::uint32_t i : order) keys[i] = key_of(rows[i]);
  const auto less = [&](std::uint32_t a, std::uint32_t b) {
    const SortKey& ka = keys[a];
    const SortKey& kb = keys[b];
    return ka.number != kb.number ? ka.number < kb.number : ka.text < kb.text;
  };
  if (descending)
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return less(b, a); });
  else
    std::stable_sort(order.begin(), order.end(), less);
}

}  // namespace fernquill
