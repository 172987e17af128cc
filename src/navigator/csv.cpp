/*
 * Builds a file list as one CSV string in memory: the header line and each row go through CsvLine,
 * which hands every field to CsvField, so headers, names and numbers are all escaped alike.
 */
#include "navigator/csv.h"

#include "navigator/columns.h"
#include "navigator/window_texts.h"

namespace fernquill {

std::string CsvField(std::string_view text) {
  std::string v;
  // Done before the quoting test, so the apostrophe lands inside the quotes: =A1,B becomes
  // "'=A1,B".
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                        text[0] == '\r'))
    v += '\'';
  v += text;
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string q = "\"";
  for (char c : v) {
    if (c == '"') q += '"';
    q += c;
  }
  q += '"';
  return q;
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += CsvField(fields[i]);
  }
  line += "\r\n";
  return line;
}

std::string CsvOfRows(bool flat_view, std::span<const ListedEntry* const> rows) {
  const int columns = ShownColumnCount(flat_view);
  std::string out(kUtf8Bom);
  std::vector<std::string> fields;
  for (int c = 0; c < columns; ++c) fields.emplace_back(ColumnOf(c).header);
  fields.emplace_back(kExportSizeHeader);
  out += CsvLine(fields);
  std::string scratch;
  for (const ListedEntry* row : rows) {
    fields.clear();
    // A text may be a view into scratch, so each is copied into fields before the next column
    // reuses scratch.
    for (int c = 0; c < columns; ++c) fields.emplace_back(ColumnOf(c).text(*row, scratch));
    fields.push_back(std::to_string(row->size));
    out += CsvLine(fields);
  }
  return out;
}

}  // namespace fernquill
