// Hand-made NTFS bytes for the cases the real tools cannot make: single FILE records with a
// chosen layout, and small in-memory volumes whose MFT is laid out as a test needs.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace fqtest {

using Bytes = std::vector<std::byte>;

inline void PutU16(Bytes& b, std::size_t off, std::uint16_t v) {
  b[off] = std::byte(v & 0xFF);
  b[off + 1] = std::byte(v >> 8);
}
inline void PutU32(Bytes& b, std::size_t off, std::uint32_t v) {
  PutU16(b, off, static_cast<std::uint16_t>(v));
  PutU16(b, off + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void PutU64(Bytes& b, std::size_t off, std::uint64_t v) {
  PutU32(b, off, static_cast<std::uint32_t>(v));
  PutU32(b, off + 4, static_cast<std::uint32_t>(v >> 32));
}
inline Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(std::byte(x));
  return out;
}

// A resident attribute holding value, with an attribute name when given (a named stream).
inline Bytes ResidentAttr(std::uint32_t type, const Bytes& value, const std::u16string& name = u"") {
  const std::size_t valueAt = (0x18 + 2 * name.size() + 7) & ~std::size_t{7};
  std::size_t len = (valueAt + value.size() + 7) & ~std::size_t{7};
  Bytes a(len);
  PutU32(a, 0, type);
  PutU32(a, 4, static_cast<std::uint32_t>(len));
  a[9] = std::byte(name.size());
  PutU16(a, 0x0A, 0x18);
  for (std::size_t i = 0; i < name.size(); ++i) PutU16(a, 0x18 + 2 * i, name[i]);
  PutU32(a, 0x10, static_cast<std::uint32_t>(value.size()));
  PutU16(a, 0x14, static_cast<std::uint16_t>(valueAt));
  std::copy(value.begin(), value.end(), a.begin() + static_cast<std::ptrdiff_t>(valueAt));
  return a;
}

// The clusters the mapping pairs count, added up from their length fields the way a writer
// fills in an attribute's last VCN; stops at a zero header or where a pair is cut off.
inline std::uint64_t PairsClusterCount(const Bytes& pairs) {
  std::uint64_t total = 0;
  for (std::size_t p = 0; p < pairs.size();) {
    const auto h = std::to_integer<unsigned>(pairs[p]);
    const unsigned L = h & 0x0F, O = h >> 4;
    if (h == 0 || p + 1 + L + O > pairs.size()) break;
    std::uint64_t count = 0;
    for (unsigned i = 0; i < L && i < 8; ++i) count |= std::uint64_t{std::to_integer<std::uint8_t>(pairs[p + 1 + i])} << (8 * i);
    total += count;
    p += 1 + L + O;
  }
  return total;
}

inline Bytes NonResidentData(const Bytes& pairs, std::uint64_t size, std::uint16_t flags = 0,
                             std::uint8_t unit = 0, std::uint64_t lowestVcn = 0) {
  std::size_t len = (0x40 + pairs.size() + 7) & ~std::size_t{7};
  Bytes a(len);
  PutU32(a, 0, 0x80);
  PutU32(a, 4, static_cast<std::uint32_t>(len));
  a[8] = std::byte{1};
  PutU16(a, 0x0C, flags);
  PutU16(a, 0x20, 0x40);
  a[0x22] = std::byte{unit};
  PutU64(a, 0x10, lowestVcn);
  PutU64(a, 0x18, lowestVcn + PairsClusterCount(pairs) - 1);
  PutU64(a, 0x28, (size + 4095) & ~std::uint64_t{4095});
  PutU64(a, 0x30, size);
  PutU64(a, 0x38, size);
  std::copy(pairs.begin(), pairs.end(), a.begin() + 0x40);
  return a;
}

inline Bytes StdInfoValue(std::uint64_t c, std::uint64_t m, std::uint64_t a) {
  Bytes v(0x30);
  PutU64(v, 0x00, c);
  PutU64(v, 0x08, m);
  PutU64(v, 0x10, m);
  PutU64(v, 0x18, a);
  return v;
}

inline Bytes FileNameValue(std::uint32_t parent, const std::u16string& name, int ns) {
  Bytes v(0x42 + 2 * name.size());
  PutU64(v, 0, parent | (std::uint64_t{1} << 48));
  v[0x40] = std::byte(name.size());
  v[0x41] = std::byte(ns);
  for (std::size_t i = 0; i < name.size(); ++i) PutU16(v, 0x42 + 2 * i, name[i]);
  return v;
}

// Offset of attribute i of a record made by RecordBuilder.
inline std::size_t LoadAttrOffset(const Bytes& rec, int i) {
  std::size_t p = std::to_integer<std::size_t>(rec[0x14]) | (std::to_integer<std::size_t>(rec[0x15]) << 8);
  for (; i > 0; --i) {
    std::size_t len = 0;
    for (int k = 3; k >= 0; --k) len = (len << 8) | std::to_integer<std::size_t>(rec[p + 4 + k]);
    p += len;
  }
  return p;
}

// One FILE record; attributes are appended in order, Finish() writes the end marker and puts
// the update sequence number at every 512-byte stride's end, as the disk holds it.
struct RecordBuilder {
  Bytes rec;
  std::size_t pos;
  std::size_t usa;
  explicit RecordBuilder(std::uint32_t recordNo, std::uint16_t flags = 1, std::size_t size = 1024,
                         bool oldLayout = false)
      : rec(size) {
    std::memcpy(rec.data(), oldLayout ? "FILE*" : "FILE0", 5);
    usa = oldLayout ? 0x2A : 0x30;
    rec[5] = std::byte{0};
    PutU16(rec, 0x06, static_cast<std::uint16_t>(size / 512 + 1));
    PutU16(rec, 0x10, 1);
    pos = (usa + 2 * (size / 512 + 1) + 7) & ~std::size_t{7};
    PutU16(rec, 0x14, static_cast<std::uint16_t>(pos));
    PutU16(rec, 0x16, flags);
    if (!oldLayout) PutU32(rec, 0x2C, recordNo);
  }
  // An extension record of base record baseNo (whose sequence number is baseSeq).
  RecordBuilder& Base(std::uint32_t baseNo, std::uint16_t baseSeq) {
    PutU64(rec, 0x20, baseNo | (std::uint64_t{baseSeq} << 48));
    return *this;
  }
  RecordBuilder& Seq(std::uint16_t seq) {
    PutU16(rec, 0x10, seq);
    return *this;
  }
  RecordBuilder& Add(const Bytes& attr) {
    std::copy(attr.begin(), attr.end(), rec.begin() + static_cast<std::ptrdiff_t>(pos));
    pos += attr.size();
    return *this;
  }
  Bytes Finish(std::uint16_t usn = 0x0102) {
    PutU32(rec, pos, 0xFFFFFFFFu);
    PutU32(rec, 0x18, static_cast<std::uint32_t>(pos + 8));
    PutU32(rec, 0x1C, static_cast<std::uint32_t>(rec.size()));
    PutU16(rec, usa, usn);
    for (std::size_t i = 1; i <= rec.size() / 512; ++i) {
      std::memcpy(rec.data() + usa + 2 * i, rec.data() + i * 512 - 2, 2);
      PutU16(rec, i * 512 - 2, usn);
    }
    return rec;
  }
};

// Mapping pairs for (start, count) runs; start < 0 makes a hole.
inline Bytes EncodeRuns(const std::vector<std::pair<std::int64_t, std::uint64_t>>& runs) {
  Bytes out;
  std::int64_t prev = 0;
  for (auto [start, count] : runs) {
    Bytes len, off;
    for (std::uint64_t c = count; c != 0 || len.empty(); c >>= 8) len.push_back(std::byte(c & 0xFF));
    if (start >= 0) {
      std::int64_t d = start - prev;
      prev = start;
      do {
        off.push_back(std::byte(static_cast<std::uint64_t>(d) & 0xFF));
        d >>= 8;  // arithmetic: keeps the sign
      } while (!((d == 0 && (std::to_integer<int>(off.back()) & 0x80) == 0) ||
                 (d == -1 && (std::to_integer<int>(off.back()) & 0x80) != 0)));
    }
    out.push_back(std::byte(len.size() | (off.size() << 4)));
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), off.begin(), off.end());
  }
  out.push_back(std::byte{0});
  return out;
}

// An NTFS boot sector with the given geometry.
inline Bytes BootSector(int bytesPerSector, int sectorsPerCluster, std::uint64_t totalSectors,
                        std::uint64_t mftLcn, int recordSizeByte = 0xF6) {
  Bytes b(512);
  std::memcpy(b.data() + 3, "NTFS    ", 8);
  PutU16(b, 0x0B, static_cast<std::uint16_t>(bytesPerSector));
  b[0x0D] = std::byte(sectorsPerCluster);
  PutU64(b, 0x28, totalSectors);
  PutU64(b, 0x30, mftLcn);
  PutU64(b, 0x38, 2);
  b[0x40] = std::byte(recordSizeByte);
  b[0x44] = std::byte{1};
  b[0x1FE] = std::byte{0x55};
  b[0x1FF] = std::byte{0xAA};
  return b;
}

inline constexpr std::uint64_t kSomeTime = 130000000000000000ull;  // 2012-12-14

// A whole volume in memory: root directory 5, and files "f<n>" (n >= 16) in the root, each with
// 8 bytes of resident data. The MFT lies in the given cluster runs, in stream order; a run
// starting at -1 is a hole.
inline Bytes CraftVolume(int clusterSize, int recordSize, std::uint64_t totalClusters,
                         const std::vector<std::pair<std::int64_t, std::uint64_t>>& mftRuns) {
  Bytes vol(totalClusters * clusterSize);
  int spc = clusterSize / 512;
  int recByte = recordSize == 1024 ? 0xF6 : 0xF4;
  Bytes boot = BootSector(512, spc, totalClusters * spc - 1, static_cast<std::uint64_t>(mftRuns[0].first), recByte);
  std::memcpy(vol.data(), boot.data(), 512);
  std::uint64_t mftBytes = 0;
  for (auto [s, c] : mftRuns) mftBytes += c * clusterSize;
  const std::uint64_t records = mftBytes / recordSize;
  auto place = [&](std::uint64_t streamOff, const Bytes& rec) {
    for (std::size_t i = 0; i < rec.size(); ++i) {
      std::uint64_t o = streamOff + i;
      for (auto [s, c] : mftRuns) {
        const std::uint64_t runBytes = c * clusterSize;
        if (o < runBytes) {
          if (s >= 0) vol[s * clusterSize + o] = rec[i];  // a hole (s < 0) keeps nothing
          break;
        }
        o -= runBytes;
      }
    }
  };
  for (std::uint64_t n = 0; n < records; ++n) {
    Bytes rec;
    if (n == 0) {
      rec = RecordBuilder(0, 1, recordSize)
                .Add(ResidentAttr(0x10, StdInfoValue(kSomeTime, kSomeTime, kSomeTime)))
                .Add(ResidentAttr(0x30, FileNameValue(5, u"$MFT", 3)))
                .Add(NonResidentData(EncodeRuns(mftRuns), mftBytes))
                .Finish();
    } else if (n == 5) {
      rec = RecordBuilder(5, 3, recordSize)
                .Add(ResidentAttr(0x10, StdInfoValue(kSomeTime, kSomeTime, kSomeTime)))
                .Add(ResidentAttr(0x30, FileNameValue(5, u".", 3)))
                .Finish();
    } else if (n >= 16) {
      std::string name = "f" + std::to_string(n);
      rec = RecordBuilder(static_cast<std::uint32_t>(n), 1, recordSize)
                .Add(ResidentAttr(0x10, StdInfoValue(kSomeTime, kSomeTime, kSomeTime)))
                .Add(ResidentAttr(0x30, FileNameValue(5, std::u16string(name.begin(), name.end()), 1)))
                .Add(ResidentAttr(0x80, B({'d', 'a', 't', 'a', 0, 1, 2, 3})))
                .Finish();
    } else {
      continue;
    }
    place(n * recordSize, rec);
  }
  return vol;
}

// A volume with 4 KiB clusters whose MFT (at cluster 4, 64 records) holds $MFT, the root and
// the given records; clusters 100 on hold file data: cluster c is filled with byte c & 0xFF.
inline Bytes CraftMft(const std::vector<std::pair<std::uint32_t, Bytes>>& records,
                      std::uint64_t totalClusters = 512) {
  constexpr std::uint64_t cs = 4096, mftLcn = 4, mftClusters = 16;
  Bytes vol(totalClusters * cs);
  Bytes boot = BootSector(512, 8, totalClusters * 8 - 1, mftLcn);
  std::copy(boot.begin(), boot.end(), vol.begin());
  for (std::uint64_t c = 100; c < totalClusters; ++c)
    std::fill_n(vol.begin() + static_cast<std::ptrdiff_t>(c * cs), cs, std::byte(c & 0xFF));
  auto put = [&](std::uint32_t n, const Bytes& rec) {
    std::copy(rec.begin(), rec.end(), vol.begin() + static_cast<std::ptrdiff_t>(mftLcn * cs + n * 1024));
  };
  put(0, RecordBuilder(0)
             .Add(ResidentAttr(0x30, FileNameValue(5, u"$MFT", 3)))
             .Add(NonResidentData(EncodeRuns({{mftLcn, mftClusters}}), mftClusters * cs))
             .Finish());
  put(5, RecordBuilder(5, 3).Add(ResidentAttr(0x30, FileNameValue(5, u".", 3))).Finish());
  for (const auto& [n, rec] : records) put(n, rec);
  return vol;
}

}  // namespace fqtest
