// The exFAT FAT and allocation bitmap.
//
// FAT: a 32-bit entry per cluster at byte 4c of the FAT in use; 2..max is the next cluster,
// 0xFFFFFFF7 a bad cluster, 0xFFFFFFFF the end of a chain. Unlike FAT32 it is not the
// allocation record: a stream with the NoFatChain flag is one contiguous run whose FAT entries
// mean nothing, and a file's chain may stay in the FAT after the file is deleted.
// Allocation bitmap: bit (c - 2) (byte (c - 2) / 8, low bit first) is set while cluster c is
// in use; this, not the FAT, says which clusters are free.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "exfat/exfat_boot.h"
#include "util/work.h"

namespace fernquill {

class Volume;

class ExfatFat {
 public:
  ExfatFat(Volume& vol, const ExfatGeometry& geo) : vol_(vol), geo_(geo) {}
  // The entry of cluster c; false when c is outside the FAT or its bytes cannot be read.
  bool Entry(std::uint32_t c, std::uint32_t* value);
  Volume& volume() { return vol_; }
  const ExfatGeometry& geometry() const { return geo_; }
  std::size_t failed_reads() const { return failed_reads_; }

 private:
  Volume& vol_;
  ExfatGeometry geo_;
  std::unordered_map<std::uint64_t, std::vector<std::byte>> chunks_;  // 64 KiB pieces
  std::size_t failed_reads_ = 0;
};

// How a chain walk ended.
enum class ExfatChainEnd { kEnd, kBroken, kLoop, kReadError, kEnough };

// Appends the clusters of the chain from first to out, at most max clusters; ends at the end
// mark, at a value that is no cluster of the heap (free, bad, reserved), at a loop, or when max
// is reached (kEnough).
ExfatChainEnd WalkExfatChain(ExfatFat& fat, std::uint32_t first, std::uint64_t max, std::vector<std::uint32_t>* out);

class AllocationBitmap {
 public:
  // Reads the bitmap: bytes long from its first cluster, along the FAT (the bitmap's own
  // stream keeps a chain). False when it cannot be read or is too short for the heap.
  bool Load(ExfatFat& fat, std::uint32_t first, std::uint64_t bytes, const ScanControl& ctl);
  // Clusters outside the heap count as used.
  bool used(std::uint64_t c) const {
    if (c < 2 || c - 2 >= bits_) return true;
    const std::uint64_t i = c - 2;
    return (words_[i >> 6] >> (i & 63)) & 1;
  }
  bool loaded() const { return bits_ != 0; }
  std::uint64_t free_clusters() const { return free_; }

  // For tests and the fuzzers: the bitmap from bytes held in memory.
  void Assign(ByteSpan bytes, std::uint32_t cluster_count);

 private:
  std::vector<std::uint64_t> words_;
  std::uint64_t bits_ = 0;
  std::uint64_t free_ = 0;
};

}  // namespace fernquill
