// Arbitrary bytes as an NTFS volume held in memory: the boot sector gives the geometry, the
// whole MFT is scanned into the model, the root and every directory reachable from it are
// listed (each directory once, a bounded number in all), and every file listed is copied into
// a sink that keeps nothing. Beyond not crashing or hanging: the model's entries stay inside
// its pools, a listing names entries of the model in the directory listed, a copy never hands
// out more than the entry's size, and a second copy of the same file gives the same bytes.
#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "fuzz_support.h"
#include "ntfs/boot.h"
#include "ntfs/mft_scan.h"
#include "ntfs/views.h"
#include "recovery/ntfs_copy.h"
#include "volume/volume.h"

namespace {

namespace fq = fernquill;
using fqfuzz::Require;

// Counts what it is given and a checksum of it, and refuses bytes past a limit so that a
// record claiming terabytes of holes stays cheap.
class BoundedSink : public fq::ByteSink {
 public:
  explicit BoundedSink(std::uint64_t limit) : limit_(limit) {}
  bool Write(std::span<const std::byte> d) override {
    if (d.size() > limit_ - bytes) return false;
    for (std::byte b : d) sum = sum * 31 + std::to_integer<std::uint8_t>(b);
    bytes += d.size();
    return true;
  }
  std::uint64_t bytes = 0;
  std::uint64_t sum = 0;

 private:
  std::uint64_t limit_;
};

constexpr std::uint64_t kCopyLimit = 4u << 20;  // bytes per file
constexpr std::size_t kMaxDirs = 64;            // directories listed per input
constexpr std::size_t kMaxCopies = 256;         // files copied per input

void CheckModel(const fq::CMftModel& m) {
  for (const auto& e : m.m_arrMftEntries) {
    Require(std::size_t{e.nameOffset} + e.nameLength <= m.m_strNames.size());
    if (!e.isResident) Require(std::size_t{e.dataOffset} + e.dataCount <= m.m_runs.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 512) return 0;
  std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data),
                               reinterpret_cast<const std::byte*>(data) + size);
  fq::_tagNtfsBoot boot;
  if (!fq::ParseNtfsBoot(std::span<const std::byte, 512>(bytes.data(), 512), &boot)) return 0;
  Require(boot.clusterSize > 0 && boot.fileRecordSize >= 1024 && boot.fileRecordSize <= 4096);

  fq::MemoryVolume vol(bytes);
  fq::CMftModel model;
  const fq::ScanError err = fq::ScanMft(vol, boot, {}, &model);
  CheckModel(model);
  (void)err;  // a failed scan still leaves a model (possibly empty) to list

  fq::CNtfsView view(&model);
  view.ShowNtfsRoot();
  std::set<std::uint32_t> seen{fq::kRootRecordNo};
  std::deque<std::uint32_t> todo;
  std::size_t listed = 0, copies = 0;
  std::uint32_t shown = fq::kRootRecordNo;
  while (true) {
    const fq::Listing& l = view.Current();
    Require(l.dirs.size() + l.files.size() <= model.m_arrMftEntries.size() + 1);
    for (const auto& d : l.dirs) {
      if (d.go_up) continue;
      Require(d.record < model.m_arrMftEntries.size());
      const auto& e = model.m_arrMftEntries[d.record];
      Require(e.isDirectory && e.recordNo == d.id && e.parentNo == shown);
      if (seen.insert(e.recordNo).second) todo.push_back(e.recordNo);
    }
    for (const auto& f : l.files) {
      Require(f.record < model.m_arrMftEntries.size());
      const auto& e = model.m_arrMftEntries[f.record];
      Require(!e.isDirectory && e.recordNo == f.id && e.parentNo == shown && f.size == e.size);
      if (++copies > kMaxCopies) continue;
      fq::NtfsCopySource src;
      src.size = e.size;
      src.isResident = e.isResident;
      // The volume has not changed since the scan: a resident value reads back as scanned.
      std::vector<std::byte> resident;
      if (e.isResident) {
        Require(fq::ReadResidentData(vol, boot, model, e, &resident) == fq::ResidentRead::kOk);
        Require(resident.size() == e.size);
      }
      src.residentData = resident;
      src.clusters = model.Clusters(e);
      src.isCompressed = e.isCompressed;
      src.compressionUnit = e.compressionUnit;
      src.badRuns = e.badRuns;
      fq::CopyOutcome first, second;
      BoundedSink a(kCopyLimit), b(kCopyLimit);
      if (src.isResident) {
        first = fq::WriteResidentData(src.residentData, a, {});
        second = fq::WriteResidentData(src.residentData, b, {});
      } else {
        first = fq::CopyNtfsData(vol, boot, src, a, {});
        second = fq::CopyNtfsData(vol, boot, src, b, {});
      }
      Require(first.written == a.bytes && first.written <= e.size);
      Require(first.status != fq::CopyStatus::kOk || first.written == e.size);
      Require(first.status == second.status && a.bytes == b.bytes && a.sum == b.sum);
    }
    if (todo.empty() || ++listed > kMaxDirs) break;
    shown = todo.front();
    todo.pop_front();
    view.ShowNtfsDirectory(shown);
  }
  return 0;
}
