// Arbitrary bytes as an exFAT volume. The name and the boot checksum are put right first, so
// that the input's other bytes reach the geometry, the bitmap, the FAT and the entry sets
// rather than failing the checksum. Then through the engine: Load, Survey (the claims and the
// search of free clusters for orphan entry sets), a walk of the whole tree and a copy of every
// file. Beyond not crashing or hanging: everything below a deleted directory is deleted,
// everything in the orphan folder is an orphan, only deleted files carry a verdict, and no
// copy hands out more than the entry's size. The input is also decoded as one directory:
// every set taken has a name and a valid data length within its data length. The volume probe
// (which reads the root's label entry) names the kind the engine was opened by.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/probe.h"
#include "exfat/entry_set.h"
#include "exfat/exfat_boot.h"
#include "fuzz_support.h"
#include "support/test_volumes.h"
#include "volume/volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fernquill;
  using fqfuzz::CountingSink;
  using fqfuzz::Require;
  std::vector<ExfatItem> items;
  DecodeExfatEntrySets(fqfuzz::AsBytes(data, size), true, &items);
  for (const ExfatItem& it : items) Require(!it.name.empty() && it.validLength <= it.dataLength);

  if (size < 24 * 512) return 0;
  std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data), reinterpret_cast<const std::byte*>(data) + size);
  std::memcpy(bytes.data() + 3, "EXFAT   ", 8);
  bytes[0x1FE] = std::byte{0x55};
  bytes[0x1FF] = std::byte{0xAA};
  const unsigned shift = 9 + std::to_integer<unsigned>(bytes[0x6C]) % 4;
  bytes[0x6C] = std::byte(shift);
  const std::size_t sb = std::size_t{1} << shift;
  if (sb * 12 <= size) {
    const std::uint32_t sum = ExfatBootChecksum(std::span(bytes).first(sb * 11), static_cast<std::uint32_t>(sb));
    for (std::size_t i = 0; i < sb; i += 4) std::memcpy(bytes.data() + sb * 11 + i, &sum, 4);  // little-endian host
  }
  auto vol = std::make_shared<MemoryVolume>(bytes);
  ScanError err = ScanError::kOk;
  auto engine = OpenEngine(VolumeSource::Shared(vol, "fuzz"), &err);
  if (!engine) return 0;
  Require(engine->Kind() == "exFAT");
  Require(ProbeVolume(VolumeSource::Shared(vol, "fuzz")).kind == "exFAT");
  if (engine->Load({}) != ScanError::kOk) return 0;
  const ScanError s = engine->Survey({});
  Require(s == ScanError::kOk);
  Require(engine->Surveyed());
  engine->Enumerate(
      engine->Root(),
      [&](const DirVisit& v) {
        for (const Entry& e : v.entries) {
          if (v.dir.deleted) Require(e.deleted);
          if (v.dir.orphan) Require(e.orphan);
          if (e.directory || !e.deleted) Require(e.recoverability == Recoverability::kNone);
          if (e.directory) continue;
          CountingSink sink;
          const CopyOutcome out = engine->Copy(e, sink, {});
          Require(out.written == sink.bytes && out.written <= e.size);
          Require(out.status != CopyStatus::kOk || out.written == e.size);
        }
        return true;
      },
      {});
  return 0;
}
