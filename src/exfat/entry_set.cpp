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
  if (i >= count) return false;
  ByteReader r(dir);
  const std::size_t at = i * kExfatEntryBytes;
  const auto type = r.u8at(at);
  const auto secondaries = r.u8at(at + 1);
  if (!type || !secondaries || (*type & 0x7F) != kFile) return false;
  const bool live = (*type & kInUse) != 0;
  if (*secondaries < 2 || *secondaries > count - i - 1) return false;
  const std::size_t n = std::size_t{*secondaries} + 1;
  const auto whole = r.sub(at, n * kExfatEntryBytes);
  if (!whole) return false;
  // The set holds n >= 3 whole entries (checked just above): every entry's type byte, and the
  // file and stream entries' fields (the first 64 bytes), lie inside it.
  const ByteSpan set = *whole;
  // Every secondary entry carries the primary's in-use state.
  for (std::size_t k = 1; k < n; ++k) {
    const std::uint8_t t = LoadU8(set, k * kExfatEntryBytes);
    if ((t & kSecondary) == 0 || ((t & kInUse) != 0) != live) return false;
  }
  if ((LoadU8(set, 32) & 0x7F) != kStream) return false;
  const std::uint8_t name_len = LoadU8(set, 32 + 3);
  const std::size_t name_entries = (name_len + kNameUnits - 1) / kNameUnits;
  if (name_len == 0 || name_entries > n - 2) return false;
  for (std::size_t k = 0; k < name_entries; ++k)
    if ((LoadU8(set, (2 + k) * kExfatEntryBytes) & 0x7F) != kName) return false;

  if (live && !live_files && (LoadU16(set, 4) & 0x10) == 0) {
    // Passed over whole without its checksum: every entry after its first is a secondary entry
    // in use, which begins no set, so stepping over it one entry at a time (as a set that
    // fails its checksum is) finds nothing else either.
    if (decoded != nullptr) *decoded = false;
    *entries = n;
    return true;
  }
  const bool sum_ok = ExfatSetChecksum(set, true) == LoadU16(set, 2);
  if (live && !sum_ok) return false;
  if (decoded != nullptr) *decoded = true;

  ExfatItem it;
  it.deleted = !live;
  it.checksumOk = sum_ok;
  it.attributes = LoadU16(set, 4);
  it.directory = (it.attributes & 0x10) != 0;
  it.created = LoadU32(set, 8);
  it.modified = LoadU32(set, 12);
  it.accessed = LoadU32(set, 16);
  it.created10ms = LoadU8(set, 20);
  it.modified10ms = LoadU8(set, 21);
  it.createdUtc = LoadU8(set, 22);
  it.modifiedUtc = LoadU8(set, 23);
  it.accessedUtc = LoadU8(set, 24);
  const std::uint8_t flags = LoadU8(set, 32 + 1);
  it.allocationPossible = (flags & 1) != 0;
  it.noFatChain = (flags & 2) != 0;
  it.validLength = LoadU64(set, 32 + 8);
  it.firstCluster = LoadU32(set, 32 + 20);
  it.dataLength = LoadU64(set, 32 + 24);
  if (!sum_ok && it.validLength > it.dataLength) return false;
  if (it.validLength > it.dataLength) it.validLength = it.dataLength;
  // The name: name_len units from the name entries, 15 to an entry.
  std::size_t left = name_len;
  for (std::size_t k = 0; k < name_entries; ++k) {
    const std::size_t units = std::min(left, kNameUnits);
    // Name entry 2 + k is one of the set's n entries (name_entries <= n - 2, checked above).
    ByteSpan part = set.subspan((2 + k) * kExfatEntryBytes + 2, units * 2);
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
                                 ExfatRootRecords* root, bool live_files, ExfatSetTally* tally) {
  const std::size_t count = dir.size() / kExfatEntryBytes;
  std::size_t i = 0;
  while (i < count) {
    const std::size_t at = i * kExfatEntryBytes;
    // i < count: the whole entry at `at` lies inside dir.
    const ByteSpan e = dir.subspan(at, kExfatEntryBytes);
    const std::uint8_t type = LoadU8(e, 0);
    if (type == 0) return i;
    if (root != nullptr && (type == 0x81 || type == 0x82)) {
      const std::uint32_t first = LoadU32(e, 0x14);
      const std::uint64_t len = LoadU64(e, 0x18);
      const bool second = (LoadU8(e, 1) & 1) != 0;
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
        root->upcaseChecksum = LoadU32(e, 4);
      }
    }
    ExfatItem item;
    std::size_t used = 0;
    bool decoded = true;
    if ((type & 0x7F) == kFile && DecodeSet(dir, i, &item, &used, live_files, &decoded)) {
      if (tally != nullptr && type == (kFile | kInUse)) {
        // A set passed over undecoded is checked here; a decoded one held its checksum.
        // DecodeSet took `used` whole entries from i: the set lies inside dir.
        const ByteSpan set = dir.subspan(at, used * kExfatEntryBytes);
        if (decoded || ExfatSetChecksum(set, true) == LoadU16(set, 2)) {
          ++tally->fine;
          if ((LoadU16(set, 4) & 0x10) == 0)
            tally->files.push_back({LoadU32(set, 32 + 20), (LoadU8(set, 32 + 1) & 2) != 0, LoadU64(set, 32 + 24)});
        } else {
          ++tally->corrupt;
        }
      }
      if (decoded && (with_deleted || !item.deleted)) out->push_back(std::move(item));
      i += used;
      continue;
    }
    if (tally != nullptr && type == (kFile | kInUse)) ++tally->corrupt;
    ++i;
  }
  return i;
}

bool LooksLikeDirectoryCluster(ByteSpan cluster) {
  const std::size_t count = cluster.size() / kExfatEntryBytes;
  bool ended = false;  // past the end mark every entry is unused
  // i < count: both bytes read of entry i lie inside the cluster.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t type = LoadU8(cluster, i * kExfatEntryBytes);
    if (type == 0) {
      // A short file's data (a byte or two, then zeros) must not pass for the last cluster
      // of a directory: a set's tail of one entry is passed over instead.
      if (i < 2) return false;
      ended = true;
      continue;
    }
    if (ended) return false;
    const std::uint8_t t = type & 0x7F;
    const std::uint8_t second = LoadU8(cluster, i * kExfatEntryBytes + 1);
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
