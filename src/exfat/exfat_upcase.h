// The up-case table: what each UTF-16 code unit becomes in upper case, the volume's own rule
// for names that are the same without regard to case. The root directory's up-case entry
// (0x82) gives its first cluster, its length and a checksum over its bytes.
//
// The table lists the up-case form of unit 0, 1, 2, … in order, two bytes each. A stored
// 0xFFFF followed by a count n (the compressed form) stands for n units that are their own
// up-case form; units the table does not reach are their own up-case form too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/byte_reader.h"

namespace fernquill {

class ExfatFat;

// The checksum of the up-case table: over every byte, each step rotating the sum right by one
// bit before adding the byte.
std::uint32_t ExfatUpcaseChecksum(ByteSpan table);

class ExfatUpcase {
 public:
  // How the table was found.
  enum class State : std::uint8_t {
    kNone,         // nothing read yet, or the root names no table
    kOk,           // read, its checksum holds
    kBadChecksum,  // read, but its checksum does not match the root's entry: not used
    kUnreadable,   // its clusters could not be read, or its length cannot be a table's
  };

  // Decodes the table's bytes (a trailing odd byte is ignored).
  void Assign(ByteSpan table);
  // Reads the table from its first cluster (its chain, or contiguously where the chain is
  // gone), checks it against the checksum and, when it holds, takes it.
  State Load(ExfatFat& fat, std::uint32_t first, std::uint64_t bytes, std::uint32_t checksum);

  bool loaded() const { return !up_.empty(); }
  char16_t Up(char16_t u) const { return up_.empty() ? u : up_[u]; }
  // A UTF-8 name with every unit put in upper case; names equal this way are the same name to
  // the volume.
  std::string Upcased(std::string_view utf8) const;

 private:
  std::vector<char16_t> up_;  // all 65,536 units once loaded
};

}  // namespace fernquill
