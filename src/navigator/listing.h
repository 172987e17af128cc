// What a window shows of a directory: tree items and file rows with their display texts, each
// row carrying the engine's entry it was made from. Made here, once, for every window and the
// command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "navigator/time_texts.h"

namespace fernquill {

// One entry of the directory shown: a tree item (directory or the go-up item) or a file row.
struct ListedEntry {
  std::string name;  // the displayed name, UTF-8
  bool deleted = false;
  bool directory = false;
  bool go_up = false;  // "返回上级目录"
  // What named the entry, kept when NamedEntry gives it its name: a window draws the folders
  // this program adds (the orphan folder, what a deep scan found) apart from the volume's own.
  NameSource name_source = NameSource::kStored;
  std::uint64_t size = 0;
  const char* recoverability = "";  // "完好", "部分覆盖", "已覆盖", "未知"; "" for files in use
  TimeText created;   // "%04d年%02d月%02d日 %02d:%02d:%02d", or empty
  TimeText modified;
  TimeText accessed;  // FAT: the date only
  std::string folder;  // the path of its directory, in views that mix directories ("" otherwise)
  // The entry the row was made from (named as NamedEntry names it). Recovery and navigation
  // take it, never the texts, so two rows with equal texts stay two files.
  Entry entry;
};

struct Listing {
  std::vector<ListedEntry> dirs;   // tree items in display order, the go-up item first
  std::vector<ListedEntry> files;  // file rows in display order
  // Every entry but the go-up item in the engine's order, directories and files mixed: an
  // index into files, or into dirs with kDirBit set.
  std::vector<std::uint32_t> order;
  static constexpr std::uint32_t kDirBit = 0x80000000u;
  const ListedEntry& InOrder(std::size_t i) const {
    const std::uint32_t o = order[i];
    return (o & kDirBit) != 0 ? dirs[o & ~kDirBit] : files[o];
  }
};

// The displayed name of an entry: file names with blanks trimmed at both ends, directory
// names as they stand; an entry the volume keeps no name for is named by its NameSource
// ("孤立文件", "无名文件-<record>", "文件夹_<cluster>").
std::string DisplayName(const Entry& e);

// The entry with the name the navigator gives it where the volume keeps none (name_source
// kStored then), as every row carries it: recovery, selection and messages read that name.
Entry NamedEntry(Entry e);

// Time texts of an entry. The formatter is per listing (see LocalTimeFormatter).
TimeText CreatedText(const Entry& e, LocalTimeFormatter& local);
TimeText ModifiedText(const Entry& e, LocalTimeFormatter& local);
TimeText AccessedText(const Entry& e, LocalTimeFormatter& local);

// The recoverability column of an entry: "" when there is nothing to say.
const char* RecoverabilityText(Recoverability r);

// The size column: "0B" .. "1023B", then hundredths cut (not rounded): "1.49KB",
// "1023.99KB", "5120.00MB".
std::string SizeTextOf(std::uint64_t bytes);

// A row with every text filled.
ListedEntry MakeRow(Entry e, LocalTimeFormatter& local);
// The row of e made again in place, with a copy of e: the row's memory is reused, so that a
// writer that prints entries one by one through the column table allocates nothing per entry.
void RemakeRow(const Entry& e, LocalTimeFormatter& local, ListedEntry* row);
// The go-up item.
ListedEntry GoUpRow();

// Every deleted file below the volume's root as a row, with its folder ("a/b", "" at the
// root), in the order of a walk of the tree. Stops early, with what it made, when ctl is stopped.
std::vector<ListedEntry> DeletedFileRows(const Engine& engine, const ScanControl& ctl = {});

// Entries of one directory as the window shows them: the go-up item first unless it is the
// root, then subdirectories as tree items and files as rows, each in listing order.
Listing MakeListing(std::vector<Entry> entries, bool at_root);

}  // namespace fernquill
