// The scan's course: the MFT's runs from its own record, then the whole MFT read run by run
// (mft_reader) and decoded record by record into the model (mft_records), then the passes that
// need every record (mft_join), then the model's index by parent.
#include "ntfs/mft_scan.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "ntfs/mft_reader.h"
#include "ntfs/mft_records.h"
#include "ntfs/mft_runs.h"

namespace fernquill {
namespace {

constexpr std::uint64_t kReserveCap = std::uint64_t{1} << 30;  // bytes reserved up front per pool

ScanError ScanRuns(Volume& vol, const _tagNtfsBoot& boot, const std::vector<_tagClusterList>& runs,
                   const ScanControl& ctl, CMftModel* model) {
  std::uint64_t total = 0;
  for (const auto& r : runs) total += r.clusterCount;  // bounded by the volume: no overflow
  std::uint64_t done = 0;
  ScanError result = ScanError::kOk;
  try {
    model->m_mftRuns = runs;
    MftDecoder decoder(boot, model);
    // Room for every record the MFT can hold, so the pools are not copied as they grow. What
    // is never written costs address space only, not memory; the caps keep a huge MFT's
    // reservation within what any machine can map.
    const std::uint64_t slots = std::min<std::uint64_t>(total * boot.clusterSize / boot.fileRecordSize, 1u << 26);
    model->m_arrMftEntries.reserve(static_cast<std::size_t>(slots));
    decoder.Reserve(static_cast<std::size_t>(slots));
    model->m_strNames.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(slots * 48, kReserveCap)));
    model->m_runs.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(slots * 2, kReserveCap / sizeof(_tagClusterList))));
    // The first report comes before any read of the MFT itself (the window's tests cut a
    // device at that moment).
    if (ctl.progress) ctl.progress(0, total);
    {
      // The reader's buffers are handed back before the passes over the whole model below.
      ChunkReader reader(vol, boot, runs, ctl);
      ChunkReader::Piece piece;
      for (;;) {
        if (ctl.stopped()) {
          result = ScanError::kStopped;
          break;
        }
        if (!reader.Next(&piece)) break;
        if (piece.bytes.empty()) {
          decoder.Skip(piece.hole);
        } else {
          decoder.Consume(piece.bytes);
        }
        model->m_stats.clustersUnreadable += piece.unreadable;
        done += piece.clusters;
        if (ctl.progress) ctl.progress(done, total);
      }
    }
    decoder.Merge();
    FindOrphans(decoder.scratch(), model);
  } catch (const std::bad_alloc&) {
    model->Clear();
    return ScanError::kNoMemory;
  }
  return result;
}

ScanError Finish(ScanError e, CMftModel* model) {
  try {
    // The pools keep their spare capacity: it was never written, so it holds no memory, and
    // trimming it would mean copying every pool once more.
    model->BuildParentIndex();
  } catch (const std::bad_alloc&) {
    model->Clear();
    return ScanError::kNoMemory;
  }
  return e;
}

}  // namespace

ScanError ScanMft(const std::string& strDrive, const _tagNtfsBoot& boot, const ScanControl& ctl,
                  CMftModel* model) {
  model->Clear();
  std::vector<std::byte> rec0(boot.fileRecordSize);
  if (rec0.empty() || !ReadMftRecord(strDrive, boot, 0, rec0)) return Finish(ScanError::kReadMft, model);
  auto vol = OpenVolume(strDrive);
  if (!vol) return Finish(ScanError::kLoadMft, model);
  std::vector<_tagClusterList> runs;
  bool resident = false;
  ScanError e = MftRuns(*vol, rec0, boot, &runs, &resident);
  if (e != ScanError::kOk || resident) return Finish(e, model);
  return Finish(ScanRuns(*vol, boot, runs, ctl, model), model);
}

ScanError ScanMft(Volume& vol, const _tagNtfsBoot& boot, const ScanControl& ctl, CMftModel* model) {
  model->Clear();
  std::vector<std::byte> rec0(boot.fileRecordSize);
  if (rec0.empty() || !ReadMftRecord(vol, boot, 0, rec0)) return Finish(ScanError::kReadMft, model);
  std::vector<_tagClusterList> runs;
  bool resident = false;
  ScanError e = MftRuns(vol, rec0, boot, &runs, &resident);
  if (e != ScanError::kOk || resident) return Finish(e, model);
  return Finish(ScanRuns(vol, boot, runs, ctl, model), model);
}

ScanError ScanMftRuns(Volume& vol, const _tagNtfsBoot& boot, const std::vector<_tagClusterList>& runs,
                      const ScanControl& ctl, CMftModel* model) {
  model->Clear();
  return Finish(ScanRuns(vol, boot, runs, ctl, model), model);
}

}  // namespace fernquill
