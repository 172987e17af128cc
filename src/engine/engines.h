// The engines behind the contract, one per family of file systems. Callers use OpenEngine or
// MakeEngine (engine.h); these are what they choose between.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "engine/engine.h"

namespace fernquill {

// kind: "FAT" (FAT12/FAT16) or "FAT32". volume_bytes bounds the geometry (0: unknown).
// from_backup: boot is FAT32's backup copy, the boot sector being damaged (UsedBackupBoot).
std::unique_ptr<Engine> MakeFatEngine(const VolumeSource& source, const std::string& kind,
                                      std::span<const std::byte, 512> boot, std::uint64_t volume_bytes,
                                      bool from_backup = false);
// backup: boot is the copy at the volume's last sector (the first one is damaged).
std::unique_ptr<Engine> MakeNtfsEngine(const VolumeSource& source, std::span<const std::byte, 512> boot,
                                       bool backup = false);
// Reads the boot region through vol (the main one, or the backup when the main one is
// damaged); null when neither describes a volume.
std::unique_ptr<Engine> MakeExfatEngine(const VolumeSource& source, Volume& vol);

}  // namespace fernquill
