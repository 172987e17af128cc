// LZNT1, the compression NTFS applies to a file with the compressed attribute. The file is cut
// into compression units (16 clusters); a unit that shrinks by at least one cluster is stored
// as a stream of chunks, each of which expands to one 4096-byte piece of the unit.
//
// Chunk header, 16 bits little-endian:
//   bits 0-11   size of the chunk body in bytes, minus 1 (the body follows the header)
//   bits 12-14  always 3
//   bit 15      set: the body is compressed; clear: the body is the data itself
// A zero header, or the end of the input, ends the stream.
//
// A compressed body is a run of groups: one flag byte, then up to eight items, the lowest flag
// bit first. A clear bit is one literal byte; a set bit is a 16-bit back-reference inside the
// current chunk whose high bits hold the distance - 1 and low bits the length - 3. The
// distance takes as few bits as can reach the start of the chunk (4 at least, 12 at most).
#pragma once

#include <cstddef>
#include <span>

namespace fernquill {

// Expands the compressed bytes of one compression unit into out. *produced receives the bytes
// written. Every chunk but the last stands for 4096 bytes, so a short chunk followed by another
// is padded with zeros. Output shorter than out.size() means the unit ended early: that is
// success and the caller zero-fills the rest. Decoding stops without complaint once out is full.
// A corrupt stream (wrong header signature, a chunk running past the input, a back-reference
// before the start of its chunk, a chunk expanding past 4096 bytes) gives false, with what was
// written before the fault in *produced. Nothing outside the two spans is ever touched.
bool DecompressLznt1(std::span<const std::byte> in, std::span<std::byte> out,
                     std::size_t* produced);

}  // namespace fernquill
