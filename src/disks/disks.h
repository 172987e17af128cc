// What a disk, a disk image or a device holds, volume by volume, and which of its volumes a
// name given by the user means ("disk.img", "disk.img@2", or a partition number beside it).
// Each volume is described by the volume probe (engine/probe.h): its kind and label by our
// own parsers. The partitions are found by volume/partitions.h (libblkid's prober on Linux).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "volume/partitions.h"
#include "volume/volume.h"

namespace fernquill {

struct DiskVolume {
  int partition = 0;       // 0: the disk itself is the volume (it has no partition table)
  VolumeSource source;     // the volume's window on the disk
  std::string kind;        // "FAT", "FAT32", "NTFS", "exFAT"; empty: nothing we can scan
  std::string label;       // file-system label, may be empty (see InspectDisk)
  std::uint64_t size = 0;  // bytes
  std::string type;        // partition type as the table has it ("0x07", a GPT type GUID)
  std::string name;        // GPT partition name
  bool container = false;  // an MBR extended partition
  PartitionProblem problem = PartitionProblem::kNone;

  bool usable() const { return !kind.empty() && !container && problem == PartitionProblem::kNone; }
};

struct DiskInfo {
  std::string path;
  std::string format;      // "E01", "VHD", "VHDX", "VMDK", "QCOW2"; "" for a raw image or device
  std::string scheme;      // "dos", "gpt"; "" without a partition table
  std::uint64_t size = 0;  // bytes of the disk
  std::vector<DiskVolume> volumes;  // the partitions, or the disk itself
};

// kImageFormat: an image file in a container format this build has no reader for (`format`
// names it).
enum class DiskError { kOk, kOpen, kRead, kImageFormat };

// Reads the partition table of the disk at `path` and probes every partition (or the disk
// itself, without a table). The volumes of a container image (E01, VHD, ...) are listed
// without their labels, as the drive list has always shown them.
DiskError InspectDisk(const std::string& path, DiskInfo* out);

enum class PickError {
  kOk,
  kOpen,             // the disk cannot be opened or its table read
  kImageFormat,      // an image in a container format this build does not read
  kNoTable,          // a partition was asked for, but the disk has no partition table
  kNoSuchPartition,  // the table has no partition of that number
  kBadPartition,     // the table puts it outside the disk or over another partition
  kContainer,        // an extended partition: it holds others
  kSeveral,          // several usable partitions and none chosen
  kNoneUsable,       // a table, but no partition we can scan
  kTwoNumbers,       // "@N" and a partition option that disagree
};

struct Pick {
  PickError error = PickError::kOk;
  VolumeSource source;  // what to open (kOk)
  int partition = 0;    // the partition asked for or picked; 0: the disk itself
  DiskInfo disk;        // what was found (for listing the choices in a message)
};

// The volume `name` means: "IMAGE", or "IMAGE@N" (partition N); `partition` (0: none) chooses
// as "@N" does. A disk without a table is its own volume; a disk with one usable partition
// opens that one; several are an error that lists them, never a silent pick.
Pick PickVolume(const std::string& name, int partition);

}  // namespace fernquill
