#include "ntfs/mft_scan.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace fernquill {
namespace {

constexpr std::size_t kChunk = 1u << 20;  // bytes per MFT read

// Scratch reused from record to record so the hot path does not allocate.
struct RecordScratch {
  CMftRecord record;
  _tagMftFileName fileName;
  _tagMftData data;
};

bool AddRecord(std::span<std::byte> bytes, const _tagNtfsBoot& boot, RecordScratch& s,
               CMftModel* model) {
  CMftRecord& rec = s.record;
  rec.Clear();
  ++model->m_stats.recordsRead;
  if (!ParseFileRecord(bytes, &rec)) {
    if (rec.m_nSignature != 0) ++model->m_stats.recordsBad;
    return false;
  }
  const std::uint16_t flags = rec.GetFlags();
  std::uint32_t recordNo = 0;
  if (!rec.GetRecordNumber(&recordNo)) return false;
  // Only files and directories, deleted or in use; other flag bits mark system index files.
  if (flags > 3) return false;

  _tagMFTDir e;
  e.recordNo = recordNo;
  e.isDirectory = (flags & 2) != 0;
  e.isDeleted = (flags & 1) == 0;
  _tagMftTimes times;
  if (rec.GetStandardTimes(&times)) {
    e.createTime = times.createTime;
    e.modifyTime = times.modifyTime;
    e.accessTime = times.accessTime;
  }
  _tagMftFileName& fn = s.fileName;
  fn.name.clear();
  fn.parentNo = 0;
  rec.GetFileName(&fn);
  e.parentNo = fn.parentNo;
  std::string_view name = fn.name;
  if (recordNo == kRootRecordNo) name = "\\";
  if (name.empty()) return false;

  _tagMftData& d = s.data;
  d.isResident = false;
  d.residentData = {};
  d.clusters.clear();
  d.runsOk = true;
  d.size = 0;
  d.isCompressed = false;
  d.compressionUnit = 0;
  if (rec.GetDataInfo(&d)) {
    e.size = d.size;
    e.isResident = d.isResident;
    e.isCompressed = d.isCompressed;
    e.compressionUnit = d.compressionUnit;
    if (!d.isResident) {
      e.badRuns = !d.runsOk || !RunsInsideVolume(d.clusters, boot.totalClusters);
      e.hasSparse = std::any_of(d.clusters.begin(), d.clusters.end(),
                                [](const _tagClusterList& r) { return r.sparse; });
    }
  }

  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (model->m_strNames.size() > kMax - name.size()) throw std::bad_alloc();
  e.nameOffset = static_cast<std::uint32_t>(model->m_strNames.size());
  e.nameLength = static_cast<std::uint16_t>(name.size());
  model->m_strNames.append(name);
  if (e.isResident) {
    if (model->m_residentBytes.size() > kMax - d.residentData.size()) throw std::bad_alloc();
    e.dataOffset = static_cast<std::uint32_t>(model->m_residentBytes.size());
    e.dataCount = static_cast<std::uint32_t>(d.residentData.size());
    model->m_residentBytes.insert(model->m_residentBytes.end(), d.residentData.begin(),
                                  d.residentData.end());
  } else {
    if (model->m_runs.size() > kMax - d.clusters.size()) throw std::bad_alloc();
    e.dataOffset = static_cast<std::uint32_t>(model->m_runs.size());
    e.dataCount = static_cast<std::uint32_t>(d.clusters.size());
    model->m_runs.insert(model->m_runs.end(), d.clusters.begin(), d.clusters.end());
  }
  model->m_arrMftEntries.push_back(e);
  return true;
}

// Reads the MFT as one byte stream over its runs and decodes each whole record. A record that
// spans two runs (clusters smaller than records) is put together from both; holes and
// unreadable clusters read as zeros, which no record survives.
class MftReader {
 public:
  MftReader(Volume& vol, const _tagNtfsBoot& boot, CMftModel* model)
      : vol_(vol), boot_(boot), model_(model) {
    chunk_ = std::max<std::size_t>(kChunk / boot.clusterSize, 1) * boot.clusterSize;
    buf_.resize(chunk_ + boot.fileRecordSize);
  }

  // Appends n bytes already placed at buf_[carry_]; decodes the whole records now in buf_.
  void Consume(std::size_t n) {
    const std::size_t rs = boot_.fileRecordSize;
    const std::size_t total = carry_ + n;
    std::size_t k = 0;
    for (; total - k >= rs; k += rs) AddRecord(std::span(buf_).subspan(k, rs), boot_, scratch_, model_);
    carry_ = total - k;
    if (carry_ != 0 && k != 0) std::memmove(buf_.data(), buf_.data() + k, carry_);
  }

  // A hole of the given length in the stream: the records it covers are empty.
  void Skip(std::uint64_t bytes) {
    const std::uint64_t rs = boot_.fileRecordSize;
    const std::uint64_t total = carry_ + bytes;
    carry_ = static_cast<std::size_t>(total % rs);
    std::memset(buf_.data(), 0, carry_);
  }

  // Reads the clusters [lcn, lcn + count) into the stream.
  bool Run(std::uint64_t lcn, std::uint64_t count, const ScanControl& ctl, std::uint64_t* done,
           std::uint64_t total) {
    const std::uint64_t cs = boot_.clusterSize;
    const std::uint64_t perChunk = chunk_ / cs;
    while (count > 0) {
      if (ctl.stopped()) return false;
      const std::uint64_t n = std::min(count, perChunk);
      std::span<std::byte> dst = std::span(buf_).subspan(carry_, static_cast<std::size_t>(n * cs));
      if (!ReadExact(vol_, lcn * cs, dst)) {
        // Salvage what can be read, cluster by cluster.
        for (std::uint64_t c = 0; c < n; ++c) {
          auto one = dst.subspan(static_cast<std::size_t>(c * cs), static_cast<std::size_t>(cs));
          if (!ReadCluster(vol_, static_cast<std::int64_t>(lcn + c), boot_, one)) {
            std::memset(one.data(), 0, one.size());
            ++model_->m_stats.clustersUnreadable;
          }
        }
      }
      Consume(dst.size());
      lcn += n;
      count -= n;
      *done += n;
      if (ctl.progress) ctl.progress(*done, total);
    }
    return true;
  }

 private:
  Volume& vol_;
  const _tagNtfsBoot& boot_;
  CMftModel* model_;
  std::size_t chunk_ = 0;
  std::vector<std::byte> buf_;
  std::size_t carry_ = 0;
  RecordScratch scratch_;
};

// The MFT's own runs from its record 0.
ScanError MftRuns(std::span<std::byte> rec0, const _tagNtfsBoot& boot,
                  std::vector<_tagClusterList>* runs, bool* resident) {
  CMftRecord mft;
  if (!ParseFileRecord(rec0, &mft)) return ScanError::kParseMft;
  if (mft.GetAttribute(kAttrData).empty()) return ScanError::kAttr80;
  bool isResident = false;
  if (mft.IsDataResident(&isResident) && isResident) {
    *resident = true;
    return ScanError::kOk;
  }
  ByteSpan pairs = mft.GetDataRuns();
  if (pairs.empty()) return ScanError::kRunListEmpty;
  if (!ParseDataRuns(pairs, *runs) || !RunsInsideVolume(*runs, boot.totalClusters))
    return ScanError::kParseRunList;
  if (runs->empty()) return ScanError::kRunListEmpty;
  return ScanError::kOk;
}

ScanError ScanRuns(Volume& vol, const _tagNtfsBoot& boot, const std::vector<_tagClusterList>& runs,
                   const ScanControl& ctl, CMftModel* model) {
  std::uint64_t total = 0;
  for (const auto& r : runs) total += r.clusterCount;  // bounded by the volume: no overflow
  std::uint64_t done = 0;
  try {
    MftReader reader(vol, boot, model);
    // Room for every record the MFT can hold, so the model never moves while it grows; the
    // untouched part costs address space only and is given back at the end.
    const std::uint64_t slots = std::min<std::uint64_t>(total * boot.clusterSize / boot.fileRecordSize, 1u << 26);
    model->m_arrMftEntries.reserve(static_cast<std::size_t>(slots));
    model->m_strNames.reserve(static_cast<std::size_t>(slots * 24));
    model->m_runs.reserve(static_cast<std::size_t>(slots));
    model->m_residentBytes.reserve(static_cast<std::size_t>(slots * 64));
    if (ctl.progress) ctl.progress(0, total);
    for (const auto& r : runs) {
      if (ctl.stopped()) return ScanError::kStopped;
      if (r.sparse) {
        reader.Skip(r.clusterCount * boot.clusterSize);
        done += r.clusterCount;
        if (ctl.progress) ctl.progress(done, total);
        continue;
      }
      if (!reader.Run(static_cast<std::uint64_t>(r.startLcn), r.clusterCount, ctl, &done, total))
        return ScanError::kStopped;
    }
  } catch (const std::bad_alloc&) {
    model->Clear();
    return ScanError::kNoMemory;
  }
  return ScanError::kOk;
}

ScanError Finish(ScanError e, CMftModel* model) {
  try {
    model->m_arrMftEntries.shrink_to_fit();
    model->m_strNames.shrink_to_fit();
    model->m_runs.shrink_to_fit();
    model->m_residentBytes.shrink_to_fit();
    model->BuildParentIndex();
  } catch (const std::bad_alloc&) {
    model->Clear();
    return ScanError::kNoMemory;
  }
  return e;
}

}  // namespace

bool AddMftRecord(std::span<std::byte> record, const _tagNtfsBoot& boot, CMftModel* model) {
  RecordScratch s;
  return AddRecord(record, boot, s, model);
}

ScanError ScanMft(const std::string& strDrive, const _tagNtfsBoot& boot, const ScanControl& ctl,
                  CMftModel* model) {
  model->Clear();
  std::vector<std::byte> rec0(boot.fileRecordSize);
  if (rec0.empty() || !ReadMftRecord(strDrive, boot, 0, rec0)) return Finish(ScanError::kReadMft, model);
  std::vector<_tagClusterList> runs;
  bool resident = false;
  ScanError e = MftRuns(rec0, boot, &runs, &resident);
  if (e != ScanError::kOk || resident) return Finish(e, model);
  auto vol = OpenVolume(strDrive);
  if (!vol) return Finish(ScanError::kLoadMft, model);
  return Finish(ScanRuns(*vol, boot, runs, ctl, model), model);
}

ScanError ScanMft(Volume& vol, const _tagNtfsBoot& boot, const ScanControl& ctl, CMftModel* model) {
  model->Clear();
  std::vector<std::byte> rec0(boot.fileRecordSize);
  if (rec0.empty() || !ReadMftRecord(vol, boot, 0, rec0)) return Finish(ScanError::kReadMft, model);
  std::vector<_tagClusterList> runs;
  bool resident = false;
  ScanError e = MftRuns(rec0, boot, &runs, &resident);
  if (e != ScanError::kOk || resident) return Finish(e, model);
  return Finish(ScanRuns(vol, boot, runs, ctl, model), model);
}

}  // namespace fernquill
