#include "exfat/exfat_upcase.h"

#include <algorithm>

#include "exfat/exfat_table.h"
#include "util/text.h"
#include "volume/volume.h"

namespace fernquill {
namespace {
// A whole table, uncompressed: one unit for each of the 65,536.
constexpr std::uint64_t kMaxTableBytes = 65536 * 2;
}  // namespace

std::uint32_t ExfatUpcaseChecksum(ByteSpan table) {
  std::uint32_t sum = 0;
  for (std::byte b : table) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + std::to_integer<std::uint8_t>(b);
  return sum;
}

void ExfatUpcase::Assign(ByteSpan table) {
  up_.resize(65536);
  for (std::size_t u = 0; u < up_.size(); ++u) up_[u] = static_cast<char16_t>(u);
  const std::size_t units = table.size() / 2;
  std::size_t next = 0;  // the unit the next stored value is for
  // Word i is read only while i < units, so it lies inside the table.
  for (std::size_t i = 0; i < units && next < up_.size(); ++i) {
    const std::uint16_t v = LoadU16(table, i * 2);
    if (v == 0xFFFF && i + 1 < units) {
      // A run of units that are their own up-case form.
      next += LoadU16(table, (i + 1) * 2);
      ++i;
      continue;
    }
    up_[next++] = static_cast<char16_t>(v);
  }
}

ExfatUpcase::State ExfatUpcase::Load(ExfatFat& fat, std::uint32_t first, std::uint64_t bytes,
                                     std::uint32_t checksum) {
  const ExfatGeometry& g = fat.geometry();
  if (bytes == 0 || bytes > kMaxTableBytes || !g.InHeap(first)) return State::kUnreadable;
  const std::uint64_t cb = g.clusterBytes();
  const std::uint64_t clusters = (bytes + cb - 1) / cb;
  std::vector<std::uint32_t> chain;
  if (WalkExfatChain(fat, first, clusters, &chain) == ExfatChainEnd::kReadError) return State::kUnreadable;
  // Formatters write the table contiguously: where its chain ends early, it is read on so.
  for (std::uint64_t c = chain.back() + std::uint64_t{1}; chain.size() < clusters; ++c) {
    if (!g.InHeap(c)) return State::kUnreadable;
    chain.push_back(static_cast<std::uint32_t>(c));
  }
  std::vector<std::byte> raw(static_cast<std::size_t>(bytes));
  for (std::size_t k = 0; k < chain.size(); ++k) {
    const std::uint64_t at = k * cb;
    const std::uint64_t len = std::min<std::uint64_t>(cb, bytes - at);
    if (!ReadExact(fat.volume(), g.ClusterOffset(chain[k]), std::span(raw).subspan(at, len))) return State::kUnreadable;
  }
  if (ExfatUpcaseChecksum(raw) != checksum) return State::kBadChecksum;
  Assign(raw);
  return State::kOk;
}

std::string ExfatUpcase::Upcased(std::string_view utf8) const {
  std::u16string units = Utf8ToUtf16(utf8);
  for (char16_t& u : units) u = Up(u);
  return Utf16ToUtf8(units);
}

}  // namespace fernquill
