#include "ntfs/ntfs_copy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ntfs/lznt1.h"

namespace fernquill {
namespace {

// Reads n bytes at offset, refusing anything that reaches past the volume's end.
bool ReadVolume(Volume& vol, std::uint64_t offset, std::span<std::byte> dst) {
  const std::uint64_t size = vol.Size();
  if (size != 0 && (offset > size || dst.size() > size - offset)) return false;
  return ReadExact(vol, offset, dst);
}

CopyStatus Emit(ByteSink& out, std::span<const std::byte> data, std::uint64_t* written,
                std::uint64_t size, const CopyControl& ctl) {
  if (ctl.cancelled()) return CopyStatus::kCancelled;
  if (!out.Write(data)) return CopyStatus::kWriteError;
  *written += data.size();
  if (ctl.progress) ctl.progress(*written, size);
  return CopyStatus::kOk;
}

// Compressed data comes in units of 2^compressionUnit clusters. A unit whose clusters are all
// allocated is stored as is; one that is all hole reads as zeros; otherwise its allocated
// clusters (the first ones) hold LZNT1 chunks that expand to the whole unit.
CopyOutcome CopyCompressed(Volume& vol, const _tagNtfsBoot& boot, const NtfsCopySource& entry,
                           ByteSink& out, const CopyControl& ctl) {
  CopyOutcome res;
  const std::uint64_t cs = boot.clusterSize;
  if (entry.compressionUnit == 0 || entry.compressionUnit > 8 || (cs << entry.compressionUnit) > (4u << 20)) {
    res.status = CopyStatus::kBadRecord;
    return res;
  }
  const std::uint64_t unitClusters = std::uint64_t{1} << entry.compressionUnit;
  const std::size_t unitBytes = static_cast<std::size_t>(unitClusters * cs);
  std::vector<std::byte> packed(unitBytes), plain(unitBytes);
  std::size_t ri = 0;           // current run
  std::uint64_t inRun = 0;      // clusters of it already used
  const std::uint64_t end = ctl.End(entry.size);
  while (res.written < end) {
    // Gather the next unit's clusters from the runs; a unit outside the window is only counted.
    const std::uint64_t unitLen = std::min<std::uint64_t>(unitBytes, entry.size - res.written);
    const WindowCut cut = ctl.Cut(res.written, unitLen);
    const bool wanted = cut.take > 0;
    std::uint64_t need = unitClusters, allocated = 0;
    bool holes = false;
    while (need > 0 && ri < entry.clusters.size()) {
      const _tagClusterList& r = entry.clusters[ri];
      const std::uint64_t take = std::min(need, r.clusterCount - inRun);
      if (r.sparse) {
        holes = true;
      } else if (!wanted) {
        allocated += take;
      } else {
        if (ctl.cancelled()) {
          res.status = CopyStatus::kCancelled;
          return res;
        }
        const std::uint64_t lcn = static_cast<std::uint64_t>(r.startLcn) + inRun;
        auto dst = std::span(packed).subspan(static_cast<std::size_t>(allocated * cs),
                                             static_cast<std::size_t>(take * cs));
        if (!ReadVolume(vol, lcn * cs, dst)) {
          res.status = CopyStatus::kReadError;
          return res;
        }
        allocated += take;
      }
      need -= take;
      inRun += take;
      if (inRun == r.clusterCount) {
        ++ri;
        inRun = 0;
      }
    }
    if (need == unitClusters) {  // the runs ended before the size
      res.status = CopyStatus::kBadRecord;
      return res;
    }
    holes = holes || need > 0;
    if (!wanted) {
      res.written += unitLen;
      continue;
    }
    std::span<const std::byte> unit;
    if (allocated == 0) {
      std::fill(plain.begin(), plain.end(), std::byte{0});
      unit = plain;
    } else if (!holes) {
      unit = std::span(packed).first(static_cast<std::size_t>(allocated * cs));
    } else {
      std::size_t produced = 0;
      if (!DecompressLznt1(std::span(packed).first(static_cast<std::size_t>(allocated * cs)), plain,
                           &produced)) {
        res.status = CopyStatus::kReadError;
        return res;
      }
      std::fill(plain.begin() + static_cast<std::ptrdiff_t>(std::min(produced, plain.size())),
                plain.end(), std::byte{0});
      unit = plain;
    }
    unit = unit.first(static_cast<std::size_t>(std::min<std::uint64_t>(unit.size(), entry.size - res.written)));
    if (res.written + unit.size() > entry.initialized) {
      // Past the initialized size the unit reads as zeros.
      const std::size_t live = res.written >= entry.initialized ? 0 : static_cast<std::size_t>(entry.initialized - res.written);
      if (unit.data() != plain.data()) {
        std::copy(unit.begin(), unit.end(), plain.begin());
        unit = std::span<const std::byte>(plain).first(unit.size());
      }
      std::fill(plain.begin() + static_cast<std::ptrdiff_t>(live), plain.begin() + static_cast<std::ptrdiff_t>(unit.size()), std::byte{0});
    }
    const std::uint64_t unitStart = res.written;
    res.written += cut.skip;
    res.status = Emit(out, unit.subspan(static_cast<std::size_t>(cut.skip), static_cast<std::size_t>(cut.take)),
                      &res.written, entry.size, ctl);
    if (res.status != CopyStatus::kOk) return res;
    res.written = unitStart + unit.size();
  }
  return res;
}

}  // namespace

CopyOutcome WriteResidentData(ByteSpan residentData, ByteSink& out, const CopyControl& ctl) {
  CopyOutcome res;
  if (ctl.progress) ctl.progress(0, residentData.size());
  if (residentData.empty()) return res;
  const WindowCut cut = ctl.Cut(0, residentData.size());
  if (cut.take == 0) return res;
  res.written = cut.skip;
  res.status = Emit(out, residentData.subspan(static_cast<std::size_t>(cut.skip), static_cast<std::size_t>(cut.take)),
                    &res.written, residentData.size(), ctl);
  return res;
}

CopyStatus CopyNtfsRun(Volume& vol, const _tagNtfsBoot& boot, const _tagClusterList& run,
                       std::uint64_t size, std::uint64_t* written, std::span<std::byte> buffer,
                       ByteSink& out, const CopyControl& ctl, std::uint64_t initialized) {
  const std::uint64_t cs = boot.clusterSize;
  if (run.clusterCount > UINT64_MAX / cs) return CopyStatus::kBadRecord;
  const std::uint64_t runBytes = run.clusterCount * cs;
  std::uint64_t done = 0;
  if (run.sparse) std::fill(buffer.begin(), buffer.end(), std::byte{0});
  const std::uint64_t end = ctl.End(size);
  // The part of the run before the window is passed over at once.
  if (*written < ctl.from) {
    const std::uint64_t pass = std::min({runBytes, size - *written, ctl.from - *written});
    *written += pass;
    done = pass;
  }
  while (done < runBytes && *written < end) {
    const std::uint64_t want = std::min({runBytes - done, size - *written, std::uint64_t{buffer.size()}});
    const WindowCut cut = ctl.Cut(*written, want);
    const std::uint64_t at = *written + cut.skip;  // where in the file the bytes kept start
    auto chunk = buffer.first(static_cast<std::size_t>(cut.take));
    // Of the chunk, the bytes before the initialized size are read; the rest are zeros.
    const std::uint64_t live = at >= initialized ? 0 : std::min(cut.take, initialized - at);
    if (!run.sparse && live > 0) {
      if (ctl.cancelled()) return CopyStatus::kCancelled;
      const std::uint64_t start = static_cast<std::uint64_t>(run.startLcn);
      if (start > (UINT64_MAX - done - cut.skip) / cs) return CopyStatus::kReadError;
      if (!ReadVolume(vol, start * cs + done + cut.skip, chunk.first(static_cast<std::size_t>(live))))
        return CopyStatus::kReadError;
    }
    if (!run.sparse && live < cut.take) std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(live), chunk.end(), std::byte{0});
    *written += cut.skip;
    if (!chunk.empty()) {
      CopyStatus st = Emit(out, chunk, written, size, ctl);
      if (st != CopyStatus::kOk) return st;
    }
    *written += want - cut.skip - cut.take;
    done += want;
  }
  return CopyStatus::kOk;
}

CopyOutcome CopyNtfsData(Volume& vol, const _tagNtfsBoot& boot, const NtfsCopySource& entry,
                         ByteSink& out, const CopyControl& ctl) {
  if (entry.isResident) return WriteResidentData(entry.residentData, out, ctl);
  CopyOutcome res;
  if (ctl.progress) ctl.progress(0, entry.size);
  if (entry.badRuns || boot.clusterSize == 0) {
    res.status = CopyStatus::kBadRecord;
    return res;
  }
  if (entry.isCompressed) return CopyCompressed(vol, boot, entry, out, ctl);
  // A small file needs no megabyte: its size rounded up to a cluster, at most kNtfsCopyBuffer.
  const std::uint64_t cs = boot.clusterSize;
  const std::size_t bufferBytes =
      entry.size >= kNtfsCopyBuffer ? kNtfsCopyBuffer
                                    : static_cast<std::size_t>((entry.size + cs - 1) / cs * cs);
  const std::uint64_t end = ctl.End(entry.size);
  if (ctl.from >= end) return res;
  // Nor more than the longest run, nor than the volume: a size that neither backs needs no room.
  std::uint64_t longest = 0;
  for (const _tagClusterList& run : entry.clusters)
    longest = std::max(longest, run.clusterCount > UINT64_MAX / cs ? UINT64_MAX : run.clusterCount * cs);
  if (const std::uint64_t size = vol.Size(); size != 0) longest = std::min(longest, size);
  std::vector<std::byte> buffer(std::min<std::uint64_t>({bufferBytes, kNtfsCopyBuffer, end - ctl.from, std::max<std::uint64_t>(cs, longest)}));
  for (const _tagClusterList& run : entry.clusters) {
    if (res.written >= end) break;
    res.status = CopyNtfsRun(vol, boot, run, entry.size, &res.written, buffer, out, ctl, entry.initialized);
    if (res.status != CopyStatus::kOk) return res;
  }
  // The runs end before the size: the rest lies in records we do not follow.
  if (res.written < end) res.status = CopyStatus::kBadRecord;
  return res;
}

}  // namespace fernquill
