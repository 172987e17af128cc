/*
 * Defines the file list's columns in one table and sorts rows by any of them. Each column carries
 * functions for its cell text and its sort key; SortRows computes the keys up front, then reorders
 * row indexes, never the rows. A key is compared by number first and by NaturalCompare on its text
 * when the numbers tie. The table's order is itself a rule, checked at compile time, because ids
 * serve as indexes and the shown columns are counted from the front.
 */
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
  // Without hundredths the stored FAT words already order by date and then time.
  if (stored == kNoStoredTime || e.time_base == TimeBase::kFileTime || !created) return stored;
  // The hundredths are stored above the date and would outweigh it, so they move to the bottom:
  // 0x325A216000 becomes 0x5A21600032.
  return (stored & 0xFFFFFFFFu) << 8 | (stored >> 32 & 0xFF);
}

using Json = FileColumn::Json;

// A cell's text is a view. The size column builds its text in scratch, so that view lasts only
// until scratch changes. Name and folder use number 0 and sort by text alone; recoverability sorts
// by its enum value, not by the words shown.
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

// ColumnOf indexes the table by id, so a row out of place would return another column.
constexpr bool InIdOrder() {
  for (std::size_t i = 0; i < kColumns.size(); ++i)
    if (kColumns[i].id != static_cast<int>(i)) return false;
  return true;
}
static_assert(InIdOrder(), "each column sits at the index of its id");

// Once a flat-only column is seen, a later ordinary one fails the check. ShownColumnCount depends
// on this, as a bare count can only cut columns off the end.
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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

unsigned char FoldAscii(char c) {
  // Unsigned, so that UTF-8 bytes from 0x80 up sort after ASCII even where char is signed. Only A
  // to Z are folded; other bytes compare as they are.
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}

}  // namespace

// Orders digit runs by their value and the rest by bytes with ASCII case folded: "a2" comes before
// "a10", because one significant digit is fewer than two. It returns 0 only for identical strings.
int NaturalCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  int zeros = 0;  // more leading zeros in a (< 0) or b (> 0), at the first run where they differ
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const std::size_t a0 = i, b0 = j;
      while (i < a.size() && a[i] == '0') ++i;
      while (j < b.size() && b[j] == '0') ++j;
      // A run of zeros alone has no significant digits, so "0" and "00" are equal in value and
      // differ only in their zeros.
      const std::size_t a_sig = i, b_sig = j;
      while (i < a.size() && IsDigit(a[i])) ++i;
      while (j < b.size() && IsDigit(b[j])) ++j;
      // No value overflows: the shorter run of significant digits is the smaller number.
      if (i - a_sig != j - b_sig) return i - a_sig < j - b_sig ? -1 : 1;
      if (const int c = a.substr(a_sig, i - a_sig).compare(b.substr(b_sig, j - b_sig)); c != 0) return c < 0 ? -1 : 1;
      // Remembered, not returned, since later text matters more: "a2" goes before "a02", yet "a02"
      // goes before "a2b".
      if (zeros == 0 && a_sig - a0 != b_sig - b0) zeros = a_sig - a0 < b_sig - b0 ? -1 : 1;
      continue;
    }
    const unsigned char ca = FoldAscii(a[i]), cb = FoldAscii(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // At least one string is used up here; one with text left over goes after its prefix.
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  if (zeros != 0) return zeros;
  // Only letter case can still differ, and the raw bytes settle it: "A" before "a".
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The id is not checked here; SortRows turns away a column out of range before calling.
const FileColumn& ColumnOf(int id) { return kColumns[static_cast<std::size_t>(id)]; }

int ShownColumnCount(bool flat_view) { return flat_view ? FileColumn::kCount : kShownEverywhere; }

void SortRows(std::span<const ListedEntry> rows, int column, bool descending, std::vector<std::uint32_t>& order) {
  if (column < 0 || column >= FileColumn::kCount) return;
  const auto key_of = ColumnOf(column).key;
  // Each key once, rather than two at every comparison: a time's key takes a few steps.
  std::vector<SortKey> keys(rows.size());
  // Keys are placed by row index, not by position in order, and only for the rows order names.
  // Each index must be below rows.size().
  for (const std::uint32_t i : order) keys[i] = key_of(rows[i]);
  const auto less = [&](std::uint32_t a, std::uint32_t b) {
    const SortKey& ka = keys[a];
    const SortKey& kb = keys[b];
    return ka.number != kb.number ? ka.number < kb.number : NaturalCompare(ka.text, kb.text) < 0;
  };
  // Descending swaps the arguments instead of negating the result, which would call equal rows
  // less than each other and break the sort's precondition. Ties therefore keep their earlier
  // order in both directions, so sorting by name and then by size leaves equal sizes in name
  // order.
  if (descending)
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return less(b, a); });
  else
    std::stable_sort(order.begin(), order.end(), less);
}

}  // namespace fernquill
