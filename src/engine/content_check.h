// Whether the first bytes of a file contradict what its name promises: a check made before a
// deleted file whose clusters are free is called intact, since free clusters can hold anything
// (a volume formatted again, a guess that went astray).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace fernquill {

// How many bytes of a file's start the check looks at.
inline constexpr std::size_t kContentHeadBytes = 512;

// True when head (the file's first bytes, at most kContentHeadBytes, fewer for a short file)
// is all zeros, or does not start with the signature every file of its name's type starts
// with. False for an empty head and for types without a fixed signature (text, raw data, disk
// images, whose first sectors are often zeros).
bool ContentContradictsName(std::string_view name, std::span<const std::byte> head);

}  // namespace fernquill
