// Listing FAT directories: the fixed root region of FAT12/16, the FAT32 root chain, one
// cluster of a subdirectory, and the test whether a deleted directory's first cluster still
// holds a directory.
//
// Each decoded entry is appended to the item array. In subdirectory clusters the live "." and
// ".." entries are links, not entries of the directory, and are left out.
//
// Where an end entry (first byte 0x00) stops a listing differs between the loaders, on purpose
// (what old directories leave behind after their end entry is shown where the format allows):
//   root region (FAT12/16)   the whole listing
//   FAT32 root               the reading; the chain is still walked to its end
//   FAT12/16 cluster         the rest of that sector only
//   FAT32 cluster            the rest of the cluster
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "fat/dir_entry.h"
#include "fat/fat_table.h"

namespace fernquill {

// What listings of directories in use met, for a scan's count of damage. A block is one
// cluster of a directory (or the FAT12/16 root region): fine when read and every slot before
// its end entry is a long-name piece or a plausible short entry, corrupt when some slot can be
// no entry, unreadable when it could not be read. A chain is a directory's chain of clusters:
// fine when it ends in an end mark, unreadable when the table could not be read, corrupt when
// it loops, runs off the volume, meets a free or bad cluster, or outgrows any directory.
struct FatDirTally {
  std::uint64_t blocks_fine = 0, blocks_unreadable = 0, blocks_corrupt = 0;
  std::uint64_t chains_fine = 0, chains_unreadable = 0, chains_corrupt = 0;
  std::uint64_t bad_slots = 0;  // slots that can be no entry, so far

  bool damaged() const { return blocks_unreadable + blocks_corrupt + chains_unreadable + chains_corrupt != 0; }
};

// Where a listing goes.
struct FatDirTarget {
  std::vector<_tagFat12Item>* items = nullptr;
  bool skip_live_files = false;  // leave files in use out, undecoded (directories all stay)
  // When given, a deleted directory's listing adds the clusters it read (its first cluster and
  // the continuations found for it), in order.
  std::vector<std::uint32_t>* dir_clusters = nullptr;
  // A deleted directory reached from its parent: the parent's first cluster (0 for the root),
  // which its ".." entry must name, or the cluster holds some other directory now and the
  // directory lists empty. -1: not checked (a directory found in free space).
  std::int64_t parent = -1;
  FatDirTally* tally = nullptr;  // when given, counts what the listing met
};

// Root listings: empty the item array and push the root marker 0 on the path stack. False when
// a sector cannot be read; what was listed before stays.
bool LoadFat12Root(FatTable& table, FatDirTarget out, std::deque<std::uint32_t>& path);
bool LoadFat32Root(FatTable& table, FatDirTarget out, std::deque<std::uint32_t>& path);

// One cluster of a directory, appended to what is there. nCluster 0 is the root: the fixed
// root region on FAT12/16 (listed by the root's rules), rootCluster on FAT32. The long-name
// stack is the caller's, so a long name whose pieces end one cluster and whose short entry
// starts the next is kept. False when the cluster cannot be read or lies off the volume.
bool LoadFat12DirCluster(FatTable& table, std::uint32_t nCluster, LfnStack& stack, FatDirTarget out);
bool LoadFat32DirCluster(FatTable& table, std::uint32_t nCluster, LfnStack& stack, FatDirTarget out);

// Whether the first sector of the cluster begins like a directory: a "." entry with attribute
// 0x10, then an entry named "..". FAT12/16 cluster 0 (the root) is a directory without
// reading; FAT32 cluster 0 is rootCluster, tested like any other (and it has no "." entry).
// False when the test cannot be made (read error, cluster off the volume).
bool CheckFat12DirCluster(FatTable& table, std::uint32_t nCluster, bool* pbIsDir);
bool CheckFat32DirCluster(FatTable& table, std::uint32_t nCluster, bool* pbIsDir);

// A subdirectory along its whole chain from first, cluster by cluster, each cluster once, and
// no more than the 2 MiB a FAT directory can hold. False when a cluster cannot be read (what
// was listed stays).
bool LoadFatDirChain(FatTable& table, std::uint32_t first, FatDirTarget out);

// Whether a cluster holds directory entries that go on from an earlier cluster: it begins with
// an entry (not "."), every slot up to the end entry is a long-name piece or a plausible short
// entry with possible dates, zeros after the end entry, and at least one short entry.
bool LooksLikeDirContinuation(const FatGeometry& g, ByteSpan cluster);

// One cluster of a directory already read, listed by the rules of the volume's kind (the
// orphan pass lists the clusters it finds in its own reads).
void ListFatDirClusterBytes(FatTable& table, std::uint32_t c, ByteSpan bytes, LfnStack& stack, FatDirTarget out);

// Any directory by its first cluster, as a listing opens it: 0 (or the FAT32 root cluster) is
// the root; a deleted directory is read only while its first cluster still begins like a
// directory and is free in the table (otherwise the cluster belongs to something else now and
// the directory lists empty). The chain of a deleted directory is gone: when its first cluster
// is full, its next cluster is looked for among the free clusters after it (up to 4096 of
// them or 16 MiB, and no further than 16 clusters that begin directories of their own) by its
// content (LooksLikeDirContinuation), and so on while the clusters found are full.
// Appends to the items; false when a read failed, including the check of a deleted
// directory's first cluster and its table entry (what was read stays).
bool LoadFatDirectory(FatTable& table, std::uint32_t first, bool deleted, FatDirTarget out);

}  // namespace fernquill
