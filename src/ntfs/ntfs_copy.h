// Copies one NTFS entry's data into a sink: resident bytes from the model, or the clusters of
// its runs from the volume (holes as zeros, compressed units decompressed), cut at its size.
#pragma once

#include <cstdint>
#include <span>

#include "ntfs/boot.h"
#include "ntfs/data_runs.h"
#include "util/byte_reader.h"
#include "util/work.h"
#include "volume/volume.h"

namespace fernquill {

// What the copy needs of a model entry.
struct NtfsCopySource {
  std::uint64_t size = 0;
  // Bytes of the stream ever written: from here to size it reads as zeros, whatever the
  // clusters hold.
  std::uint64_t initialized = UINT64_MAX;
  bool isResident = false;
  ByteSpan residentData;
  std::span<const _tagClusterList> clusters;
  bool isCompressed = false;
  std::uint8_t compressionUnit = 0;
  bool badRuns = false;
};

inline constexpr std::size_t kNtfsCopyBuffer = 1u << 20;

// Resident entries are written exactly as stored; others run by run. kBadRecord when the runs
// are damaged, leave the volume, or describe less than the size; kReadError when a read fails,
// reaches past the volume or delivers nothing.
CopyOutcome CopyNtfsData(Volume& vol, const _tagNtfsBoot& boot, const NtfsCopySource& entry,
                         ByteSink& out, const CopyControl& ctl);

CopyOutcome WriteResidentData(ByteSpan residentData, ByteSink& out, const CopyControl& ctl);

// Copies one run (zeros for a hole, and past initialized) until the run ends or *written
// reaches size. buffer is the caller's read buffer (reused from run to run).
CopyStatus CopyNtfsRun(Volume& vol, const _tagNtfsBoot& boot, const _tagClusterList& run,
                       std::uint64_t size, std::uint64_t* written, std::span<std::byte> buffer,
                       ByteSink& out, const CopyControl& ctl, std::uint64_t initialized = UINT64_MAX);

}  // namespace fernquill
