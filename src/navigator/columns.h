// The columns of the file list, each described once: its header, the text a row shows in it,
// the order it puts rows in, how wide a window makes it, and what the command line prints of
// it. The Qt list, the native dialog's list, the exported CSV files (csv.h) and the command
// line all read this table, so a new column is one entry in columns.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "navigator/listing.h"

namespace fernquill {

// What a column orders rows by: the number first, then the text as NaturalCompare orders it. A
// column sets one of them; the text views into the row.
struct SortKey {
  std::uint64_t number = 0;
  std::string_view text;
};

struct FileColumn {
  // The columns in their order on screen and in an exported list: the six every list has
  // always had, whole and in their order, then what was added after them. Columns shown only
  // in the list of every deleted file come after all the others, so that a window adds and
  // removes them at the end.
  enum Id : int { kName, kStatus, kSize, kCreated, kModified, kAccessed, kRecoverability, kFolder, kCount };
  // What the command line's JSON holds for it: the text, the number it orders by, or that
  // number as true or false.
  enum class Json : std::uint8_t { kText, kNumber, kFlag };

  Id id;
  const char* header;
  // Pixels, for the native dialog, which sizes every column itself. The Qt list keeps its own
  // default width and takes this one for the columns of the list of every deleted file.
  int width;
  // The widest text the column holds, for windows that size it by their font; null when the
  // column has none.
  const char* width_sample;
  // Shown only in the list of every deleted file of a volume, which mixes folders.
  bool flat_only;
  // The text of a row: a view into the row, or into scratch when it is made for the call.
  std::string_view (*text)(const ListedEntry& row, std::string& scratch);
  SortKey (*key)(const ListedEntry& row);
  // The key in the command line's JSON; null when the command line does not print it.
  const char* json_key;
  Json json;
};

// The column of an id.
const FileColumn& ColumnOf(int id);
// How many columns a list shows, from the first: every column in the list of every deleted
// file, the others without the flat view's own.
int ShownColumnCount(bool flat_view);

// Orders names as a person reads them: a run of digits by its value (file2 before file10, 007
// beside 7), ASCII letters without regard to case, every other byte by its value (UTF-8 keeps
// code point order). Names equal that way are told apart by fewer leading zeros first, then
// byte by byte, so that the order is total. Less than, equal to or greater than 0.
int NaturalCompare(std::string_view a, std::string_view b);

// Sorts order (indices into rows) by a column's key, descending when asked; rows with equal
// keys keep their order either way. A column outside the table leaves the order as it is.
void SortRows(std::span<const ListedEntry> rows, int column, bool descending, std::vector<std::uint32_t>& order);

}  // namespace fernquill
