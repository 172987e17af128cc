#include "ntfs/lznt1.h"

#include <algorithm>
#include <cstdint>

#include "util/byte_reader.h"

namespace fernquill {
namespace {

constexpr std::size_t kChunkBytes = 4096;
constexpr std::uint16_t kSizeMask = 0x0FFF;
constexpr std::uint16_t kSignatureMask = 0x7000;
constexpr std::uint16_t kSignature = 0x3000;
constexpr std::uint16_t kCompressedFlag = 0x8000;

enum class ChunkEnd { kDone, kOutFull, kCorrupt };

// Bits of a back-reference that hold the length, once pos bytes of the chunk exist (pos >= 1):
// the distance gets just enough bits to reach back pos bytes, never fewer than 4.
unsigned LengthBits(std::size_t pos) {
  unsigned bits = 12;
  for (std::size_t reach = pos - 1; reach >= 16; reach >>= 1) --bits;
  return bits;
}

// Expands one compressed chunk body into dst, which is the chunk's 4096-byte window of the
// output or less where the output ends. *written receives the bytes placed in dst.
ChunkEnd ExpandChunk(ByteSpan body, std::span<std::byte> dst, std::size_t* written) {
  ByteReader r(body);
  std::size_t pos = 0;
  ChunkEnd end = ChunkEnd::kDone;
  while (r.remaining() > 0 && end == ChunkEnd::kDone) {
    const unsigned flags = *r.u8();
    for (unsigned item = 0; item < 8 && r.remaining() > 0; ++item) {
      if (pos == kChunkBytes) {
        end = ChunkEnd::kCorrupt;
        break;
      }
      if (pos == dst.size()) {
        end = ChunkEnd::kOutFull;
        break;
      }
      if ((flags & (1u << item)) == 0) {
        dst[pos++] = std::byte{*r.u8()};
        continue;
      }
      const auto word = r.u16le();
      if (!word || pos == 0) {
        end = ChunkEnd::kCorrupt;
        break;
      }
      const unsigned length_bits = LengthBits(pos);
      const std::size_t distance = (static_cast<std::size_t>(*word) >> length_bits) + 1;
      const std::size_t length = (*word & ((1u << length_bits) - 1)) + 3;
      if (distance > pos || kChunkBytes - pos < length) {
        end = ChunkEnd::kCorrupt;
        break;
      }
      // Byte by byte: a reference may overlap the bytes it produces (a run).
      const std::size_t fit = std::min(length, dst.size() - pos);
      for (std::size_t k = 0; k < fit; ++k, ++pos) dst[pos] = dst[pos - distance];
      if (fit < length) end = ChunkEnd::kOutFull;
    }
  }
  *written = pos;
  return end;
}

}  // namespace

bool DecompressLznt1(std::span<const std::byte> in, std::span<std::byte> out,
                     std::size_t* produced) {
  ByteReader r(in);
  std::size_t done = 0;
  std::size_t chunk_start = 0;  // where the next chunk's 4096 bytes begin in out
  bool ok = true;
  while (chunk_start < out.size() && r.remaining() > 0) {
    const auto header = r.u16le();
    if (!header) {
      // One byte left over: padding when it is zero, half a header otherwise.
      ok = *r.u8() == 0;
      break;
    }
    if (*header == 0) break;
    if ((*header & kSignatureMask) != kSignature) {
      ok = false;
      break;
    }
    const auto body = r.bytes((*header & kSizeMask) + 1u);
    if (!body) {
      ok = false;
      break;
    }
    // The chunk before stood for a whole 4096 bytes, however few it expanded to.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(done),
              out.begin() + static_cast<std::ptrdiff_t>(chunk_start), std::byte{0});
    done = chunk_start;
    std::span<std::byte> dst =
        out.subspan(chunk_start, std::min(kChunkBytes, out.size() - chunk_start));
    chunk_start += dst.size();
    if ((*header & kCompressedFlag) == 0) {
      const std::size_t n = std::min(body->size(), dst.size());
      std::copy_n(body->begin(), n, dst.begin());
      done += n;
      continue;
    }
    std::size_t written = 0;
    const ChunkEnd end = ExpandChunk(*body, dst, &written);
    done += written;
    if (end == ChunkEnd::kCorrupt) {
      ok = false;
      break;
    }
    if (end == ChunkEnd::kOutFull) break;
  }
  *produced = done;
  return ok;
}

}  // namespace fernquill
