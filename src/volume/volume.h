// Raw, read-only access to a volume: a block device such as /dev/sdb1 or a disk-image file.
// Nothing here can write; the only open mode used is O_RDONLY.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace fernquill {

class Volume {
 public:
  virtual ~Volume() = default;

  // One read of up to buf.size() bytes at an absolute byte offset: the count read, 0 at the
  // end of the volume, or -1 on an I/O error. May return fewer bytes than asked for.
  virtual std::int64_t ReadSome(std::uint64_t offset, std::span<std::byte> buf) = 0;

  // Size in bytes, 0 when it cannot be learned.
  virtual std::uint64_t Size() const = 0;
};

struct ReadOutcome {
  bool ok = false;        // false only on an I/O error
  std::size_t got = 0;    // bytes delivered; fewer than asked at the end of the volume
};

// The read-until-empty loop: reads on after short reads until the buffer is full or the
// volume delivers nothing more. An I/O error makes the outcome fail; the buffer may then hold
// part of the data.
ReadOutcome ReadFully(Volume& vol, std::uint64_t offset, std::span<std::byte> buf);

// Reads exactly buf.size() bytes or fails (I/O error or end of volume).
bool ReadExact(Volume& vol, std::uint64_t offset, std::span<std::byte> buf);

// Opens a device or image read-only. On Linux the drive text is the path itself, whole.
// Returns null on failure; *error (when given) receives errno.
std::unique_ptr<Volume> OpenVolume(const std::string& drive, int* error = nullptr);

// Whether the volume still answers: it can be opened and its first sector read whole. False
// once a device has been pulled out, or an image file cut short to nothing. Cheap: one open,
// one 512-byte read.
bool VolumeAnswers(const std::string& drive);

// Reads the first 512 bytes of the volume into pBuffer. False at once, without touching the
// disk, when pBuffer is null or nBufSize is below 512; otherwise the read loop's result. A
// volume that delivers nothing leaves the buffer unchanged and still gives true.
bool ReadBootSector(const std::string& drive, std::byte* pBuffer, int nBufSize);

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
