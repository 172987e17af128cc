// Raw, read-only access to a volume: a block device such as /dev/sdb1 or a disk-image file.
// Nothing here can write; the only open mode used is O_RDONLY.
#pragma once

#include <functional>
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

  // Where bytes other than zeros may lie from offset on: the first offset at or after it that
  // is not in a hole (a range the volume knows reads as zeros, such as the parts of a sparse
  // image file never written), and where that data ends (the next hole, or the end). A volume
  // that knows of no holes answers {offset, UINT64_MAX}. Scans of free space pass over holes.
  struct DataRange {
    std::uint64_t first = 0;
    std::uint64_t end = UINT64_MAX;
  };
  virtual DataRange DataFrom(std::uint64_t offset) { return {offset, UINT64_MAX}; }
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

// What to read: a device or image path and, optionally, a byte window inside it, so that a
// partition of a whole-disk image is a volume of its own. Tests and fuzzers hand in a volume
// of their own through `opener`. Engines receive a source and open it once per operation.
struct VolumeSource {
  VolumeSource() = default;
  VolumeSource(std::string p) : path(std::move(p)) {}  // NOLINT: a path is a source
  VolumeSource(const char* p) : path(p) {}              // NOLINT

  std::string path;          // what messages name the volume by
  std::uint64_t offset = 0;  // where the window starts
  std::uint64_t length = 0;  // bytes of the window; 0: to the end
  std::function<std::unique_ptr<Volume>()> opener;

  // A source that serves the same volume object to every opener (memory volumes).
  static VolumeSource Shared(std::shared_ptr<Volume> vol, std::string name);
  bool empty() const { return path.empty() && !opener; }
};

// Opens a source read-only. On Linux a path is the device or image itself, whole; an image file
// of a container format (E01, VHD, VMDK, QCOW2: image_formats.h) is the disk it holds. Returns
// null on failure; *error (when given) receives errno.
std::unique_ptr<Volume> OpenVolume(const VolumeSource& source, int* error = nullptr);
// The same without the partition suffix: the path (or opener) as it stands, within the source's
// window. Readers of partition tables open disks this way.
std::unique_ptr<Volume> OpenWholeVolume(const VolumeSource& source, int* error = nullptr);
// vol limited to the source's window ([offset, offset + length) of it); vol itself when the
// source has none. Null (with *error) when vol is null or the window starts past its end.
std::unique_ptr<Volume> WithinWindow(std::unique_ptr<Volume> vol, const VolumeSource& source, int* error);

// Whether the volume still answers: it can be opened and its first sector read whole. False
// once a device has been pulled out, or an image file cut short to nothing. Cheap: one open,
// one 512-byte read.
bool VolumeAnswers(const VolumeSource& source);

// Reads the first 512 bytes of the volume into pBuffer. False at once, without touching the
// disk, when pBuffer is null or nBufSize is below 512; otherwise the read loop's result. A
// volume that delivers nothing leaves the buffer unchanged and still gives true.
bool ReadBootSector(const VolumeSource& source, std::byte* pBuffer, int nBufSize);
bool ReadBootSector(Volume& vol, std::byte* pBuffer, int nBufSize);

// Bytes [offset, offset + length) of another volume, seen as a volume of its own.
class WindowVolume : public Volume {
 public:
  WindowVolume(std::unique_ptr<Volume> inner, std::uint64_t offset, std::uint64_t length);
  std::int64_t ReadSome(std::uint64_t offset, std::span<std::byte> buf) override;
  std::uint64_t Size() const override { return length_; }
  DataRange DataFrom(std::uint64_t offset) override;

 private:
  std::unique_ptr<Volume> inner_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

}  // namespace fernquill
