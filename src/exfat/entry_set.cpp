#include "exfat/entry_set.h"

#include <algorithm>

#include "util/text.h"

namespace fernquill {
namespace {

constexpr std::uint8_t kInUse = 0x80;
constexpr std::uint8_t kFile = 0x05;     // without the in-use bit
constexpr std::uint8_t kStream = 0x40;
constexpr std::uint8_t kName = 0x41;
constexpr std::uint8_t kSecondary = 0x40;  // type category bit: a secondary entry
constexpr std::size_t kNameUnits = 15;

// Decodes the set whose file entry is at entry index i; false when it is not one. A live file's
// set is only checked for its shape, not decoded, unless live_files (*item is then left alone,
// *decoded false).
bool DecodeSet(ByteSpan dir, std::size_t i, ExfatItem* item, std::size_t* entries, bool live_files = true,
               bool* decoded = nullptr) {
  const std::size_t count = dir.size() / kExfatEntryBytes;
  ByteReader r(dir);
  const std::size_t at = i * kExfatEntryBytes;
  const std::uint8_t type = *r.u8at(at);
  if ((type & 0x7F) != kFile) return false;
  const bool live = (type & kInUse) != 0;
  const std::uint8_t secondaries = *r.u8at(at + 1);
  if (secondaries < 2 || secondaries > count - i - 1) return false;
  const std::size_t n = std::size_t{secondaries} + 1;
  ByteSpan set = *r.sub(at, n * kExfatEntryBytes);
  ByteReader s(set);
  // Every secondary entry carries the primary's in-use state.
  for (std::size_t k = 1; k < n; ++k) {
    const std::uint8_t t = *s.u8at(k * kExfatEntryBytes);
    if ((t & kSecondary) == 0 || ((t & kInUse) != 0) != live) return false;
  }
  if ((*s.u8at(32) & 0x7F) != kStream) return false;
  const std::uint8_t name_len = *s.u8at(32 + 3);
  const std::size_t name_entries = (name_len + kNameUnits - 1) / kNameUnits;
  if (name_len == 0 || name_entries > n - 2) return false;
  for (std::size_t k = 0; k < name_entries; ++k)
    if ((*s.u8at((2 + k) * kExfatEntryBytes) & 0x7F) != kName) return false;

  if (live && !live_files && (*s.u16at(4) & 0x10) == 0) {
    // Passed over whole without its checksum: every entry after its first is a secondary entry
    // in use, which begins no set, so stepping over it one entry at a time (as a set that
    // fails its checksum is) finds nothing else either.
    if (decoded != nullptr) *decoded = false;
    *entries = n;
    return true;
  }
  const bool sum_ok = ExfatSetChecksum(set, true) == *s.u16at(2);
  if (live && !sum_ok) return false;
  if (decoded != nullptr) *decoded = true;

  ExfatItem it;
  it.deleted = !live;
  it.checksumOk = sum_ok;
  it.attributes = *s.u16at(4);
  it.directory = (it.attributes & 0x10) != 0;
  it.created = *s.u32at(8);
  it.modified = *s.u32at(12);
  it.accessed = *s.u32at(16);
  it.created10ms = *s.u8at(20);
  it.modified10ms = *s.u8at(21);
  it.createdUtc = *s.u8at(22);
  it.modifiedUtc = *s.u8at(23);
  it.accessedUtc = *s.u8at(24);
  const std::uint8_t flags = *s.u8at(32 + 1);
  it.allocationPossible = (flags & 1) != 0;
  it.noFatChain = (flags & 2) != 0;
  it.validLength = *s.u64at(32 + 8);
  it.firstCluster = *s.u32at(32 + 20);
  it.dataLength = *s.u64at(32 + 24);
  if (!sum_ok && it.validLength > it.dataLength) return false;
  if (it.validLength > it.dataLength) it.validLength = it.dataLength;
  // The name: name_len units from the name entries, 15 to an entry.
  std::size_t left = name_len;
  for (std::size_t k = 0; k < name_entries; ++k) {
    const std::size_t units = std::min(left, kNameUnits);
    ByteSpan part = *s.sub((2 + k) * kExfatEntryBytes + 2, units * 2);
    if (!sum_ok) {
      for (std::size_t u = 0; u < units; ++u)
        if (LoadU16(part, u * 2) == 0) return false;
    }
    AppendUtf16LeAsUtf8(part, it.name);
    left -= units;
  }
  it.position = static_cast<std::uint32_t>(i);
  *item = std::move(it);
  *entries = n;
  return true;
}

}  // namespace

std::uint16_t ExfatSetChecksum(ByteSpan set, bool in_use) {
  // A rotate right by one and an add, byte after byte: a chain no faster than its steps, so
  // the loop is kept to them.
  const auto* p = reinterpret_cast<const unsigned char*>(set.data());
  const std::size_t n = set.size();
  std::uint16_t sum = 0;
  auto add = [&sum](unsigned b) {
    sum = static_cast<std::uint16_t>(static_cast<std::uint16_t>((sum >> 1) | (sum << 15)) + b);
  };
  for (std::size_t e = 0; e < n; e += kExfatEntryBytes) {
    const std::size_t end = std::min(n, e + kExfatEntryBytes);
    add(in_use ? (p[e] | kInUse) : p[e]);
    std::size_t i = e + 1;
    if (e == 0) {
      // Bytes 2 and 3 of the first entry hold the checksum itself.
      if (i < end) add(p[i]);
      i = 4;
    }
    for (; i < end; ++i) add(p[i]);
  }
  return sum;
}

std::size_t DecodeExfatEntrySets(ByteSpan dir, bool with_deleted, std::vector<ExfatItem>* out,
                                 ExfatRootRecords* root, bool live_files) {
  const std::size_t count = dir.size() / kExfatEntryBytes;
  ByteReader r(dir);
  std::size_t i = 0;
  while (i < count) {
    const std::size_t at = i * kExfatEntryBytes;
    const std::uint8_t type = *r.u8at(at);
    if (type == 0) return i;
    if (root != nullptr && (type == 0x81 || type == 0x82)) {
      const std::uint32_t first = *r.u32at(at + 0x14);
      const std::uint64_t len = *r.u64at(at + 0x18);
      const bool second = (*r.u8at(at + 1) & 1) != 0;
      if (type == 0x81 && !second && !root->bitmap) {
        root->bitmap = true;
        root->bitmapCluster = first;
        root->bitmapBytes = len;
      } else if (type == 0x81 && second && !root->bitmap2) {
        root->bitmap2 = true;
        root->bitmap2Cluster = first;
        root->bitmap2Bytes = len;
      } else if (type == 0x82 && !root->upcase) {
        root->upcase = true;
        root->upcaseCluster = first;
        root->upcaseBytes = len;
        root->upcaseChecksum = *r.u32at(at + 4);
      }
    }
    ExfatItem item;
    std::size_t used = 0;
    bool decoded = true;
    if ((type & 0x7F) == kFile && DecodeSet(dir, i, &item, &used, live_files, &decoded)) {
      if (decoded && (with_deleted || !item.deleted)) out->push_back(std::move(item));
      i += used;
      continue;
    }
    ++i;
  }
  return i;
}

bool LooksLikeDirectoryCluster(ByteSpan cluster) {
  ByteReader r(cluster);
  const std::size_t count = cluster.size() / kExfatEntryBytes;
  bool ended = false;  // past the end mark every entry is unused
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t type = *r.u8at(i * kExfatEntryBytes);
    if (type == 0) {
      // A short file's data (a byte or two, then zeros) must not pass for the last cluster
      // of a directory: a set's tail of one entry is passed over instead.
      if (i < 2) return false;
      ended = true;
      continue;
    }
    if (ended) return false;
    const std::uint8_t t = type & 0x7F;
    const std::uint8_t second = *r.u8at(i * kExfatEntryBytes + 1);
    if (t == kFile && (second < 2 || second > 18)) return false;
    if (t == kName && second != 0) return false;  // its flags field is zero
    if (t != kFile && t != kStream && t != kName) return false;
  }
  return count > 0;
}

bool ExfatSetStartsAt(ByteSpan dir, std::size_t off) {
  if (off % kExfatEntryBytes != 0 || off >= dir.size()) return false;
  ExfatItem item;
  std::size_t used = 0;
  return DecodeSet(dir, off / kExfatEntryBytes, &item, &used);
}

}  // namespace fernquill
