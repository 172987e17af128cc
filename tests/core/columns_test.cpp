// The file list's column table as every window uses it: the order a column puts rows in, and
// the exported CSV file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "navigator/columns.h"
#include "navigator/csv.h"

namespace fq = fernquill;
using Col = fq::FileColumn;

namespace {

constexpr std::uint16_t kDate = ((2024 - 1980) << 9) | (3 << 5) | 5;  // 2024-03-05
constexpr std::uint16_t kTime = (14 << 11) | (7 << 5) | (8 / 2);      // 14:07:08

// FAT words: created hundredths << 32 | date << 16 | time; modified date << 16 | time;
// accessed the date << 16.
std::uint64_t Created(std::uint16_t time, std::uint8_t hundredths) {
  return std::uint64_t{hundredths} << 32 | std::uint64_t{kDate} << 16 | time;
}

fq::ListedEntry Row(const char* name, bool deleted, std::uint64_t size, std::uint64_t created, std::uint64_t modified,
                    fq::Recoverability r, const char* folder = "") {
  fq::Entry e;
  e.name = name;
  e.deleted = deleted;
  e.time_base = fq::TimeBase::kFatLocal;
  e.size = size;
  e.created = created;
  e.modified = modified;
  e.accessed = modified == fq::kNoStoredTime ? modified : std::uint64_t{kDate} << 16;
  e.recoverability = r;
  fq::LocalTimeFormatter local;
  fq::ListedEntry row = fq::MakeRow(e, local);
  row.folder = folder;
  return row;
}

// Four files of one minute: b's created time is a's and c's is a's plus two seconds, but b's
// hundredths (1.50 s) put it between them; d's created time is unknown.
std::vector<fq::ListedEntry> Rows() {
  const std::uint64_t modified = std::uint64_t{kDate} << 16 | kTime;
  return {Row("b.txt", true, 2048, Created(kTime, 150), modified, fq::Recoverability::kIntact, "docs"),
          Row("a.txt", false, 10, Created(kTime, 20), fq::kNoStoredTime, fq::Recoverability::kNone),
          Row("=SUM(1).txt", true, 10, fq::kNoStoredTime, modified, fq::Recoverability::kPartial, "x,y"),
          Row("报告.txt", true, 1536, Created(kTime + 1, 0), modified, fq::Recoverability::kOverwritten, "docs")};
}

std::vector<std::string> Sorted(const std::vector<fq::ListedEntry>& rows, int column, bool descending) {
  std::vector<std::uint32_t> order = {0, 1, 2, 3};
  fq::SortRows(rows, column, descending, order);
  std::vector<std::string> names;
  for (std::uint32_t i : order) names.push_back(rows[i].name);
  return names;
}

TEST(Columns, RowsSortByKeyWithTiesInListingOrder) {
  struct Case {
    int column;
    bool descending;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {-1, false, {"b.txt", "a.txt", "=SUM(1).txt", "报告.txt"}},
      {Col::kName, false, {"=SUM(1).txt", "a.txt", "b.txt", "报告.txt"}},  // UTF-8 after ASCII
      {Col::kStatus, false, {"a.txt", "b.txt", "=SUM(1).txt", "报告.txt"}},
      {Col::kStatus, true, {"b.txt", "=SUM(1).txt", "报告.txt", "a.txt"}},
      {Col::kRecoverability, false, {"a.txt", "b.txt", "=SUM(1).txt", "报告.txt"}},
      {Col::kSize, false, {"a.txt", "=SUM(1).txt", "报告.txt", "b.txt"}},
      {Col::kSize, true, {"b.txt", "报告.txt", "a.txt", "=SUM(1).txt"}},
      // Hundredths rank below the time word's two-second steps; an unknown time after every
      // known one (first, the other way round).
      {Col::kCreated, false, {"a.txt", "b.txt", "报告.txt", "=SUM(1).txt"}},
      {Col::kCreated, true, {"=SUM(1).txt", "报告.txt", "b.txt", "a.txt"}},
      {Col::kModified, false, {"b.txt", "=SUM(1).txt", "报告.txt", "a.txt"}},
      {Col::kAccessed, true, {"a.txt", "b.txt", "=SUM(1).txt", "报告.txt"}},
      {Col::kFolder, false, {"a.txt", "b.txt", "报告.txt", "=SUM(1).txt"}},
  };
  const std::vector<fq::ListedEntry> rows = Rows();
  for (const Case& c : cases)
    EXPECT_EQ(Sorted(rows, c.column, c.descending), c.names) << "column " << c.column << (c.descending ? " down" : "");
}

// Names in the order a person reads them: numbers by value, letters without case.
TEST(Columns, NamesCompareNaturally) {
  struct Case {
    const char* a;
    const char* b;
    int want;  // NaturalCompare(a, b)
  };
  const Case cases[] = {
      {"file2.txt", "file10.txt", -1},
      {"file10.txt", "file9.txt", 1},
      {"IMG_0099.JPG", "IMG_100.JPG", -1},
      {"a1b2", "a1b10", -1},
      {"v1.10", "v1.9", 1},
      {"photo.jpg", "Photo.JPG", 1},    // equal without case: bytes decide ('P' < 'p')
      {"Apple", "banana", -1},          // case does not put B before a
      {"007.txt", "7.txt", 1},          // the same value: fewer leading zeros first
      {"7.txt", "07.txt", -1},
      {"file", "file1", -1},            // a prefix first
      {"file1", "file", 1},
      {"", "", 0},
      {"", "a", -1},
      {"same.txt", "same.txt", 0},
      {"报告2.docx", "报告10.docx", -1},  // digits after Chinese text too
      {"报告.docx", "abc.docx", 1},       // UTF-8 after ASCII, as before
      {"99999999999999999999999", "100000000000000000000000", -1},  // longer than any integer
      {"x 2", "x10", -1},              // ' ' before '1'
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fq::NaturalCompare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(fq::NaturalCompare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(Columns, NameColumnSortsNaturally) {
  const std::uint64_t modified = std::uint64_t{kDate} << 16 | kTime;
  std::vector<fq::ListedEntry> rows;
  for (const char* name : {"file10.txt", "File2.txt", "file1.txt", "file02.txt"})
    rows.push_back(Row(name, false, 1, modified, modified, fq::Recoverability::kNone));
  EXPECT_EQ(Sorted(rows, Col::kName, false), (std::vector<std::string>{"file1.txt", "File2.txt", "file02.txt", "file10.txt"}));
  EXPECT_EQ(Sorted(rows, Col::kName, true), (std::vector<std::string>{"file10.txt", "file02.txt", "File2.txt", "file1.txt"}));
}

// What both windows write: the headers of the columns shown and the size in bytes, the texts
// of each row in the list's order, a name that starts like a formula kept as text, and the
// folder column only in the list of every deleted file.
TEST(Columns, CsvOfRowsHoldsTheColumnsShown) {
  const std::vector<fq::ListedEntry> rows = Rows();
  const std::vector<const fq::ListedEntry*> shown = {&rows[2], &rows[0]};
  const std::string head = "\xEF\xBB\xBF文件名称,是否删除,大小,创建时间,最后修改时间,最后访问时间,可恢复性";
  const std::string sum = "'=SUM(1).txt,已经删除,10B,,2024年03月05日 14:07:08,2024年03月05日,部分覆盖";
  const std::string b =
      "b.txt,已经删除,2.00KB,2024年03月05日 14:07:09,2024年03月05日 14:07:08,2024年03月05日,完好";
  EXPECT_EQ(fq::CsvOfRows(false, shown), head + ",大小(字节)\r\n" + sum + ",10\r\n" + b + ",2048\r\n");
  EXPECT_EQ(fq::CsvOfRows(true, shown),
            head + ",所在文件夹,大小(字节)\r\n" + sum + ",\"x,y\",10\r\n" + b + ",docs,2048\r\n");
  EXPECT_EQ(fq::CsvOfRows(false, {}), head + ",大小(字节)\r\n");
}

}  // namespace
