// Partition tables read by this program itself, through a Volume and nothing else: MBR
// (primary partitions, the extended boot record chain of logical ones, the protective MBR of a
// GPT disk) and GPT (header and entry array checked by CRC32, the backup header at the disk's
// last sector when the primary one is damaged). The partitions, their numbers, type texts and
// names come out as the Linux build, which reads tables through libblkid, lists them, so that a
// disk looks the same on every system. Every read is checked against the disk's size.
#pragma once

#include <cstdint>

#include "volume/file_stamp.h"
#include "volume/partitions.h"
#include "volume/volume.h"

namespace fernquill {

// One reading of the table of `disk`, taking its logical sectors to be `sector_size` bytes
// (512 or 4096). A disk without a table gives true and an empty scheme; false on an I/O error
// while reading the MBR or GPT header (*out is then empty). Problems are not marked here.
bool ReadTableWithSectorSize(Volume& disk, std::uint32_t sector_size, PartitionTable* out);

// The table of a disk whose sector size is not known (an image file): read with 512-byte
// sectors and, when that finds no table or a partition without a boot sector, once more with
// 4096; the second reading is kept when it finds a table the first did not, or more partitions
// that begin with a boot sector. Problems are not marked here.
bool ReadTableOfUnknownSectors(Volume& disk, PartitionTable* out);

// The whole reading of a disk image's table as ReadPartitionTable gives it: an exFAT boot
// sector at the start is a volume, not a table; problems marked.
PartitionReadError ReadTableOfDisk(Volume& disk, PartitionTable* out);

// How many of the table's partitions begin with a boot sector's closing signature 55 AA.
int BootSectorsFound(Volume& vol, std::uint64_t disk_size, const PartitionTable& t);

// Sets `problem` on partitions that run past the disk's end or share sectors with another one
// (logical partitions inside their extended partition excepted). disk_size 0: unknown.
void MarkPartitionProblems(std::uint64_t disk_size, PartitionTable* t);

// PartitionByNumber once the disk is known: its table is read through ReadPartitionTable and
// remembered under `stamp` (null, for a device: read each time).
bool PartitionFromTable(const std::string& disk_path, const FileStamp* stamp, int number, VolumeSource* out,
                        int* error);

// The shape of a partition suffix, before either system asks whether the names exist: NAME@N
// with N a number from 1 to 9999 and NAME not empty. *at: where the '@' is.
bool ParsePartitionSuffix(const std::string& name, std::size_t* at, int* number);

// True when the first sector of the volume is an exFAT boot sector.
bool StartsWithExfatBootSector(Volume& vol);

// CRC-32 (IEEE 802.3, as GPT uses it) of data, continuing from crc (0 to start).
std::uint32_t Crc32(std::uint32_t crc, const std::byte* data, std::size_t n);

}  // namespace fernquill
