/*
 * Scans the root directory's entries in chain order until a label entry, an end mark, a failed
 * read or the byte limit settles the result. How the chain walk ended is not looked at, so the
 * clusters before a break are still scanned.
 */
#include "exfat/exfat_label.h"

#include <algorithm>
#include <vector>

#include "exfat/entry_set.h"
#include "exfat/exfat_table.h"
#include "util/text.h"
#include "volume/volume.h"

namespace fernquill {
namespace {

constexpr std::uint64_t kMaxRootBytes = std::uint64_t{2} << 20;
constexpr std::size_t kPieceBytes = 64 << 10;

}  // namespace

std::string ExfatRootLabel(Volume& vol, const ExfatGeometry& g) {
  const std::uint64_t cb = g.clusterBytes();
  ExfatFat fat(vol, g);
  std::vector<std::uint32_t> chain;
  // The extra cluster keeps the limit above zero when one cluster is larger than 2 MiB; the byte
  // count in the loop below makes the exact cut.
  WalkExfatChain(fat, g.rootCluster, kMaxRootBytes / cb + 1, &chain);
  std::vector<std::byte> piece(static_cast<std::size_t>(std::min<std::uint64_t>(cb, kPieceBytes)));
  std::uint64_t read = 0;
  for (std::uint32_t c : chain) {
    for (std::uint64_t off = 0; off < cb && read < kMaxRootBytes; off += piece.size(), read += piece.size()) {
      if (!ReadExact(vol, g.ClusterOffset(c) + off, piece)) return {};
      // Whole entries only: a piece is a power of two of at least 512 bytes.
      for (std::size_t at = 0; at < piece.size(); at += kExfatEntryBytes) {
        ByteReader r(ByteSpan(piece).subspan(at, kExfatEntryBytes));
        const auto type = r.u8at(0);
        const auto count = r.u8at(1);
        if (!type || !count || *type == 0x00) return {};
        if (*type != 0x83) continue;
        const auto chars = r.sub(2, std::min<std::size_t>(*count, 11) * 2);
        return chars ? Utf16LeBytesToUtf8(*chars) : std::string();
      }
    }
  }
  return {};
}

}  // namespace fernquill
