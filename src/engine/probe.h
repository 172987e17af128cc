// The one volume probe: what a volume holds, read by this program's own parsers. The boot
// sector decides the kind, here and nowhere else: the drive list, the volumes of a disk or an
// image, and OpenEngine all ask this, so that a volume is listed as the kind a scan opens it by,
// whatever other signatures (a stale one left by an earlier format) the system's probes see.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "volume/volume.h"

namespace fernquill {

struct VolumeProbe {
  bool readable = false;   // opened, and its first sector read
  std::string kind;        // "FAT", "FAT32", "NTFS" or "exFAT"; empty: none of ours
  std::string label;       // the label the volume keeps, UTF-8; may be empty
  std::uint64_t size = 0;  // bytes of the volume (readable ones)
};

// Opens the source once and reads its boot sector and, for the label, what keeps it (FAT and
// exFAT: the root directory's label entry; NTFS: $Volume's name).
VolumeProbe ProbeVolume(const VolumeSource& source);

// The kind the boot sector of an open volume describes, by our parsers in this order: an exFAT
// name (a damaged boot sector is read from its backup later), an NTFS boot sector, a FAT12/16
// one, a FAT32 one; then an exFAT volume whose main boot sector is gone but whose backup region
// holds; then a FAT boot record whose geometry holds but for where it lies: a FAT12/16 or FAT32
// volume larger than the volume read, or a FAT32 one whose root cluster lies off it. Those are
// volumes of that kind that cannot be parsed (OpenEngine says so), not of unknown format. An
// NTFS volume whose boot sector is damaged but whose backup (ReadNtfsBackupBoot) holds comes
// after the exFAT backup region, then a FAT32 volume whose boot sector is damaged, taken by its
// backup copy (ReadFat32BackupBoot). Empty when none fits.
std::string KindOfVolume(Volume& vol, std::span<const std::byte, 512> boot);

// The NTFS boot sector's backup, which the volume keeps in its last sector: read into *out when
// it parses and describes a volume that ends there (the volume's sectors but that one).
bool ReadNtfsBackupBoot(Volume& vol, std::span<std::byte, 512> out);

// FAT32 keeps a copy of its boot sector among its reserved sectors: where the boot sector's
// field at 0x32 names it, or sector 6 as the formatters write it (sectors of 512 bytes, or of
// 4096). Reads the first copy that parses as a FAT32 volume fitting vol and names itself, into
// out. False when boot still reads as a FAT boot record (whether or not its volume can be
// parsed: see KindOfVolume) or no copy does.
bool ReadFat32BackupBoot(Volume& vol, std::span<const std::byte, 512> boot, std::array<std::byte, 512>* out);

}  // namespace fernquill
