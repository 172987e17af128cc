/*
 * Turns one directory's children in the MFT model into a listing of folders and files, and finds
 * the model entry behind an item shown. ShowNtfsDirectory fills listing_ for display and
 * m_arrMftView with the model indices behind it; both Find methods then walk m_arrMftView, so they
 * see just the directory listed last. Names go through DisplayName on both paths, so a shown name
 * compares equal to itself. Time texts come from LocalTexts, a small cache of UTC offsets that
 * lives for one listing.
 */
#include "ntfs/views.h"

#include <array>
#include <ctime>

#include "util/time_text.h"

namespace fernquill {
namespace {

constexpr const char* kGoUp = "返回上级目录";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Local-time texts for a listing. The C library's conversion costs a lock and a time-zone
// check per call, which a 10,000-file directory feels three times over; so the offset from UTC
// is looked up once per hour of UTC time and reused when the hour's first and last second
// agree on it (a zone changes its offset at most once an hour).
}  // namespace

// Stands outside the unnamed namespace because the header forward-declares it for MakeEntry;
// inside, it would be a different type.
class LocalTexts {
 public:
  TimeText Text(std::uint64_t ft) {
    std::int64_t secs = 0;
    if (ft == kNoFileTime || !FileTimeToUnix(ft, &secs)) return {};
    // Rounds down for negative times too: -1 gives -(3600 / 3600) = -1, the hour before 1970,
    // where plain division would give 0.
    const std::int64_t hour = secs >= 0 ? secs / 3600 : -((-secs + 3599) / 3600);
    // A negative hour wraps on the cast, and 64 divides the wrap evenly, so -1 lands in slot 63.
    // Hours 64 apart share a slot and replace each other.
    Slot& slot = slots_[static_cast<std::size_t>(hour) % slots_.size()];
    if (!slot.valid || slot.hour != hour) {
      slot.valid = false;
      slot.hour = hour;
      long a = 0, b = 0;
      // When the offset changes inside this hour, or a lookup fails, the slot stays invalid and
      // this time takes the slow path; so does the next one in the same hour.
      if (!Offset(hour * 3600, &a) || !Offset(hour * 3600 + 3599, &b) || a != b) {
        return FileTimeToLocalText(ft);
      }
      slot.offset = a;
      slot.valid = true;
    }
    return Format(secs + slot.offset);
  }

 private:
  struct Slot {
    // Hour 0 is a real hour, the first of 1970, so this value cannot mark an empty slot; valid
    // does.
    std::int64_t hour = 0;
    long offset = 0;
    bool valid = false;
  };

  static bool Offset(std::int64_t secs, long* off) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm {};
    if (localtime_r(&t, &tm) == nullptr) return false;
    *off = tm.tm_gmtoff;
    return true;
  }

  // Seconds of local time since 1970 to the text; civil date from a day count.
  static TimeText Format(std::int64_t local) {
    // Rounds down, which keeps sod within 0 to 86399: local = -1 gives day -1 and second 86399,
    // that is 23:59:59.
    std::int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    std::int64_t sod = local - days * 86400;
    // Moves day 0 to 1 March of year 0, so the leap day ends each counted year. Day 0 of 1970
    // becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence day 1, month 1, year 369 +
    // 1600 + 1 = 1970.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // The template below has room for four digits, so years 10000 to 30827 go to SlowText and
    // those outside 1601 to 30827 give an empty text.
    if (year < 1601 || year > 9999) return year <= 30827 && year >= 1601 ? TimeText(SlowText(local)) : TimeText();
    // "%04d年%02d月%02d日 %02d:%02d:%02d", written digit by digit (printf is most of a listing).
    char out[] = "0000年00月00日 00:00:00";
    // Offsets count bytes: each of the three date characters takes three in UTF-8, so the month
    // starts at 4 + 3 = 7 and the day at 12.
    auto put = [&out](std::size_t at, int v, int width) {
      for (int i = width - 1; i >= 0; --i, v /= 10) out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
    };
    put(0, static_cast<int>(year), 4);
    put(7, month, 2);
    put(12, day, 2);
    put(18, static_cast<int>(sod / 3600), 2);
    put(21, static_cast<int>(sod / 60 % 60), 2);
    put(24, static_cast<int>(sod % 60), 2);
    return TimeText(std::string_view(out, sizeof out - 1));
  }

  static std::string SlowText(std::int64_t local) {
    // The offset is already in local, so gmtime_r is used; localtime_r would add it twice.
    const std::time_t t = static_cast<std::time_t>(local);
    std::tm tm {};
    if (gmtime_r(&t, &tm) == nullptr) return {};
    return FormatTimeText(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  }

  std::array<Slot, 64> slots_ {};
};

std::vector<std::string> LocalTimeTexts(std::span<const std::uint64_t> filetimes) {
  LocalTexts texts;
  std::vector<std::string> out;
  out.reserve(filetimes.size());
  for (std::uint64_t ft : filetimes) out.push_back(texts.Text(ft).str());
  return out;
}

namespace {

// Must give the same characters as LocalTexts::Text, or FindMftViewEntry would not match a
// creation time taken from the listing.
std::string FileTimeText(std::uint64_t ft) { return ft == kNoFileTime ? std::string() : FileTimeToLocalText(ft); }

}  // namespace

std::string TrimName(std::string_view name) {
  std::size_t b = 0, e = name.size();
  while (b < e && IsBlank(name[b])) ++b;
  while (e > b && IsBlank(name[e - 1])) --e;
  return std::string(name.substr(b, e - b));
}

std::string CNtfsView::DisplayName(const _tagMFTDir& e) const {
  std::string_view n = model_->Name(e);
  // Directory names keep their outer blanks; file names lose them.
  return e.isDirectory ? std::string(n) : TrimName(n);
}

ListedEntry CNtfsView::MakeEntry(std::uint32_t index, LocalTexts& texts) const {
  const _tagMFTDir& e = model_->m_arrMftEntries[index];
  ListedEntry le;
  le.name = DisplayName(e);
  le.deleted = e.isDeleted;
  le.directory = e.isDirectory;
  le.size = e.size;
  le.created = texts.Text(e.createTime);
  le.modified = texts.Text(e.modifyTime);
  le.accessed = texts.Text(e.accessTime);
  // record is the position in the model's array, whereas id is the MFT record number; the two are
  // not interchangeable.
  le.record = index;
  le.id = e.recordNo;
  std::int64_t secs = 0;
  if (e.modifyTime != kNoFileTime && FileTimeToUnix(e.modifyTime, &secs)) le.modified_unix = secs;
  return le;
}

void CNtfsView::Reset() {
  m_arrMftView.clear();
  listing_ = {};
}

void CNtfsView::ShowNtfsRoot() {
  m_dqNtfsPath.push_back(kRootRecordNo);
  ShowNtfsDirectory(kRootRecordNo);
}

void CNtfsView::ShowNtfsDirectory(std::uint32_t nDirNo) {
  m_arrMftView.clear();
  listing_ = {};
  LocalTexts texts;  // per listing, so a change of time zone shows at the next one
  if (nDirNo != kRootRecordNo) {
    ListedEntry up;
    up.name = kGoUp;
    up.directory = true;
    up.go_up = true;
    // The go-up item has no counterpart in m_arrMftView, so positions in the two lists do not
    // correspond.
    listing_.dirs.push_back(std::move(up));
  }
  const auto children = model_->Children(nDirNo);
  m_arrMftView.reserve(children.size());
  listing_.files.reserve(children.size());
  for (std::uint32_t index : children) {
    const _tagMFTDir& e = model_->m_arrMftEntries[index];
    if (nDirNo == kRootRecordNo && e.recordNo == kRootRecordNo) continue;
    if (deletedFilesOnly_ && !e.isDirectory && !e.isDeleted) continue;
    m_arrMftView.push_back(index);
    if (e.isDirectory) {
      listing_.dirs.push_back(MakeEntry(index, texts));
    } else {
      listing_.files.push_back(MakeEntry(index, texts));
    }
  }
}

// Two files whose names differ just in outer blanks look alike here, and the first wins. Without a
// match *pnRecNo keeps its old value.
bool CNtfsView::FindMftRecordNo(std::string_view strName, bool bDeleted, std::uint32_t* pnRecNo) const {
  for (std::uint32_t index : m_arrMftView) {
    const _tagMFTDir& e = model_->m_arrMftEntries[index];
    if (static_cast<bool>(e.isDeleted) == bDeleted && DisplayName(e) == strName) {
      *pnRecNo = e.recordNo;
      return true;
    }
  }
  return false;
}

// The creation time tells apart versions that share name and state. The pointer given out refers
// to the model's own entry, not a copy.
bool CNtfsView::FindMftViewEntry(std::string_view strName, bool bDeleted, std::string_view strCreated,
                                 const _tagMFTDir** pEntry) const {
  for (std::uint32_t index : m_arrMftView) {
    const _tagMFTDir& e = model_->m_arrMftEntries[index];
    if (static_cast<bool>(e.isDeleted) == bDeleted && DisplayName(e) == strName &&
        FileTimeText(e.createTime) == strCreated) {
      *pEntry = &e;
      return true;
    }
  }
  return false;
}

}  // namespace fernquill
