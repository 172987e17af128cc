#include "navigator/listing.h"

#include <iterator>

#include "util/platform/memory_hint.h"

#include "navigator/messages.h"
#include "util/text.h"

namespace fernquill {
namespace {

TimeText FatWords(std::uint64_t v, bool with_time) {
  const auto date = static_cast<std::uint16_t>(v >> 16);
  if (!with_time) return FatDateText(date);
  return FatTimeText(date, static_cast<std::uint16_t>(v & 0xFFFF), static_cast<std::uint8_t>(v >> 32));
}

// Hundredths of a unit of 2^shift bytes, cut: the product is split so that no size overflows.
std::uint64_t Hundredths(std::uint64_t bytes, unsigned shift) {
  const std::uint64_t mask = (std::uint64_t{1} << shift) - 1;
  return (bytes >> shift) * 100 + (((bytes & mask) * 100) >> shift);
}

std::string WithHundredths(std::uint64_t h, const char* unit) {
  const unsigned cents = static_cast<unsigned>(h % 100);
  return std::to_string(h / 100) + '.' + static_cast<char>('0' + cents / 10) + static_cast<char>('0' + cents % 10) + unit;
}

}  // namespace

std::string SizeTextOf(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + "B";
  if (bytes < 1048576) return WithHundredths(Hundredths(bytes, 10), "KB");
  return WithHundredths(Hundredths(bytes, 20), "MB");
}

const char* RecoverabilityText(Recoverability r) {
  switch (r) {
    case Recoverability::kIntact: return kRecoverIntact;
    case Recoverability::kPartial: return kRecoverPartial;
    case Recoverability::kOverwritten: return kRecoverOverwritten;
    case Recoverability::kUnknown: return kRecoverUnknown;
    case Recoverability::kDoubtful: return kRecoverDoubtful;
    case Recoverability::kContentMismatch: return kRecoverContentMismatch;
    case Recoverability::kNone: break;
  }
  return "";
}

namespace {

// The name of an entry before blanks are trimmed.
std::string FullName(const Entry& e) {
  switch (e.name_source) {
    case NameSource::kOrphanFolder: return kOrphanFolderName;
    case NameSource::kRecordNumber: return kNamelessFilePrefix + std::to_string(e.name_number) + e.name;
    case NameSource::kFirstCluster: return kFoundFolderPrefix + std::to_string(e.name_number);
    case NameSource::kFoundVolume:
      return kFoundVolumeBefore + e.name + kFoundVolumeAfter + std::to_string(e.name_number) + ")";
    case NameSource::kCarvedRoot: return kCarvedRootName;
    case NameSource::kCarvedGroup:
      return e.name_number < std::size(kCarvedGroupNames) ? kCarvedGroupNames[e.name_number] : kCarvedGroupNames[std::size(kCarvedGroupNames) - 1];
    case NameSource::kCarvedOffset: return kCarvedFilePrefix + std::to_string(e.name_number) + e.name;
    case NameSource::kStored: break;
  }
  return e.name;
}

}  // namespace

std::string DisplayName(const Entry& e) {
  if (e.name_source == NameSource::kStored) return e.directory ? e.name : TrimBlank(e.name);
  const std::string name = FullName(e);
  return e.directory ? name : TrimBlank(name);
}

Entry NamedEntry(Entry e) {
  if (e.name_source != NameSource::kStored) {
    e.name = FullName(e);
    e.name_source = NameSource::kStored;
  }
  return e;
}

TimeText CreatedText(const Entry& e, LocalTimeFormatter& local) {
  if (e.created == kNoStoredTime) return {};
  return e.time_base == TimeBase::kFileTime ? local.Text(e.created) : FatWords(e.created, true);
}

TimeText ModifiedText(const Entry& e, LocalTimeFormatter& local) {
  if (e.modified == kNoStoredTime) return {};
  return e.time_base == TimeBase::kFileTime ? local.Text(e.modified) : FatWords(e.modified, true);
}

TimeText AccessedText(const Entry& e, LocalTimeFormatter& local) {
  if (e.accessed == kNoStoredTime) return {};
  return e.time_base == TimeBase::kFileTime ? local.Text(e.accessed) : FatWords(e.accessed, false);
}

namespace {

// Every field of a row but its entry and its folder; e is named (NamedEntry) already.
void SetTexts(const Entry& e, LocalTimeFormatter& local, ListedEntry& row) {
  row.name = DisplayName(e);
  row.deleted = e.deleted;
  row.directory = e.directory;
  row.size = e.size;
  row.recoverability = RecoverabilityText(e.recoverability);
  row.created = CreatedText(e, local);
  row.modified = ModifiedText(e, local);
  row.accessed = AccessedText(e, local);
}

}  // namespace

ListedEntry MakeRow(Entry e, LocalTimeFormatter& local) {
  ListedEntry row;
  row.name_source = e.name_source;
  if (e.name_source != NameSource::kStored) e = NamedEntry(std::move(e));
  SetTexts(e, local, row);
  row.entry = std::move(e);
  return row;
}

void RemakeRow(const Entry& e, LocalTimeFormatter& local, ListedEntry* row) {
  if (e.name_source != NameSource::kStored) {
    *row = MakeRow(e, local);
    return;
  }
  SetTexts(e, local, *row);
  row->go_up = false;
  row->name_source = NameSource::kStored;
  row->folder.clear();
  row->entry = e;
}

ListedEntry GoUpRow() {
  ListedEntry up;
  up.name = kGoUpText;
  up.directory = true;
  up.go_up = true;
  return up;
}

Listing MakeListing(std::vector<Entry> entries, bool at_root) {
  Listing l;
  LocalTimeFormatter local;  // per listing, so a change of time zone shows at the next one
  if (!at_root) l.dirs.push_back(GoUpRow());
  std::size_t files = 0;
  for (const Entry& e : entries) files += e.directory ? 0 : 1;
  l.files.reserve(files);
  l.dirs.reserve(l.dirs.size() + entries.size() - files);
  l.order.reserve(entries.size());
  for (Entry& e : entries) {
    if (e.directory) {
      l.order.push_back(static_cast<std::uint32_t>(l.dirs.size()) | Listing::kDirBit);
      l.dirs.push_back(MakeRow(std::move(e), local));
    } else {
      l.order.push_back(static_cast<std::uint32_t>(l.files.size()));
      l.files.push_back(MakeRow(std::move(e), local));
    }
  }
  return l;
}

std::vector<ListedEntry> DeletedFileRows(const Engine& engine, const ScanControl& ctl) {
  std::vector<ListedEntry> rows;
  LocalTimeFormatter local;
  ListOptions opt;
  opt.deleted_files_only = true;
  // Counted first, so that the rows are made in place once: a walk costs a small part of
  // making the rows, while a vector grown by doubling moves every row again at each step and
  // touches up to three times the memory the list needs. Fresh memory is what the list costs
  // most (50,000 rows are 16 MiB, first touched page by page on a worker's own heap), so the
  // block is asked for in large pages.
  std::size_t count = 0;
  engine.Enumerate(
      engine.Root(),
      [&](const DirVisit& v) {
        for (const Entry& e : v.entries) count += !e.directory && e.deleted;
        return true;
      },
      ctl, opt);
  rows.reserve(count);
  AdviseLargePages(rows.data(), count * sizeof(ListedEntry));
  std::string folder;
  engine.Enumerate(
      engine.Root(),
      [&](const DirVisit& v) {
        folder.clear();
        for (std::size_t i = 1; i < v.path.size(); ++i) {
          if (i > 1) folder += '/';
          folder += DisplayName(*v.path[i]);
        }
        for (const Entry& e : v.entries) {
          if (e.directory || !e.deleted) continue;
          rows.push_back(MakeRow(e, local));
          rows.back().folder = folder;
        }
        return true;
      },
      ctl, opt);
  return rows;
}

}  // namespace fernquill
