// What every long piece of work shares, whichever layer does it: a stop flag set by another
// thread, progress reports, the outcome of loading a volume, and the sink a copy writes into.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

namespace fernquill {

// Progress of long work: done and total in the unit the caller was told (NTFS scan: MFT
// clusters; a copy: bytes). Called from the working thread.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct ScanControl {
  const std::atomic<bool>* stop = nullptr;  // set by another thread to stop the work
  ProgressFn progress;
  bool stopped() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
};

// Outcomes of opening and loading a volume, one per message the user can see.
enum class ScanError {
  kOk,
  kNoDrive,         // no volume chosen
  kUnknownFormat,   // neither FAT nor NTFS
  kReadBoot,        // the boot sector cannot be read
  kParseBoot,       // the boot sector describes an impossible volume
  kLoadRoot,        // the FAT root directory cannot be read
  kReadMft,         // the MFT's own record cannot be read
  kParseMft,        // the MFT's own record does not decode
  kAttr80,          // the MFT's record has no usable $DATA
  kRunListEmpty,    // the MFT's $DATA names no clusters
  kParseRunList,    // the MFT's mapping pairs do not decode
  kLoadMft,         // the MFT cannot be read
  kNoMemory,        // the model does not fit in memory
  kImageFormat,     // an image file in a container format this build has no reader for
  kStopped,         // the user stopped the scan; what was read is kept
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
  // Bytes handed to the sink; with a window (CopyControl::from, to), how far into the file the
  // copy came, the bytes before the window counted as passed.
  std::uint64_t written = 0;
};

// Of len bytes of a file at pos, the part inside a copy's window: skip bytes left out at the
// front, then take bytes kept.
struct WindowCut {
  std::uint64_t skip = 0;
  std::uint64_t take = 0;
};

struct CopyControl {
  const std::atomic<bool>* cancel = nullptr;  // read before every read and every write
  ProgressFn progress;                        // bytes done of the entry's size
  // The part of the file wanted, as offsets into it: the sink receives bytes [from, to) only
  // (cut at the size), the copy reads no more of the volume than they need (a run or unit
  // wholly outside is passed over unread) and ends at `to`, so that what lies past it, read or
  // not, makes no error. The whole file by default.
  std::uint64_t from = 0;
  std::uint64_t to = UINT64_MAX;
  bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
  // Where a copy of a file of size bytes ends.
  std::uint64_t End(std::uint64_t size) const { return size < to ? size : to; }
  WindowCut Cut(std::uint64_t pos, std::uint64_t len) const {
    const std::uint64_t end = len > UINT64_MAX - pos ? UINT64_MAX : pos + len;
    const std::uint64_t lo = pos > from ? pos : from;
    const std::uint64_t hi = end < to ? end : to;
    if (lo >= hi) return {len, 0};
    return {lo - pos, hi - lo};
  }
};

}  // namespace fernquill
