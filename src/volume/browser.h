// What every file-system engine offers the window and the command line: load a volume (FAT:
// list the root; NTFS: scan the whole MFT), list the directory shown, open a subdirectory or go
// back up. A listing is plain data; the engines keep the records behind it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fernquill {

// A time column's text, kept inline: a listing has three per entry and hundreds of thousands
// of entries, and the texts ("2024年03月05日 14:07:09", 26 bytes) are past what std::string
// keeps without a heap block. Longer texts are cut at a character boundary.
class TimeText {
 public:
  TimeText() = default;
  TimeText(std::string_view s) { assign(s); }  // NOLINT: a text converts implicitly
  TimeText(const std::string& s) { assign(s); }  // NOLINT
  TimeText(const char* s) { assign(s); }         // NOLINT
  TimeText& operator=(std::string_view s) { return assign(s); }
  TimeText& operator=(const std::string& s) { return assign(s); }
  TimeText& operator=(const char* s) { return assign(s); }

  std::string_view view() const { return {buf_, len_}; }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  const char* data() const { return buf_; }
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  friend bool operator==(const TimeText& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const TimeText& t) { return os << t.view(); }

 private:
  TimeText& assign(std::string_view s) {
    std::size_t n = std::min(s.size(), sizeof buf_);
    if (n < s.size()) {
      while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;  // keep UTF-8 whole
    }
    std::memcpy(buf_, s.data(), n);
    len_ = static_cast<std::uint8_t>(n);
    return *this;
  }
  char buf_[31] = {};
  std::uint8_t len_ = 0;
};

// One entry of the directory shown: a tree item (directory or the go-up item) or a file row.
struct ListedEntry {
  std::string name;  // the displayed name, UTF-8
  bool deleted = false;
  bool directory = false;
  bool go_up = false;  // "返回上级目录"
  std::uint64_t size = 0;
  TimeText created;   // "%04d年%02d月%02d日 %02d:%02d:%02d", or empty
  TimeText modified;
  TimeText accessed;  // FAT: the date only
  // Which record of the engine this row was made from (the engine's own numbering: the index
  // in the FAT item array of the directory shown, the index in the NTFS model). Recovery takes
  // this, never the texts, so two rows with equal texts stay two files.
  std::size_t record = 0;
  // A directory's identity on the volume (FAT: first cluster; NTFS: record number), so that a
  // walk over a damaged volume can tell a directory it has already been in.
  std::uint64_t id = 0;
  // Modification time as Unix seconds, for the recovered file; kNoTime when unknown.
  static constexpr std::int64_t kNoTime = INT64_MIN;
  std::int64_t modified_unix = kNoTime;
};

struct Listing {
  std::vector<ListedEntry> dirs;   // tree items in display order, the go-up item first
  std::vector<ListedEntry> files;  // file rows in display order
};

// Outcomes of a scan, one per message the user can see.
enum class ScanError {
  kOk,
  kNoDrive,         // "请选择要扫描的驱动器！"
  kUnknownFormat,   // "不能识别%c盘的格式!"
  kReadBoot,        // "读取%c盘逻辑IO表错误!"
  kParseBoot,       // "解析%c盘逻辑IO表错误!"
  kLoadRoot,        // "加载%c盘根目录错误!"
  kReadMft,         // "读取MFT文件错误！"
  kParseMft,        // "解析MFT文件错误！"
  kAttr80,          // "80属性错误!"
  kRunListEmpty,    // "80簇列表空错误!"
  kParseRunList,    // "解析簇列表错误!"
  kLoadMft,         // "加载MFT文件错误!"
  kNoMemory,        // "内存分配错误!"
  kStopped,         // the user stopped the scan; what was read is kept
};

// Progress of long work: done and total in the unit the caller was told (NTFS scan: MFT
// clusters). Called from the working thread.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct ScanControl {
  const std::atomic<bool>* stop = nullptr;  // set by another thread to stop the work
  ProgressFn progress;
  bool stopped() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
};

// Where recovered bytes go. Write returns false when the bytes could not all be stored (disk
// full, I/O error); the copy then stops.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(std::span<const std::byte> data) = 0;
};

enum class CopyStatus {
  kOk,          // every byte of the entry's size was written
  kReadError,   // the volume failed or ended early (a partial file may have been written)
  kWriteError,  // the sink refused bytes
  kCancelled,   // the cancel flag was seen
  kBadRecord,   // nothing to copy from: the record is damaged or names clusters off the volume
};

struct CopyOutcome {
  CopyStatus status = CopyStatus::kOk;
  std::uint64_t written = 0;  // bytes handed to the sink
};

struct CopyControl {
  const std::atomic<bool>* cancel = nullptr;  // read before every read and every write
  ProgressFn progress;                        // bytes done of the entry's size
  bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
};

class Browser {
 public:
  virtual ~Browser() = default;

  // Decodes the boot sector into the engine's geometry; false when it is impossible.
  virtual bool ParseBoot(std::span<const std::byte, 512> boot) = 0;
  // Reads the volume: FAT lists the root, NTFS scans the MFT and then lists the root. Runs on
  // the caller's thread. kStopped still leaves the root listing of what was read.
  virtual ScanError Load(const ScanControl& ctl) = 0;

  // The directory shown.
  virtual const Listing& Current() const = 0;
  // Opens Current().dirs[i]: a subdirectory, a deleted directory or the go-up item. False (the
  // listing unchanged) when it cannot be opened.
  virtual bool OpenDir(std::size_t i) = 0;
  // Displayed names from the root to the directory shown, joined by '/'; "" at the root.
  virtual std::string CurrentPath() const = 0;

  // Copies the bytes of a file of the directory shown (an entry of Current().files, found by
  // its record, never by its texts) into out, cut at the entry's size. One volume handle per
  // call, large reads.
  virtual CopyOutcome CopyData(const ListedEntry& file, ByteSink& out, const CopyControl& ctl) = 0;

  // Clusters the last Load could not read and passed over (NTFS: of the MFT), so that the
  // caller can say the listings may miss entries. 0 for an engine that reads nothing ahead.
  virtual std::uint64_t UnreadableClusters() const { return 0; }
  // Listings made from now on leave out the files in use (directories all stay, so a walk can
  // go through them): for a walk that wants deleted files only. Engines without it list
  // everything, so a caller filters too.
  virtual void ListDeletedFilesOnly(bool on) { (void)on; }
  // Whether the volume still answers. Recovery asks after a failed read, to tell a bad spot
  // (go on with the next file) from a device that is gone (stop trying).
  virtual bool StillReadable() const { return true; }
};

// Engine factories; drive is the device or image path.
std::unique_ptr<Browser> MakeFatBrowser(const std::string& drive, const std::string& kind);
std::unique_ptr<Browser> MakeNtfsBrowser(const std::string& drive);

}  // namespace fernquill
