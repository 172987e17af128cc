#include "carve/carver.h"

namespace fernquill {

// Not built yet: notes no starts, cuts nothing.
struct Carver::State : SweepConsumer {
  void Consume(std::uint64_t, std::span<const std::byte>) override {}
};

Carver::Carver(std::uint64_t, std::uint32_t) : state_(std::make_unique<State>()) {}
Carver::~Carver() = default;
SweepConsumer& Carver::HeaderScan() { return *state_; }
std::vector<CarvedFile> Carver::Carve(Volume&, std::vector<ByteRange>, const ScanControl&) { return {}; }

std::unique_ptr<Engine> MakeCarvedEngine(VolumeSource, std::vector<CarvedFile>) { return nullptr; }

}  // namespace fernquill
