#include "deep/fat_traces.h"

#include <algorithm>
#include <map>

#include "fat/dir_entry.h"

namespace fernquill {
namespace {

constexpr std::uint32_t kMaxFatCluster = 0x0FFFFFF6;
constexpr std::uint64_t kMaxFatVolumeBytes = std::uint64_t{1} << 44;
// Cluster sizes tried: 512 bytes to 256 KiB (64 KiB is the most a 512-byte-sector volume has;
// 4 KiB sectors go four times as far).
constexpr int kMinClusterShift = 9;
constexpr int kMaxClusterShift = 18;
// A search that met more directories than this solves from the first ones (the votes of the
// true placement grow with every directory; a sample says as much).
constexpr std::size_t kMaxVoters = 1 << 18;
constexpr std::size_t kMaxLayouts = 16;

std::uint8_t U8(ByteSpan s, std::size_t i) { return std::to_integer<std::uint8_t>(s[i]); }
std::uint16_t U16(ByteSpan s, std::size_t i) { return static_cast<std::uint16_t>(U8(s, i) | U8(s, i + 1) << 8); }
std::uint32_t Cluster(ByteSpan e) { return static_cast<std::uint32_t>(U16(e, 20)) << 16 | U16(e, 26); }

bool LfnSlot(ByteSpan e) {
  const std::uint8_t first = U8(e, 0);
  const std::uint8_t order = first == 0xE5 ? 1 : first & 0x3F;
  if (order < 1 || order > 20 || ((first & 0x80) != 0 && first != 0xE5)) return false;
  return U8(e, 12) == 0 && U16(e, 26) == 0;  // the type and the cluster word are always 0
}

bool DotEntry(ByteSpan e, bool two) {
  if (U8(e, 0) != '.' || (U8(e, 11) & 0x10) == 0) return false;
  if (two && U8(e, 1) != '.') return false;
  for (std::size_t i = two ? 2 : 1; i < 11; ++i)
    if (U8(e, i) != ' ') return false;
  return true;
}

}  // namespace

bool LooksLikeFatDirSector(ByteSpan sector, FatDirSector* out) {
  if (sector.size() < 512) return false;
  // The cheap rejects first: an empty sector, an attribute with its reserved bits set.
  if (U8(sector, 0) == 0 || (U8(sector, 11) & 0xC0) != 0) return false;
  std::size_t shorts = 0;
  bool ended = false;
  for (std::size_t off = 0; off < 512; off += kDirEntrySize) {
    ByteSpan e = sector.subspan(off, kDirEntrySize);
    const std::uint8_t first = U8(e, 0);
    if (first == 0) ended = true;
    if (ended) {
      // After the end entry a directory holds only zeros (fresh clusters are zeroed).
      for (std::byte x : e)
        if (x != std::byte{0}) return false;
      continue;
    }
    const std::uint8_t attr = U8(e, 11);
    if (attr == 0x0F) {
      if (!LfnSlot(e)) return false;
      continue;
    }
    if (!PlausibleShortEntry(e, kMaxFatCluster, kMaxFatVolumeBytes)) return false;
    if (first == '.') {
      // "." and ".." only as the first two entries.
      if (off > kDirEntrySize || !DotEntry(e, off != 0)) return false;
      continue;
    }
    if ((attr & 0x08) != 0) continue;  // a volume label (the root's)
    // Every entry a system writes has a last-write date; file data that passed the other tests
    // seldom has one.
    const std::uint16_t mdate = U16(e, 24), mtime = U16(e, 22), cdate = U16(e, 16);
    if (!ValidFatDate(mdate) || !ValidFatTime(mtime) || (cdate != 0 && !ValidFatDate(cdate))) return false;
    ++shorts;
  }
  const bool dots = DotEntry(sector.first(32), false) && DotEntry(sector.subspan(32, 32), true);
  if (shorts == 0 && !dots) return false;
  if (U8(sector, 0) == '.' && !dots) return false;
  out->has_dot = dots;
  out->dot = dots ? Cluster(sector.first(32)) : 0;
  out->dotdot = dots ? Cluster(sector.subspan(32, 32)) : 0;
  if (dots && out->dot < 2) return false;  // a directory's own cluster is a data cluster
  return true;
}

bool LooksLikeFatBoot(std::span<const std::byte, 512> sector, FatBootTrace* out) {
  ByteSpan s(sector.data(), sector.size());
  if (U8(s, 510) != 0x55 || U8(s, 511) != 0xAA) return false;
  if (U8(s, 0) != 0xEB && U8(s, 0) != 0xE9) return false;
  FatBootTrace t;
  _tagFat12Boot f12;
  _tagFat32Boot f32;
  if (ParseFat12Boot(sector, &f12) && Fat12Geometry(f12, 0, &t.geo) && t.geo.type != FatType::kFat32) {
    *out = t;
    return true;
  }
  if (ParseFat32Boot(sector, &f32) && Fat32Geometry(f32, 0, &t.geo)) {
    t.backup_sector = U16(s, 0x32);
    if (t.backup_sector == 0xFFFF) t.backup_sector = 0;
    *out = t;
    return true;
  }
  return false;
}

std::vector<FatLayout> SolveFatLayouts(std::span<const FatDirSector> sectors, std::span<const FatBootTrace> boots) {
  struct Voter {
    std::uint64_t at;
    std::uint32_t dot;
  };
  std::vector<Voter> voters;
  for (const FatDirSector& s : sectors) {
    if (!s.has_dot || s.dot < 2) continue;
    voters.push_back({s.offset, s.dot});
    if (voters.size() >= kMaxVoters) break;
  }
  // Placements a boot sector gives (its own, and for a FAT32 backup copy its volume's).
  std::map<std::pair<std::uint32_t, std::uint64_t>, bool> booted;
  for (const FatBootTrace& b : boots) {
    const std::uint64_t data = static_cast<std::uint64_t>(b.geo.dataStart) * b.geo.bytesPerSector;
    booted[{b.geo.clusterBytes(), b.offset + data}] = true;
    const std::uint64_t back = static_cast<std::uint64_t>(b.backup_sector) * b.geo.bytesPerSector;
    if (b.backup_sector != 0 && b.offset >= back) booted[{b.geo.clusterBytes(), b.offset - back + data}] = true;
  }
  std::vector<bool> used(voters.size(), false);
  std::vector<FatLayout> out;
  while (out.size() < kMaxLayouts) {
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint32_t> votes;
    for (std::size_t i = 0; i < voters.size(); ++i) {
      if (used[i]) continue;
      for (int shift = kMinClusterShift; shift <= kMaxClusterShift; ++shift) {
        const std::uint64_t before = static_cast<std::uint64_t>(voters[i].dot - 2) << shift;
        if (before > voters[i].at) break;
        ++votes[{std::uint32_t{1} << shift, voters[i].at - before}];
      }
    }
    FatLayout best;
    std::uint32_t best_score = 0;
    for (const auto& [key, n] : votes) {
      const std::uint32_t score = n + (booted.count(key) != 0 ? 1 : 0);
      // Ties: the boot sector's word, then the larger cluster (a smaller one that explains as
      // many directories is the chance of clusters numbered in proportion).
      if (score > best_score || (score == best_score && key.first > best.cluster_bytes)) {
        best_score = score;
        best = {key.second, key.first, n};
      }
    }
    if (best_score < 2) break;
    for (std::size_t i = 0; i < voters.size(); ++i) {
      if (used[i]) continue;
      const std::uint64_t before = static_cast<std::uint64_t>(voters[i].dot - 2) * best.cluster_bytes;
      if (before <= voters[i].at && voters[i].at - before == best.data_start) used[i] = true;
    }
    out.push_back(best);
  }
  return out;
}

}  // namespace fernquill
