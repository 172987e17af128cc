// Volumes that tests, fuzzers and benchmarks build: one held in memory, one that imitates bad
// hardware (failing reads, short reads), one that imitates a device pulled out mid-work.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "volume/volume.h"

namespace fernquill {

// A volume held in memory: for tests, fuzzing and benchmarks.
class MemoryVolume : public Volume {
 public:
  explicit MemoryVolume(std::vector<std::byte> data) : data_(std::move(data)) {}
  std::int64_t ReadSome(std::uint64_t offset, std::span<std::byte> buf) override;
  std::uint64_t Size() const override { return data_.size(); }
  std::vector<std::byte>& data() { return data_; }

 private:
  std::vector<std::byte> data_;
};

// Wraps another volume to imitate bad hardware: reads are cut to at most max_chunk bytes, and
// every read that reaches past fail_after bytes (counted from the start of the volume) fails.
class FaultyVolume : public Volume {
 public:
  FaultyVolume(std::unique_ptr<Volume> inner, std::uint64_t fail_after, std::size_t max_chunk)
      : inner_(std::move(inner)), fail_after_(fail_after), max_chunk_(max_chunk) {}
  std::int64_t ReadSome(std::uint64_t offset, std::span<std::byte> buf) override;
  std::uint64_t Size() const override { return inner_->Size(); }
  std::size_t calls() const { return calls_; }

 private:
  std::unique_ptr<Volume> inner_;
  std::uint64_t fail_after_;
  std::size_t max_chunk_;
  std::size_t calls_ = 0;
};

// Wraps another volume to imitate a device pulled out while it is read: reads pass through
// until reads_before of them have been served or Vanish() is called (from any thread), and
// from then on every read fails as one from a removed device does (-1 with errno ENODEV).
class VanishingVolume : public Volume {
 public:
  explicit VanishingVolume(std::unique_ptr<Volume> inner, std::size_t reads_before = SIZE_MAX)
      : inner_(std::move(inner)), reads_before_(reads_before) {}
  std::int64_t ReadSome(std::uint64_t offset, std::span<std::byte> buf) override;
  // What the handle learned when it was opened; a pulled device does not change it.
  std::uint64_t Size() const override { return inner_->Size(); }
  void Vanish() { gone_.store(true); }
  std::size_t calls() const { return calls_.load(); }
  // Reads refused because the device was gone.
  std::size_t failed_calls() const { return failed_.load(); }

 private:
  std::unique_ptr<Volume> inner_;
  std::size_t reads_before_;
  std::atomic<bool> gone_{false};
  std::atomic<std::size_t> calls_{0}, failed_{0};
};

}  // namespace fernquill
