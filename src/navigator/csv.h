// Lists written as CSV for spreadsheets: UTF-8 with a byte-order mark (so that Chinese names
// open right), fields quoted where they must be, and names that a spreadsheet would run as a
// formula kept as text.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "navigator/listing.h"

namespace fernquill {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// One field: quoted when it holds a comma, a quote or a line break (quotes doubled); a field
// that starts with =, +, -, @, tab or carriage return gets a leading apostrophe first, so that
// a name from the disk stays a name and is never evaluated.
std::string CsvField(std::string_view text);
// Fields joined by commas, ended with CR LF.
std::string CsvLine(const std::vector<std::string>& fields);

// A file list as an exported file: the byte-order mark and the header line, then a line per
// row, each with the texts of the columns the list shows (columns.h) and the size in bytes.
std::string CsvOfRows(bool flat_view, std::span<const ListedEntry* const> rows);

}  // namespace fernquill
