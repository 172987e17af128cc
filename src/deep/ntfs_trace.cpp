#include "deep/trace_search.h"

namespace fernquill {
namespace {

// Not built yet: finds nothing.
class NtfsTraceSearch final : public TraceSearch {
 public:
  void Consume(std::uint64_t, std::span<const std::byte>) override {}
  std::vector<FoundVolume> Solve(const VolumeSource&, const std::vector<ByteRange>&, const ScanControl&) override { return {}; }
};

}  // namespace

std::unique_ptr<TraceSearch> MakeNtfsTraceSearch() { return std::make_unique<NtfsTraceSearch>(); }

}  // namespace fernquill
