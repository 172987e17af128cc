#include "volume/partitions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cerrno>
#include <cstdio>
#include <set>

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "volume/image_formats.h"
#include "volume/partition_reader.h"

namespace fernquill {
namespace {

constexpr std::uint64_t kChunk = 1 << 20;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// blkid reads through a file descriptor only. A container image (E01, VHD, ...) has none that
// shows the disk, so the parts of the disk where tables live are copied into a sparse memory
// file of the disk's size: the first and the last MiB (MBR, GPT and its backup), then, round by
// round, the MiB at the start and the two after the end of every partition found so far, where
// partitioning tools put the next extended boot record. Rounds end when nothing new is found.
class Skeleton {
 public:
  Skeleton(Volume& vol, std::uint64_t size) : vol_(vol), size_(size), fd_(::memfd_create("fernquill-disk", MFD_CLOEXEC)) {
    if (fd_.get() >= 0 && ::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) ok_ = false;
  }
  bool ok() const { return ok_ && fd_.get() >= 0; }
  int fd() const { return fd_.get(); }

  // Copies the MiB holding byte `at`; true when it was not there yet.
  bool Ensure(std::uint64_t at) {
    if (at >= size_) return false;
    const std::uint64_t start = at / kChunk * kChunk;
    if (!done_.insert(start).second) return false;
    std::vector<std::byte> buf(static_cast<std::size_t>(std::min(kChunk, size_ - start)));
    const ReadOutcome r = ReadFully(vol_, start, buf);
    if (!r.ok) {
      ok_ = false;
      return false;
    }
    if (::pwrite(fd_.get(), buf.data(), r.got, static_cast<off_t>(start)) != static_cast<ssize_t>(r.got)) ok_ = false;
    return true;
  }

 private:
  Volume& vol_;
  std::uint64_t size_;
  Fd fd_;
  bool ok_ = true;
  std::set<std::uint64_t> done_;
};

// One probe of the fd's [offset, offset + size) for an MBR or a GPT, with the disk's logical
// sector size, or blkid's own guess when it is 0 (a device's, or 512 for a file). False when
// the probe could not run; a disk without a table gives true and an empty scheme.
bool Probe(int fd, std::uint64_t offset, std::uint64_t size, unsigned sector_size, PartitionTable* out) {
  *out = {};
  blkid_probe pr = blkid_new_probe();
  if (!pr) return false;
  bool ok = blkid_probe_set_device(pr, fd, static_cast<blkid_loff_t>(offset), static_cast<blkid_loff_t>(size)) == 0;
  if (ok && sector_size != 0) ok = blkid_probe_set_sectorsize(pr, sector_size) == 0;
  if (ok) {
    blkid_probe_enable_superblocks(pr, 0);
    blkid_probe_enable_partitions(pr, 1);
    blkid_probe_set_partitions_flags(pr, BLKID_PARTS_ENTRY_DETAILS);
    char dos[] = "dos";
    char gpt[] = "gpt";
    char* only[] = {dos, gpt, nullptr};
    blkid_probe_filter_partitions_type(pr, BLKID_FLTR_ONLYIN, only);
    blkid_partlist list = blkid_probe_get_partitions(pr);
    blkid_parttable table = list ? blkid_partlist_get_table(list) : nullptr;
    if (table) {
      const char* scheme = blkid_parttable_get_type(table);
      out->scheme = scheme ? scheme : "";
      const int n = blkid_partlist_numof_partitions(list);
      for (int i = 0; i < n; ++i) {
        blkid_partition par = blkid_partlist_get_partition(list, i);
        if (!par) continue;
        const blkid_loff_t start = blkid_partition_get_start(par);
        const blkid_loff_t len = blkid_partition_get_size(par);
        if (start < 0 || len < 0) continue;
        Partition p;
        p.number = blkid_partition_get_partno(par);
        // blkid counts in 512-byte units whatever the disk's sector size.
        p.offset = static_cast<std::uint64_t>(start) * 512;
        p.length = static_cast<std::uint64_t>(len) * 512;
        p.container = blkid_partition_is_extended(par) != 0;
        if (out->scheme == "gpt") {
          const char* t = blkid_partition_get_type_string(par);
          const char* name = blkid_partition_get_name(par);
          p.type = t ? t : "";
          p.name = name ? name : "";
        } else {
          char hex[8];
          std::snprintf(hex, sizeof hex, "0x%02x", blkid_partition_get_type(par) & 0xFF);
          p.type = hex;
        }
        out->parts.push_back(std::move(p));
      }
    }
  }
  blkid_free_probe(pr);
  return ok;
}

// A disk image file does not say its sector size. Disks with 4096-byte logical sectors (and
// the USB bridges that present 512e disks so) put the GPT header at byte 4096 and count MBR
// sectors in 4 KiB, so a table read with 512-byte sectors is missing or points at the wrong
// places. The table is read with 512-byte sectors and, when that finds no table or a partition
// without a boot sector, once more with 4096; the second reading is kept when it finds a table
// the first did not, or more partitions that begin with a boot sector.
bool ProbeImage(int fd, std::uint64_t offset, std::uint64_t size, Volume& vol, PartitionTable* out) {
  if (!Probe(fd, offset, size, 512, out)) return false;
  const int found = BootSectorsFound(vol, size, *out);
  int usable = 0;
  for (const auto& p : out->parts) usable += p.container ? 0 : 1;
  if (!out->scheme.empty() && found == usable) return true;
  PartitionTable wide;
  if (!Probe(fd, offset, size, 4096, &wide) || wide.scheme.empty()) return true;
  if (out->scheme.empty() || BootSectorsFound(vol, size, wide) > found) *out = std::move(wide);
  return true;
}

}  // namespace

PartitionReadError ReadPartitionTable(const VolumeSource& disk, PartitionTable* out) {
  *out = {};
  auto vol = OpenWholeVolume(disk);
  if (!vol) return PartitionReadError::kOpen;
  const std::uint64_t size = vol->Size();
  // An exFAT boot sector ends in 0x55AA like an MBR, and blkid's MBR prober, which knows FAT
  // and NTFS boot sectors apart from tables, takes it for an empty table: it is a volume.
  if (StartsWithExfatBootSector(*vol)) return PartitionReadError::kOk;
  if (!disk.opener && ImageFormatOf(disk.path) == ImageFormat::kRaw) {
    // A device or a raw image: blkid reads it itself, inside the disk's window.
    Fd fd(::open(disk.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return PartitionReadError::kOpen;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return PartitionReadError::kOpen;
    // A device knows its sector size and blkid asks it; a file is measured.
    const bool probed = S_ISBLK(st.st_mode) ? Probe(fd.get(), disk.offset, size, 0, out)
                                            : ProbeImage(fd.get(), disk.offset, size, *vol, out);
    if (!probed) return PartitionReadError::kRead;
    MarkPartitionProblems(size, out);
    return PartitionReadError::kOk;
  }
  if (size == 0) return PartitionReadError::kRead;
  Skeleton sk(*vol, size);
  sk.Ensure(0);
  sk.Ensure(size - 1);
  for (int round = 0; round < 256; ++round) {
    if (!sk.ok()) return PartitionReadError::kRead;
    if (!ProbeImage(sk.fd(), 0, size, *vol, out)) return PartitionReadError::kRead;
    bool more = false;
    for (const auto& p : out->parts) {
      if (p.offset >= size) continue;
      more |= sk.Ensure(p.offset);
      if (p.length <= size - p.offset) {
        more |= sk.Ensure(p.offset + p.length);
        more |= sk.Ensure(p.offset + p.length + kChunk);
      }
    }
    if (!more) break;
  }
  if (!sk.ok()) return PartitionReadError::kRead;
  MarkPartitionProblems(size, out);
  return PartitionReadError::kOk;
}

bool SplitPartitionSuffix(const std::string& name, std::string* disk, int* number) {
  std::size_t at = 0;
  int n = 0;
  struct stat st {};
  if (!ParsePartitionSuffix(name, &at, &n) || ::stat(name.c_str(), &st) == 0) return false;
  const std::string base = name.substr(0, at);
  if (::stat(base.c_str(), &st) != 0) return false;
  *disk = base;
  *number = n;
  return true;
}

bool PartitionByNumber(const std::string& disk_path, int number, VolumeSource* out, int* error) {
  // The table is remembered per file (name, size, inode, change time).
  struct stat st {};
  if (::stat(disk_path.c_str(), &st) != 0) {
    if (error) *error = errno;
    return false;
  }
  FileStamp stamp;
  stamp.path = disk_path;
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.changed = st.st_ctim.tv_sec;
  stamp.changed_ns = st.st_ctim.tv_nsec;
  return PartitionFromTable(disk_path, &stamp, number, out, error);
}

}  // namespace fernquill
