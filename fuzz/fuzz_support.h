// Shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/work.h"

namespace fqfuzz {

// A copy's destination that only counts what it is handed.
class CountingSink : public fernquill::ByteSink {
 public:
  bool Write(std::span<const std::byte> d) override {
    bytes += d.size();
    return true;
  }
  std::uint64_t bytes = 0;
};

inline std::span<const std::byte> AsBytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const std::byte*>(data), size};
}

// A broken property is a finding like any crash: stop here so libFuzzer keeps the input.
inline void Require(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace fqfuzz
