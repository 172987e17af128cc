// Shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "support/test_volumes.h"
#include "util/work.h"
#include "volume/volume.h"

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

// A volume in memory that traps on any read that starts or ends past its end.
class BoundedVolume : public fernquill::Volume {
 public:
  explicit BoundedVolume(std::shared_ptr<fernquill::MemoryVolume> v) : v_(std::move(v)) {}
  std::int64_t ReadSome(std::uint64_t offset, std::span<std::byte> buf) override {
    Require(offset <= v_->Size() && buf.size() <= v_->Size() - offset);
    return v_->ReadSome(offset, buf);
  }
  std::uint64_t Size() const override { return v_->Size(); }

 private:
  std::shared_ptr<fernquill::MemoryVolume> v_;
};

}  // namespace fqfuzz
