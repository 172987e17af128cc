// Arbitrary bytes as the compressed stream of one compression unit. Beyond not crashing: the
// count produced stays inside the output, and when a stream decodes, decoding it into less
// room gives the same bytes, cut.
#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "ntfs/lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fqfuzz::Require;
  const auto in = fqfuzz::AsBytes(data, size);

  // A unit of 16 clusters of 4 KiB, the common case.
  std::vector<std::byte> out(65536);
  std::size_t produced = 0;
  const bool ok = fernquill::DecompressLznt1(in, out, &produced);
  Require(produced <= out.size());

  if (ok && produced > 0) {
    // Exactly sized, so no slack hides a write past the end.
    std::vector<std::byte> cut(produced / 2 + produced % 3);
    std::size_t cut_produced = 0;
    Require(fernquill::DecompressLznt1(in, cut, &cut_produced));
    Require(cut_produced <= cut.size());
    Require(std::equal(cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(cut_produced),
                       out.begin()));
  }

  // An odd-sized output, as at the end of a file.
  std::vector<std::byte> odd(size % 4099);
  std::size_t odd_produced = 0;
  fernquill::DecompressLznt1(in, odd, &odd_produced);
  Require(odd_produced <= odd.size());
  return 0;
}
