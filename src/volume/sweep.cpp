#include "volume/sweep.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace fernquill {
namespace {

constexpr std::uint64_t kSector = 512;

// One block read ahead: the pieces of it that could be read, each handed on as it stands.
struct Piece {
  std::uint64_t offset = 0;
  std::size_t begin = 0;  // within the block's buffer
  std::size_t size = 0;
};

struct Block {
  std::vector<std::byte> bytes = std::vector<std::byte>(kSweepBlock);
  std::vector<Piece> pieces;
  std::uint64_t done = 0;  // progress once it has been handed on
  std::uint64_t unreadable = 0;
  std::uint64_t skipped = 0;
  bool last = false;
};

// Reads [offset, offset + size) into buf at 0: whole when it can, else sector by sector, the
// readable runs as pieces. Returns the bytes that failed.
std::uint64_t ReadBlock(Volume& vol, std::uint64_t offset, std::size_t size, Block* b) {
  const std::span<std::byte> buf(b->bytes.data(), size);
  const ReadOutcome r = ReadFully(vol, offset, buf);
  if (r.ok) {
    if (r.got > 0) b->pieces.push_back({offset, 0, r.got});
    return 0;
  }
  std::uint64_t bad = 0;
  for (std::size_t at = 0; at < size; at += kSector) {
    const std::size_t n = std::min<std::size_t>(kSector, size - at);
    const ReadOutcome s = ReadFully(vol, offset + at, buf.subspan(at, n));
    if (!s.ok) {
      bad += n;
      continue;
    }
    if (s.got == 0) break;
    if (!b->pieces.empty() && b->pieces.back().begin + b->pieces.back().size == at) {
      b->pieces.back().size += s.got;
    } else {
      b->pieces.push_back({offset + at, at, s.got});
    }
    if (s.got < n) break;
  }
  return bad;
}

}  // namespace

SweepStats Sweep(Volume& vol, std::uint64_t begin, std::uint64_t end,
                 std::span<SweepConsumer* const> consumers, const ScanControl& ctl) {
  SweepStats stats;
  const std::uint64_t size = vol.Size();
  if (size != 0) end = std::min(end, size);
  begin -= begin % kSector;
  if (end <= begin) return stats;
  const std::uint64_t total = end - begin;

  // Two blocks: the reader fills one while the consumers read the other.
  Block blocks[2];
  std::mutex mu;
  std::condition_variable cv;
  bool full[2] = {false, false};
  bool quit = false;

  std::thread reader([&] {
    std::uint64_t at = begin;
    for (int i = 0;; i ^= 1) {
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return !full[i] || quit; });
        if (quit) return;
      }
      Block& b = blocks[i];
      b.pieces.clear();
      b.unreadable = b.skipped = 0;
      b.last = false;
      // Holes of a sparse image read as zeros: nothing any search looks for lies there.
      const Volume::DataRange d = vol.DataFrom(at);
      if (d.first > at) {
        const std::uint64_t to = std::min(end, d.first - d.first % kSector);
        b.skipped = to > at ? to - at : 0;
        at = std::max(at, to);
      }
      if (at < end && !ctl.stopped()) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kSweepBlock, end - at));
        b.unreadable = ReadBlock(vol, at, n, &b);
        std::size_t got = 0;
        for (const Piece& p : b.pieces) got = std::max<std::size_t>(got, p.begin + p.size);
        // A volume that ends early (its size was not known) ends the sweep.
        const bool short_read = b.unreadable == 0 && got < n;
        at += n;
        b.last = at >= end || short_read;
      } else {
        b.last = true;
      }
      b.done = at - begin;
      {
        std::lock_guard lk(mu);
        full[i] = true;
      }
      cv.notify_all();
      if (b.last) return;
    }
  });

  for (int i = 0;; i ^= 1) {
    {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return full[i]; });
    }
    Block& b = blocks[i];
    const bool stop = ctl.stopped();
    if (!stop) {
      for (const Piece& p : b.pieces) {
        const std::span<const std::byte> bytes(b.bytes.data() + p.begin, p.size);
        for (SweepConsumer* c : consumers) c->Consume(p.offset, bytes);
        stats.bytes_read += p.size;
      }
      stats.bytes_unreadable += b.unreadable;
      stats.bytes_skipped += b.skipped;
      if (ctl.progress) ctl.progress(std::min(b.done, total), total);
    }
    const bool last = b.last || stop;
    {
      std::lock_guard lk(mu);
      full[i] = false;
      if (last) quit = true;
    }
    cv.notify_all();
    if (last) {
      stats.stopped = stop;
      break;
    }
  }
  reader.join();
  return stats;
}

}  // namespace fernquill
