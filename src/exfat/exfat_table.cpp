/*
 * Reads the FAT through a cache of 64 KiB pieces, follows cluster chains in it and loads the
 * allocation bitmap into 64-bit words. WalkExfatChain asks ExfatFat::Entry for one link at a time,
 * so links that lie close together share a read. AllocationBitmap::Load finds the bitmap's
 * clusters with that walk and passes their bytes to Assign, which replaces the bits; a Load that
 * fails leaves the earlier bits as they were.
 */
#include "exfat/exfat_table.h"

#include <algorithm>
#include <unordered_set>

#include "volume/volume.h"

namespace fernquill {
namespace {
constexpr std::uint64_t kChunk = 64 * 1024;
}

bool ExfatFat::Entry(std::uint32_t c, std::uint32_t* value) {
  const std::uint64_t fat_bytes = static_cast<std::uint64_t>(geo_.fatLength) << geo_.sectorShift;
  const std::uint64_t off = std::uint64_t{c} * 4;
  if (off >= fat_bytes || fat_bytes - off < 4) return false;
  // Pieces are a multiple of 4 bytes, so no entry straddles two. Cluster 20000 has its entry at
  // byte 80000: piece 1, offset 14464.
  const std::uint64_t chunk = off / kChunk;
  auto it = chunks_.find(chunk);
  if (it == chunks_.end()) {
    const std::uint64_t start = chunk * kChunk;
    std::vector<std::byte> buf(static_cast<std::size_t>(std::min(kChunk, fat_bytes - start)));
    if (!ReadExact(vol_, geo_.FatByteOffset() + start, buf)) {
      // A failed piece is not cached, so the next entry wanted from it is read, and counted if it
      // fails, again.
      ++failed_reads_;
      return false;
    }
    it = chunks_.emplace(chunk, std::move(buf)).first;
  }
  ByteReader r(it->second);
  auto v = r.u32at(static_cast<std::size_t>(off - chunk * kChunk));
  if (!v) return false;
  *value = *v;
  return true;
}

ExfatChainEnd WalkExfatChain(ExfatFat& fat, std::uint32_t first, std::uint64_t max, std::vector<std::uint32_t>* out) {
  const ExfatGeometry& g = fat.geometry();
  if (!g.InHeap(first)) return ExfatChainEnd::kBroken;
  std::unordered_set<std::uint32_t> seen;
  std::uint32_t c = first;
  for (std::uint64_t n = 0;; ++n) {
    if (n >= max) return ExfatChainEnd::kEnough;
    // A chain 5, 6, 5 ends here with 5 and 6 in out, each once.
    if (!seen.insert(c).second) return ExfatChainEnd::kLoop;
    out->push_back(c);
    std::uint32_t next = 0;
    if (!fat.Entry(c, &next)) return ExfatChainEnd::kReadError;
    if (next == 0xFFFFFFFFu) return ExfatChainEnd::kEnd;
    if (!g.InHeap(next)) return ExfatChainEnd::kBroken;
    c = next;
  }
}

bool AllocationBitmap::Load(ExfatFat& fat, std::uint32_t first, std::uint64_t bytes, const ScanControl& ctl) {
  const ExfatGeometry& g = fat.geometry();
  const std::uint64_t need = (std::uint64_t{g.clusterCount} + 7) / 8;
  if (bytes < need) return false;
  const std::uint64_t cb = g.clusterBytes();
  std::vector<std::uint32_t> chain;
  // The bitmap's stream is allocated as a chain; mkfs tools write it contiguously, so a broken
  // chain is read on contiguously as far as the bitmap needs.
  const std::uint64_t clusters = (need + cb - 1) / cb;
  const ExfatChainEnd end = WalkExfatChain(fat, first, clusters, &chain);
  if (end == ExfatChainEnd::kReadError) return false;
  // An empty chain means first lies outside the heap, and the test below then fails at once.
  for (std::uint64_t c = chain.empty() ? first : chain.back() + std::uint64_t{1}; chain.size() < clusters; ++c) {
    if (!g.InHeap(c)) return false;
    chain.push_back(static_cast<std::uint32_t>(c));
  }
  std::vector<std::byte> raw(static_cast<std::size_t>(need));
  std::uint64_t done = 0;
  for (std::size_t k = 0; k < chain.size() && done < need;) {
    std::size_t run = 1;
    while (k + run < chain.size() && chain[k + run] == chain[k] + run && run * cb < (4u << 20)) ++run;
    if (ctl.stopped()) return false;
    const std::uint64_t len = std::min<std::uint64_t>(run * cb, need - done);
    if (!ReadExact(fat.volume(), g.ClusterOffset(chain[k]), std::span(raw).subspan(done, len))) return false;
    done += len;
    k += run;
  }
  Assign(raw, g.clusterCount);
  return true;
}

void AllocationBitmap::Assign(ByteSpan bytes, std::uint32_t cluster_count) {
  // Padding bits past the last cluster are left out, or they would distort the free count: 10
  // clusters in 2 bytes give 10 bits, not 16.
  bits_ = std::min<std::uint64_t>(cluster_count, std::uint64_t{bytes.size()} * 8);
  words_.assign((bits_ + 63) / 64, 0);
  std::uint64_t used = 0;
  for (std::uint64_t i = 0; i < bits_; ++i) {
    if ((std::to_integer<unsigned>(bytes[i >> 3]) >> (i & 7)) & 1) {
      words_[i >> 6] |= std::uint64_t{1} << (i & 63);
      ++used;
    }
  }
  free_ = bits_ - used;
}

}  // namespace fernquill
