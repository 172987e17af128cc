// A deflate decoder (RFC 1951) that reads through an Input and keeps only what carving needs
// of the output: its length, its CRC-32, and optionally its first bytes. It tells where a
// compressed stream ends (gzip members, zip entries) and whether it decodes at all, which is
// the check of a join between two pieces of a fragmented file.
#pragma once

#include <cstdint>
#include <string>

#include "carve/format.h"

namespace fernquill::carve {

struct Inflated {
  bool ok = false;          // the stream decoded to its last block
  std::uint64_t end = 0;    // one past its last byte (from the Input's start)
  std::uint64_t size = 0;   // bytes it decodes to
  std::uint32_t crc = 0;    // their CRC-32
};

// Decodes the raw deflate stream at rel. Stops (not ok) past max_out bytes of output, at the
// Input's limit, or at anything the format does not allow. keep, when given, receives the
// first keep_max bytes of the output.
// The most a deflate stream of n bytes can decode to (a copy of 258 bytes per 1 bit, about
// 1032:1), capped, so that a stream found on a disk costs time in proportion to its size.
inline std::uint64_t MostInflated(std::uint64_t n) {
  constexpr std::uint64_t kCap = std::uint64_t{16} << 30;
  return n > kCap / 1032 ? kCap : n * 1032;
}

Inflated Inflate(Input& in, std::uint64_t rel, std::uint64_t max_out, std::string* keep = nullptr,
                 std::size_t keep_max = 0);

}  // namespace fernquill::carve
