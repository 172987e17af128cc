#include "ntfs/mft_reader.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "ntfs/mft_model.h"

namespace fernquill {
namespace {

constexpr std::size_t kChunk = 1u << 20;  // bytes per MFT read

}  // namespace

void ChunkReader::Free::operator()(std::byte* p) const { FreePool(p); }

ChunkReader::ChunkReader(Volume& vol, const _tagNtfsBoot& boot, const std::vector<_tagClusterList>& runs,
                         const ScanControl& ctl)
    : vol_(vol), boot_(boot), runs_(runs), ctl_(ctl) {
  const std::size_t cs = boot.clusterSize;
  // A chunk is never longer than the MFT: a small volume's scan allocates (and zeroes) little.
  std::uint64_t mftClusters = 0;
  for (const auto& r : runs) mftClusters += r.clusterCount;  // inside the volume: no overflow
  perChunk_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(mftClusters, 1, std::max<std::size_t>(kChunk / cs, 1)));
  // One block for every slot, on huge pages where the kernel grants them: the first read into
  // each slot otherwise faults its pages in one by one, 256 faults a slot.
  block_.reset(static_cast<std::byte*>(AllocatePool(kSlots * perChunk_ * cs)));
  for (std::size_t i = 0; i < kSlots; ++i) slots_[i].buf = block_.get() + i * perChunk_ * cs;
  try {
    thread_ = std::thread([this] { Produce(); });
  } catch (const std::system_error&) {
    // No second thread: Next() reads each piece itself.
  }
}

ChunkReader::~ChunkReader() {
  {
    std::lock_guard lock(mu_);
    quit_.store(true, std::memory_order_relaxed);
  }
  freed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ChunkReader::Next(Piece* out) {
  std::unique_lock lock(mu_);
  if (taken_) {  // the piece handed out last time is done with
    taken_ = false;
    head_ = (head_ + 1) % kSlots;
    --filled_;
    freed_.notify_one();
  }
  if (!thread_.joinable()) {
    lock.unlock();
    if (!ReadPiece(&slots_[head_])) return false;
    lock.lock();
    ++filled_;
  }
  ready_.wait(lock, [this] { return filled_ > 0 || ended_; });
  if (filled_ == 0) return false;
  taken_ = true;
  *out = slots_[head_].piece;
  return true;
}

bool ChunkReader::ReadPiece(Slot* slot) {
  while (left_ == 0) {
    if (next_ >= runs_.size()) return false;
    run_ = next_++;
    left_ = runs_[run_].clusterCount;
    lcn_ = static_cast<std::uint64_t>(runs_[run_].startLcn);
  }
  const std::uint64_t cs = boot_.clusterSize;
  Piece& p = slot->piece;
  p = {};
  if (runs_[run_].sparse) {
    p.hole = left_ * cs;
    p.clusters = left_;
    left_ = 0;
    return true;
  }
  const std::uint64_t n = std::min<std::uint64_t>(left_, perChunk_);
  p.clusters = n;
  if (gone_) {
    // The device no longer answers: the rest of the MFT is unreadable, without asking.
    p.hole = n * cs;
    p.unreadable = n;
  } else {
    p.bytes = std::span(slot->buf, static_cast<std::size_t>(n * cs));
    if (!ReadExact(vol_, lcn_ * cs, p.bytes)) Salvage(p, n);
  }
  lcn_ += n;
  left_ -= n;
  return true;
}

// Failing reads of a damaged disk can take long each, so a stop is looked for between them.
// When not one cluster could be read and the start of the volume no longer reads either, the
// device is gone (pulled out, an image cut short) and nothing more is asked of it.
void ChunkReader::Salvage(Piece& p, std::uint64_t n) {
  const std::uint64_t cs = boot_.clusterSize;
  for (std::uint64_t c = 0; c < n; ++c) {
    auto one = p.bytes.subspan(static_cast<std::size_t>(c * cs), static_cast<std::size_t>(cs));
    if (quit_.load(std::memory_order_relaxed) || ctl_.stopped()) {
      std::memset(one.data(), 0, one.size());  // never decoded: the scan is ending
    } else if (!ReadCluster(vol_, static_cast<std::int64_t>(lcn_ + c), boot_, one)) {
      std::memset(one.data(), 0, one.size());
      ++p.unreadable;
    }
  }
  std::byte first[512];
  if (p.unreadable == n && !ReadExact(vol_, 0, first)) gone_ = true;
}

void ChunkReader::Produce() {
  std::unique_lock lock(mu_);
  for (;;) {
    freed_.wait(lock, [this] { return filled_ < kSlots || quit_.load(std::memory_order_relaxed); });
    if (quit_.load(std::memory_order_relaxed) || ctl_.stopped()) break;
    Slot* slot = &slots_[(head_ + filled_) % kSlots];
    lock.unlock();
    const bool more = ReadPiece(slot);
    lock.lock();
    if (!more) break;
    ++filled_;
    ready_.notify_one();
  }
  ended_ = true;
  ready_.notify_one();
}

}  // namespace fernquill
