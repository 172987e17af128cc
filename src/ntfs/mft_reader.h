// Reading the MFT's runs for the scan: large chunks read on a second thread, a few ahead of the
// decoder, so that copying bytes from the device and decoding them overlap; a chunk that fails
// is read again cluster by cluster, and what still fails is counted and reads as zeros.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "ntfs/boot.h"
#include "ntfs/data_runs.h"
#include "util/work.h"
#include "volume/volume.h"

namespace fernquill {

// Pieces come out in stream order: chunks of clusters (unreadable clusters read as zeros and
// are counted) and holes. ctl.stop is looked at between reads.
class ChunkReader {
 public:
  struct Piece {
    std::span<std::byte> bytes;  // empty for a hole
    std::uint64_t hole = 0;      // bytes of a hole in the stream
    std::uint64_t clusters = 0;  // MFT clusters this piece covers
    std::uint64_t unreadable = 0;
  };

  ChunkReader(Volume& vol, const _tagNtfsBoot& boot, const std::vector<_tagClusterList>& runs,
              const ScanControl& ctl);
  ~ChunkReader();

  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // The next piece, valid until the next call; false at the end of the stream.
  bool Next(Piece* out);

 private:
  static constexpr std::size_t kSlots = 4;
  struct Slot {
    std::byte* buf = nullptr;  // perChunk_ clusters of block_, written by the reads before use
    Piece piece;
  };
  struct Free {
    void operator()(std::byte* p) const;
  };

  // Fills one slot with the next piece of the stream; false when there is none.
  bool ReadPiece(Slot* slot);
  // After a failed chunk read: what can be read of it, cluster by cluster.
  void Salvage(Piece& p, std::uint64_t n);
  void Produce();

  Volume& vol_;
  const _tagNtfsBoot& boot_;
  const std::vector<_tagClusterList>& runs_;
  const ScanControl& ctl_;
  std::size_t perChunk_ = 1;
  // Where the reading stands: the run being read, the next one, what is left of the first.
  std::size_t run_ = 0, next_ = 0;
  std::uint64_t lcn_ = 0, left_ = 0;
  bool gone_ = false;  // the device stopped answering

  std::unique_ptr<std::byte, Free> block_;
  std::array<Slot, kSlots> slots_;
  std::mutex mu_;
  std::condition_variable ready_, freed_;
  std::size_t head_ = 0, filled_ = 0;  // slots [head_, head_ + filled_) hold pieces in order
  bool taken_ = false, ended_ = false;
  std::atomic<bool> quit_{false};  // the decoder is done: read no more
  std::thread thread_;
};

}  // namespace fernquill
