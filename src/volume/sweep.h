// One sequential pass over a whole volume in big reads, for the searches that look at every
// sector (old metadata, file contents). A reader thread reads ahead while the caller's thread
// hands each block to every consumer in volume order, so reading and decoding overlap on two
// cores and memory stays at two blocks whatever the volume's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/work.h"
#include "volume/volume.h"

namespace fernquill {

// Bytes per read of a sweep: a multiple of every sector, record and cluster size met on our
// volumes (up to 4 MiB), so that none of those straddles two blocks.
inline constexpr std::size_t kSweepBlock = std::size_t{4} << 20;

class SweepConsumer {
 public:
  virtual ~SweepConsumer() = default;
  // bytes: the volume's bytes at [offset, offset + bytes.size()). Blocks come in volume order,
  // each once, on one thread; offset is a multiple of 512 and so is every size but the
  // volume's last. Ranges that could not be read, and holes of a sparse image (zeros), are
  // not handed on: the next block may start further on.
  virtual void Consume(std::uint64_t offset, std::span<const std::byte> bytes) = 0;
};

struct SweepStats {
  std::uint64_t bytes_read = 0;        // handed to the consumers
  std::uint64_t bytes_unreadable = 0;  // failed to read, in 512-byte steps
  std::uint64_t bytes_skipped = 0;     // holes of a sparse image, passed over unread
  bool stopped = false;
};

// Reads [begin, end) of vol (end past the volume's size: to its end) and hands it to every
// consumer. A read that fails is tried again in sectors, so that one bad sector costs 512
// bytes. Progress is in bytes of [begin, end) done. Stops soon after ctl's flag is set.
SweepStats Sweep(Volume& vol, std::uint64_t begin, std::uint64_t end,
                 std::span<SweepConsumer* const> consumers, const ScanControl& ctl);

}  // namespace fernquill
