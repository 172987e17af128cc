// MBR and GPT, read from the bytes. Layouts:
//   MBR sector (512 bytes, also every EBR): 4 entries of 16 bytes at 0x1BE, 55 AA at 0x1FE.
//     entry: +0 boot flag (0 or 0x80), +4 type, +8 first sector (u32), +12 sector count (u32).
//     Logical sectors are the disk's (512 or 4096); an EBR's entries count from the EBR (data
//     entry) or from the start of the outermost extended partition (link entry).
//   GPT header at LBA 1 (backup at the last LBA): "EFI PART", +12 header size, +16 header CRC32
//     (taken with the field zeroed), +24 own LBA, +40 first and +48 last usable LBA, +72 LBA of
//     the entry array, +80 entry count, +84 entry size (128), +88 entry array CRC32.
//   GPT entry: +0 type GUID, +16 partition GUID, +32 first LBA, +40 last LBA (inclusive),
//     +48 attributes, +56 name (36 UTF-16LE units).
// Where a rule below looks arbitrary (which boot sectors are not tables, how logical
// partitions are numbered, entries that are skipped but still take a number), it is there
// because the Linux build's reading through libblkid does the same.
#include "volume/partition_reader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "util/byte_reader.h"

namespace fernquill {
namespace {

constexpr std::size_t kMbrEntries = 0x1BE;
constexpr std::uint8_t kTypeProtective = 0xEE;
// Tables that link into themselves stop after this many EBRs without a new partition.
constexpr int kMaxEmptyEbrs = 100;
constexpr std::size_t kGptHeaderMin = 92;
constexpr std::size_t kGptEntrySize = 128;
constexpr std::size_t kChunk = std::size_t{1} << 20;

using Sector = std::array<std::byte, 512>;
// A whole sector, its size fixed by the type: the readers below that take one read their
// fields at fixed offsets inside it with the unchecked loaders.
using SectorSpan = std::span<const std::byte, 512>;

std::uint8_t U8(ByteSpan s, std::size_t off) { return std::to_integer<std::uint8_t>(s[off]); }

bool HasBootSignature(SectorSpan s) { return U8(s, 510) == 0x55 && U8(s, 511) == 0xAA; }

bool IsExtendedType(std::uint8_t t) { return t == 0x05 || t == 0x0F || t == 0x85; }

bool PowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Reads the disk inside its size only: a read that would reach past the end is "outside",
// which the table rules treat as a missing structure, not as an error.
class Disk {
 public:
  enum class Got { kOk, kOutside, kError };
  explicit Disk(Volume& vol) : vol_(vol), size_(vol.Size()) {}
  std::uint64_t size() const { return size_; }
  Got Read(std::uint64_t offset, std::span<std::byte> buf) {
    if (offset > size_ || buf.size() > size_ - offset) return Got::kOutside;
    const ReadOutcome r = ReadFully(vol_, offset, buf);
    if (!r.ok) return Got::kError;
    return r.got == buf.size() ? Got::kOk : Got::kOutside;
  }

 private:
  Volume& vol_;
  std::uint64_t size_;
};

struct MbrEntry {
  std::uint8_t boot = 0;
  std::uint8_t type = 0;
  std::uint64_t start = 0;  // logical sectors as stored
  std::uint64_t count = 0;
};

MbrEntry EntryOf(SectorSpan sector, int i) {
  // i < 4 at every call: the entry lies inside the sector's table at 446.
  const std::size_t at = kMbrEntries + static_cast<std::size_t>(i) * 16;
  return {U8(sector, at), U8(sector, at + 4), LoadU32(sector, at + 8), LoadU32(sector, at + 12)};
}

// A FAT boot sector, as opposed to an MBR that happens to end in 55 AA: the BPB's counts are
// those of a FAT volume and its cluster count fits the FAT type its fields imply.
bool LooksLikeFatBootSector(SectorSpan s) {
  // Boot sectors that carry none of the FAT type strings are checked more strictly: the
  // pseudo-boot-sectors some tools put in front of JFS and HPFS are not FAT.
  const bool named = std::memcmp(s.data() + 0x52, "MSWIN", 5) == 0 || std::memcmp(s.data() + 0x52, "FAT32   ", 8) == 0 ||
                     std::memcmp(s.data() + 0x36, "MSDOS", 5) == 0 || std::memcmp(s.data() + 0x36, "FAT16   ", 8) == 0 ||
                     std::memcmp(s.data() + 0x36, "FAT12   ", 8) == 0 || std::memcmp(s.data() + 0x36, "FAT     ", 8) == 0;
  if (!named && (std::memcmp(s.data() + 0x36, "JFS     ", 8) == 0 || std::memcmp(s.data() + 0x36, "HPFS    ", 8) == 0))
    return false;
  const std::uint8_t cluster = U8(s, 13);
  const std::uint16_t reserved = LoadU16(s, 14);
  const std::uint8_t fats = U8(s, 16);
  const std::uint8_t media = U8(s, 21);
  const std::uint16_t sector = LoadU16(s, 11);
  if (fats == 0 || reserved == 0 || !(media >= 0xF8 || media == 0xF0) || !PowerOfTwo(cluster)) return false;
  if (!PowerOfTwo(sector) || sector < 512 || sector > 4096) return false;
  std::uint32_t sectors = LoadU16(s, 19);
  if (sectors == 0) sectors = LoadU32(s, 32);
  const std::uint16_t fat16_length = LoadU16(s, 22);
  const std::uint32_t fat32_length = LoadU32(s, 36);
  const std::uint32_t fat_length = fat16_length != 0 ? fat16_length : fat32_length;
  // 32-bit arithmetic throughout, wrapping as the BPB's own fields would.
  const std::uint32_t fat_sectors = fat_length * fats;
  const std::uint32_t dir_sectors = static_cast<std::uint32_t>((LoadU16(s, 17) * 32u + (sector - 1u)) / sector);
  const std::uint32_t clusters = (sectors - (reserved + fat_sectors + dir_sectors)) / cluster;
  std::uint32_t max;
  if (fat16_length == 0 && fat32_length != 0) max = 0x0FFFFFF6;
  else max = clusters > 0xFF4 ? 0xFFF4 : 0xFF4;
  return clusters <= max;
}

// An NTFS boot sector: a sane BPB whose MFT begins with FILE records (its own and $Volume's).
// nullopt on an I/O error.
std::optional<bool> LooksLikeNtfsBootSector(Disk& disk, SectorSpan s) {
  if (std::memcmp(s.data() + 3, "NTFS    ", 8) != 0) return false;
  const std::uint16_t sector = LoadU16(s, 11);
  if (sector < 256 || sector > 4096) return false;
  const std::uint8_t raw_spc = U8(s, 13);
  std::uint64_t spc;
  if (PowerOfTwo(raw_spc)) spc = raw_spc;
  else if (raw_spc >= 240 && raw_spc <= 249) spc = std::uint64_t{1} << (256 - raw_spc);
  else return false;
  if (std::uint64_t{sector} * raw_spc > 2 * 1024 * 1024) return false;
  if (LoadU16(s, 14) != 0 || LoadU16(s, 17) != 0 || LoadU16(s, 19) != 0 || LoadU16(s, 22) != 0 ||
      LoadU32(s, 32) != 0 || U8(s, 16) != 0)
    return false;
  const auto per_record = static_cast<std::int8_t>(U8(s, 64));
  const std::uint8_t raw_per_record = U8(s, 64);
  if (raw_per_record < 0xE1 || raw_per_record > 0xF7) {
    if (per_record <= 0 || per_record > 64 || !PowerOfTwo(static_cast<std::uint64_t>(per_record))) return false;
  }
  const std::uint64_t record = per_record > 0 ? static_cast<std::uint64_t>(per_record) * spc * sector
                                              : std::uint64_t{1} << (-per_record);
  const std::uint64_t clusters = LoadU64(s, 40) / spc;
  const std::uint64_t mft = LoadU64(s, 48);
  if (mft > clusters || LoadU64(s, 56) > clusters) return false;
  std::uint64_t at = mft * sector * spc;
  for (int i = 0; i < 2; ++i, at += 3 * record) {
    // The whole record has to lie on the disk; only its signature is looked at.
    if (at > disk.size() || record > disk.size() - at) return false;
    std::array<std::byte, 4> magic {};
    switch (disk.Read(at, magic)) {
      case Disk::Got::kOk: break;
      case Disk::Got::kOutside: return false;
      case Disk::Got::kError: return std::nullopt;
    }
    if (std::memcmp(magic.data(), "FILE", 4) != 0) return false;
  }
  return true;
}

class Numbering {
 public:
  int Take() { return next_++; }
  void Skip() { ++next_; }
  void Set(int n) { next_ = n; }

 private:
  int next_ = 1;
};

void AddDos(PartitionTable* t, Numbering* no, std::uint64_t start512, std::uint64_t count512, std::uint8_t type) {
  Partition p;
  p.number = no->Take();
  p.offset = start512 * 512;
  p.length = count512 * 512;
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", type);
  p.type = hex;
  p.container = IsExtendedType(type);
  t->parts.push_back(std::move(p));
}

// The EBR chain of the extended partition at [ex_start, ex_start + ex_count) (512-byte units).
// Each EBR holds one data partition (usually its first entry) and a link to the next EBR. Data
// partitions lie inside the extended partition; links lead forward and stay inside it, so the
// chain cannot loop. A broken or unreadable EBR ends the chain; the partitions found so far
// stand.
void ReadLogical(Disk& disk, std::uint64_t ssf, std::uint64_t ex_start, std::uint64_t ex_count, PartitionTable* t,
                 Numbering* no) {
  if (ex_start == 0) return;
  const std::uint64_t ex_end = ex_start + ex_count;
  std::uint64_t cur = ex_start;
  std::uint64_t cur_count = ex_count;
  int empty = 0;
  for (;;) {
    if (++empty > kMaxEmptyEbrs) return;
    Sector ebr {};
    if (disk.Read(cur * 512, ebr) != Disk::Got::kOk || !HasBootSignature(ebr)) return;
    for (int i = 0; i < 4; ++i) {
      const MbrEntry e = EntryOf(ebr, i);
      const std::uint64_t start = e.start * ssf;
      const std::uint64_t count = e.count * ssf;
      const std::uint64_t abs = cur + start;
      if (count == 0 || IsExtendedType(e.type)) continue;
      if (abs < ex_start || abs + count > ex_end) continue;
      // The third and fourth entries are taken only when they lie inside their EBR's space.
      if (i >= 2 && start + count > cur_count) continue;
      // An EBR that points back at a partition already listed adds nothing.
      const bool known = std::any_of(t->parts.begin(), t->parts.end(),
                                     [&](const Partition& p) { return p.offset == abs * 512; });
      if (known) continue;
      AddDos(t, no, abs, count, e.type);
      empty = 0;
    }
    // The first extended entry that points anywhere links to the next EBR, counted from the
    // outermost extended partition's start.
    int link = -1;
    for (int i = 0; i < 4 && link < 0; ++i) {
      const MbrEntry e = EntryOf(ebr, i);
      if (e.count != 0 && e.start != 0 && IsExtendedType(e.type)) link = i;
    }
    if (link < 0) return;
    const MbrEntry next = EntryOf(ebr, link);
    const std::uint64_t at = ex_start + next.start * ssf;
    const std::uint64_t count = next.count * ssf;
    if (at + count > ex_end || at <= cur) return;
    cur = at;
    cur_count = count;
  }
}

enum class Outcome { kNone, kFound, kError };

Outcome ReadMbr(Disk& disk, std::uint32_t sector_size, PartitionTable* out) {
  // The MBR's signature is looked for within the disk's first KiB.
  if (disk.size() < 1024) return Outcome::kNone;
  Sector mbr {};
  switch (disk.Read(0, mbr)) {
    case Disk::Got::kOk: break;
    case Disk::Got::kOutside: return Outcome::kNone;
    case Disk::Got::kError: return Outcome::kError;
  }
  if (!HasBootSignature(mbr)) return Outcome::kNone;
  // AIX physical volumes carry their own table.
  static constexpr unsigned char kAix[] = {0xC9, 0xC2, 0xD4, 0xC1};
  if (std::memcmp(mbr.data(), kAix, sizeof kAix) == 0) return Outcome::kNone;
  for (int i = 0; i < 4; ++i) {
    const MbrEntry e = EntryOf(mbr, i);
    if (e.boot != 0 && e.boot != 0x80) return Outcome::kNone;
  }
  for (int i = 0; i < 4; ++i)
    if (EntryOf(mbr, i).type == kTypeProtective) return Outcome::kNone;  // a GPT disk's
  // A volume without a table: its boot sector ends in 55 AA too.
  if (LooksLikeFatBootSector(mbr)) return Outcome::kNone;
  const auto ntfs = LooksLikeNtfsBootSector(disk, mbr);
  if (!ntfs) return Outcome::kError;
  if (*ntfs) return Outcome::kNone;

  const std::uint64_t ssf = sector_size / 512;
  out->scheme = "dos";
  Numbering no;
  for (int i = 0; i < 4; ++i) {
    const MbrEntry e = EntryOf(mbr, i);
    if (e.count == 0) {
      no.Skip();  // an empty slot keeps its number
      continue;
    }
    AddDos(out, &no, e.start * ssf, e.count * ssf, e.type);
  }
  // Logical partitions are numbered from 5, whatever the primary slots hold.
  no.Set(5);
  for (int i = 0; i < 4; ++i) {
    const MbrEntry e = EntryOf(mbr, i);
    if (e.count != 0 && IsExtendedType(e.type)) ReadLogical(disk, ssf, e.start * ssf, e.count * ssf, out, &no);
  }
  return Outcome::kFound;
}

bool ProtectiveMbr(SectorSpan mbr) {
  if (!HasBootSignature(mbr)) return false;
  for (int i = 0; i < 4; ++i)
    if (EntryOf(mbr, i).type == kTypeProtective) return true;
  return false;
}

std::string GuidText(std::span<const std::byte, 16> g) {
  char s[37];
  std::snprintf(s, sizeof s, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", LoadU32(g, 0), LoadU16(g, 4),
                LoadU16(g, 6), U8(g, 8), U8(g, 9), U8(g, 10), U8(g, 11), U8(g, 12), U8(g, 13), U8(g, 14),
                U8(g, 15));
  return s;
}

void PutUtf8(std::uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The entry's name up to its first NUL, surrogate pairs joined (a lone surrogate is written as
// it stands), trailing white space dropped.
std::string GptName(ByteSpan name) {
  std::string out;
  // Both words read lie inside the name: the loop's and the pair's tests say so.
  for (std::size_t i = 0; i + 2 <= name.size(); i += 2) {
    std::uint32_t c = LoadU16(name, i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 4 <= name.size()) {
      const std::uint32_t low = LoadU16(name, i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c == 0) break;
    PutUtf8(c, &out);
  }
  while (!out.empty() && std::strchr(" \t\n\v\f\r", out.back()) != nullptr && out.back() != '\0') out.pop_back();
  return out;
}

struct GptHeader {
  std::uint64_t first_usable = 0;
  std::uint64_t last_usable = 0;
  std::uint64_t entries_lba = 0;
  std::uint32_t entries = 0;
  std::uint32_t entries_crc = 0;
};

// Calls fn(chunk) over [offset, offset + length) of the disk, 1 MiB at a time.
template <typename Fn>
Disk::Got ReadChunks(Disk& disk, std::uint64_t offset, std::uint64_t length, Fn fn) {
  if (offset > disk.size() || length > disk.size() - offset) return Disk::Got::kOutside;
  std::vector<std::byte> buf(static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk)));
  for (std::uint64_t done = 0; done < length;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, kChunk));
    const Disk::Got got = disk.Read(offset + done, std::span(buf).first(n));
    if (got != Disk::Got::kOk) return got;
    fn(ByteSpan(buf).first(n));
    done += n;
  }
  return Disk::Got::kOk;
}

// The header at `lba` when it and its entry array are whole and consistent. nullopt inside
// *error on an I/O error.
std::optional<GptHeader> ReadGptHeader(Disk& disk, std::uint32_t ss, std::uint64_t lba, std::uint64_t last_lba,
                                       bool* error) {
  std::vector<std::byte> sector(ss);
  if (lba > UINT64_MAX / ss) return std::nullopt;
  switch (disk.Read(lba * ss, sector)) {
    case Disk::Got::kOk: break;
    case Disk::Got::kOutside: return std::nullopt;
    case Disk::Got::kError: *error = true; return std::nullopt;
  }
  const ByteSpan h(sector);
  // A sector is at least 512 bytes, so the header's 92 bytes of fields lie inside it.
  if (h.size() < kGptHeaderMin || std::memcmp(h.data(), "EFI PART", 8) != 0) return std::nullopt;
  const std::uint32_t size = LoadU32(h, 12);
  if (size > ss || size < kGptHeaderMin) return std::nullopt;
  std::vector<std::byte> zeroed(h.begin(), h.begin() + size);
  std::fill_n(zeroed.begin() + 16, 4, std::byte{0});
  if (Crc32(0, zeroed.data(), zeroed.size()) != LoadU32(h, 16)) return std::nullopt;
  if (LoadU64(h, 24) != lba) return std::nullopt;
  GptHeader g;
  g.first_usable = LoadU64(h, 40);
  g.last_usable = LoadU64(h, 48);
  if (g.last_usable < g.first_usable || g.first_usable > last_lba || g.last_usable > last_lba) return std::nullopt;
  // The header itself lies outside the space partitions may use.
  if (g.first_usable < lba && lba < g.last_usable) return std::nullopt;
  g.entries_lba = LoadU64(h, 72);
  g.entries = LoadU32(h, 80);
  const std::uint32_t entry_size = LoadU32(h, 84);
  const std::uint64_t bytes = std::uint64_t{g.entries} * entry_size;
  if (bytes == 0 || bytes >= UINT32_MAX || entry_size != kGptEntrySize) return std::nullopt;
  g.entries_crc = LoadU32(h, 88);
  if (g.entries_lba > UINT64_MAX / ss) return std::nullopt;
  std::uint32_t crc = 0;
  switch (ReadChunks(disk, g.entries_lba * ss, bytes, [&](ByteSpan c) { crc = Crc32(crc, c.data(), c.size()); })) {
    case Disk::Got::kOk: break;
    case Disk::Got::kOutside: return std::nullopt;
    case Disk::Got::kError: *error = true; return std::nullopt;
  }
  if (crc != g.entries_crc) return std::nullopt;
  return g;
}

Outcome ReadGpt(Disk& disk, std::uint32_t ss, PartitionTable* out) {
  if (disk.size() < ss) return Outcome::kNone;
  const std::uint64_t last_lba = disk.size() / ss - 1;
  Sector mbr {};
  switch (disk.Read(0, mbr)) {
    case Disk::Got::kOk: break;
    case Disk::Got::kOutside: return Outcome::kNone;
    case Disk::Got::kError: return Outcome::kError;
  }
  if (!ProtectiveMbr(mbr)) return Outcome::kNone;
  bool error = false;
  auto header = ReadGptHeader(disk, ss, 1, last_lba, &error);
  if (!header && !error) header = ReadGptHeader(disk, ss, last_lba, last_lba, &error);
  if (error) return Outcome::kError;
  if (!header) return Outcome::kNone;

  const std::uint64_t ssf = ss / 512;
  out->scheme = "gpt";
  Numbering no;
  // Every entry handed in is a whole 128 bytes (the loop below cuts them): the fixed offsets
  // read from it lie inside it.
  auto entry = [&](std::span<const std::byte, kGptEntrySize> e) {
    const auto type = e.first<16>();
    if (std::all_of(type.begin(), type.end(), [](std::byte b) { return b == std::byte{0}; })) {
      no.Skip();  // an unused entry keeps its number
      return;
    }
    const std::uint64_t first = LoadU64(e, 32);
    const std::uint64_t last = LoadU64(e, 40);
    const std::uint64_t count = last - first + 1;  // wraps when last < first: then it lies outside
    if (first < header->first_usable || first + count - 1 > header->last_usable) {
      no.Skip();
      return;
    }
    const int number = no.Take();
    const std::uint64_t start512 = first * ssf;
    const std::uint64_t count512 = count * ssf;
    // Offsets that do not fit a signed 64-bit count of 512-byte units are dropped.
    if (static_cast<std::int64_t>(start512) < 0 || static_cast<std::int64_t>(count512) < 0) return;
    Partition p;
    p.number = number;
    p.offset = start512 * 512;
    p.length = count512 * 512;
    p.type = GuidText(type);
    p.name = GptName(e.subspan(56, 72));
    out->parts.push_back(std::move(p));
  };
  const std::uint64_t bytes = std::uint64_t{header->entries} * kGptEntrySize;
  std::uint32_t crc = 0;
  const Disk::Got got = ReadChunks(disk, header->entries_lba * ss, bytes, [&](ByteSpan c) {
    crc = Crc32(crc, c.data(), c.size());
    for (std::size_t at = 0; at + kGptEntrySize <= c.size(); at += kGptEntrySize) entry(c.subspan(at).first<kGptEntrySize>());
  });
  // The array was read and checked a moment ago; a disk that changed since is not believed.
  if (got == Disk::Got::kError) return *out = {}, Outcome::kError;
  if (got != Disk::Got::kOk || crc != header->entries_crc) return *out = {}, Outcome::kNone;
  return Outcome::kFound;
}

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const std::byte* data, std::size_t n) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t {};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ std::to_integer<std::uint32_t>(data[i])) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool ReadTableWithSectorSize(Volume& vol, std::uint32_t sector_size, PartitionTable* out) {
  *out = {};
  if (sector_size < 512 || sector_size % 512 != 0) return false;
  Disk disk(vol);
  if (disk.size() == 0) return true;
  // An MBR that is a GPT disk's protective one gives way to the GPT.
  switch (ReadMbr(disk, sector_size, out)) {
    case Outcome::kFound: return true;
    case Outcome::kError: return *out = {}, false;
    case Outcome::kNone: break;
  }
  *out = {};
  switch (ReadGpt(disk, sector_size, out)) {
    case Outcome::kFound: return true;
    case Outcome::kError: return *out = {}, false;
    case Outcome::kNone: break;
  }
  *out = {};
  return true;
}

bool ReadTableOfUnknownSectors(Volume& vol, PartitionTable* out) {
  if (!ReadTableWithSectorSize(vol, 512, out)) return false;
  const std::uint64_t size = vol.Size();
  const int found = BootSectorsFound(vol, size, *out);
  int usable = 0;
  for (const auto& p : out->parts) usable += p.container ? 0 : 1;
  if (!out->scheme.empty() && found == usable) return true;
  PartitionTable wide;
  if (!ReadTableWithSectorSize(vol, 4096, &wide) || wide.scheme.empty()) return true;
  if (out->scheme.empty() || BootSectorsFound(vol, size, wide) > found) *out = std::move(wide);
  return true;
}

PartitionReadError ReadTableOfDisk(Volume& vol, PartitionTable* out) {
  *out = {};
  if (StartsWithExfatBootSector(vol)) return PartitionReadError::kOk;
  if (!ReadTableOfUnknownSectors(vol, out)) return PartitionReadError::kRead;
  MarkPartitionProblems(vol.Size(), out);
  return PartitionReadError::kOk;
}

bool StartsWithExfatBootSector(Volume& vol) {
  // An exFAT boot sector ends in 55 AA like an MBR; it is a volume.
  Sector first {};
  static constexpr char kExfatName[] = "EXFAT   ";
  return ReadFully(vol, 0, first).got == first.size() && std::memcmp(first.data() + 3, kExfatName, 8) == 0;
}

int BootSectorsFound(Volume& vol, std::uint64_t disk_size, const PartitionTable& t) {
  int found = 0;
  for (const auto& p : t.parts) {
    if (p.container || p.offset >= disk_size || disk_size - p.offset < 512) continue;
    Sector sector {};
    const ReadOutcome r = ReadFully(vol, p.offset, sector);
    if (r.ok && r.got == sector.size() && HasBootSignature(sector)) ++found;
  }
  return found;
}

void MarkPartitionProblems(std::uint64_t disk_size, PartitionTable* t) {
  auto& ps = t->parts;
  for (auto& p : ps)
    if (disk_size != 0 && (p.offset >= disk_size || p.length > disk_size - p.offset)) p.problem = PartitionProblem::kOutside;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    for (std::size_t j = i + 1; j < ps.size(); ++j) {
      Partition& a = ps[i];
      Partition& b = ps[j];
      if (a.length == 0 || b.length == 0) continue;
      // An extended partition holds its logical ones (numbered 5 on), and only those.
      if ((a.container && b.number > 4) || (b.container && a.number > 4)) continue;
      const bool apart = a.offset >= b.offset + b.length || b.offset >= a.offset + a.length;
      if (apart) continue;
      if (a.problem == PartitionProblem::kNone) a.problem = PartitionProblem::kOverlap;
      if (b.problem == PartitionProblem::kNone) b.problem = PartitionProblem::kOverlap;
    }
  }
}

}  // namespace fernquill
