// The partition table of a whole disk or disk image (MBR with primary, extended and logical
// partitions, or GPT), read through libblkid's partition prober. Each partition is a byte window
// of the disk; nothing here decides what a partition holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "volume/volume.h"

namespace fernquill {

enum class PartitionProblem : std::uint8_t {
  kNone,
  kOutside,  // the table puts (part of) it past the end of the disk
  kOverlap,  // it shares sectors with another partition (other than its extended container)
};

struct Partition {
  int number = 0;            // as the table numbers it: MBR 1-4 primary, 5 on logical; GPT 1 on
  std::uint64_t offset = 0;  // bytes from the start of the disk
  std::uint64_t length = 0;  // bytes, as the table says (may run past the disk: see problem)
  std::string type;          // MBR: "0x0c"; GPT: the type GUID
  std::string name;          // GPT: the partition's name; empty on MBR
  bool container = false;    // an MBR extended partition: it holds logical ones, no file system
  PartitionProblem problem = PartitionProblem::kNone;
};

struct PartitionTable {
  std::string scheme;  // "dos" or "gpt"; empty when the disk has no table
  std::vector<Partition> parts;  // in the table's order
};

enum class PartitionReadError { kOk, kOpen, kRead };

// Reads the table of the disk `disk` names (a device, a raw image or a container image; its
// window, when it has one, is the disk). A disk without a table gives kOk and an empty
// scheme. Partitions that lie outside the disk or overlap are listed with their problem set.
PartitionReadError ReadPartitionTable(const VolumeSource& disk, PartitionTable* out);

// The window of partition p on disk. p must lie inside the disk (no problem set): the window
// of one outside it is never opened.
VolumeSource PartitionSource(const VolumeSource& disk, const Partition& p);


// "disk.img@2" → "disk.img" and 2, when the name ends in @ and a number and the part before
// names an existing file or device while the whole name does not.
bool SplitPartitionSuffix(const std::string& name, std::string* disk, int* number);

// Partition `number` of the disk at `disk_path` as a source. False (with *error an errno value)
// when the disk has no such partition, or the table puts it outside the disk or over another
// one: such a partition is never read. Tables are remembered per file (path, size, change
// time), so that a volume opened once per operation probes its disk once.
bool PartitionByNumber(const std::string& disk_path, int number, VolumeSource* out, int* error);

}  // namespace fernquill
