// The NTFS directory model: one compact entry per accepted FILE record, in MFT order, with the
// names and cluster runs kept in shared pools, and an index by parent so that a directory
// listing costs its children, not the whole model. A small file's resident bytes stay on the
// volume: the copy reads its record again (ReadResidentData).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/boot.h"
#include "ntfs/data_runs.h"
#include "ntfs/file_record.h"
#include "util/byte_reader.h"
#include "volume/volume.h"

namespace fernquill {

inline constexpr std::uint32_t kRootRecordNo = 5;

// Memory for the model's pools. A large block starts on a 2 MiB boundary and is offered to the
// kernel for huge pages, so that the whole of it, its first megabytes too, is mapped 2 MiB at a
// time as the scan writes it: mapping fresh memory 4 KiB at a time is most of the cost of
// writing it, and on some virtual machines several microseconds a page. Only a hint: where the
// kernel keeps 4 KiB pages nothing changes but the speed. Throws std::bad_alloc.
void* AllocatePool(std::size_t bytes);
void FreePool(void* p) noexcept;

template <class T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocatePool(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { FreePool(p); }
  friend bool operator==(const PoolAllocator&, const PoolAllocator&) { return true; }
};

template <class T>
using PoolVector = std::vector<T, PoolAllocator<T>>;
using PoolString = std::basic_string<char, std::char_traits<char>, PoolAllocator<char>>;

struct _tagMFTDir {
  std::uint32_t recordNo = 0;
  std::uint32_t parentNo = 0;  // low 32 bits of the chosen name's parent reference
  std::uint64_t size = 0;      // of the first $DATA: value length, or data size
  // $STANDARD_INFORMATION times as FILETIMEs; kNoFileTime when the record has none.
  std::uint64_t createTime = kNoFileTime;
  std::uint64_t modifyTime = kNoFileTime;
  std::uint64_t accessTime = kNoFileTime;
  std::uint32_t nameOffset = 0;  // UTF-8 name in CMftModel::m_strNames
  std::uint16_t nameLength = 0;
  std::uint8_t compressionUnit = 0;  // $DATA's, log2 clusters
  std::uint8_t isDirectory : 1 = 0;
  std::uint8_t isDeleted : 1 = 0;
  std::uint8_t isResident : 1 = 0;
  std::uint8_t isCompressed : 1 = 0;
  std::uint8_t hasSparse : 1 = 0;  // some run is a hole
  std::uint8_t badRuns : 1 = 0;    // the mapping pairs did not decode or leave the volume
  // A row of a named $DATA stream of the file whose entry comes before it (same recordNo): its
  // name is "file:stream", its size and data are the stream's.
  std::uint8_t isStream : 1 = 0;
  // The record has no $FILE_NAME left in it or its extension records: the file is known by its
  // record number, has no parent and is listed as an orphan. Its name is empty (its stream
  // rows': ":stream").
  std::uint8_t isNameless : 1 = 0;
  // Not resident: runs [dataOffset, +dataCount) of m_runs. Resident: dataOffset is the record's
  // slot in the MFT and dataCount ResidentHash of the value, so that the copy finds the record
  // again and can tell whether it still holds what the scan saw.
  std::uint32_t dataOffset = 0;
  std::uint32_t dataCount = 0;
};

// A stream whose initialized size is below its size: the bytes from there on read as zeros.
struct InitializedSize {
  std::uint32_t entry = 0;  // index in CMftModel::m_arrMftEntries
  std::uint64_t bytes = 0;
};

// What the scan passed over, so a caller can say how much could not be read.
struct MftScanStats {
  std::uint64_t recordsRead = 0;      // record slots looked at
  std::uint64_t recordsBad = 0;       // "FILE" records whose update sequence did not match
  std::uint64_t clustersUnreadable = 0;
  std::uint64_t runListsRead = 0;     // data attributes whose run lists were checked
  std::uint64_t runListsBad = 0;      // of those, lists that did not decode or do not fit
};

class CMftModel {
 public:
  PoolVector<_tagMFTDir> m_arrMftEntries;
  PoolString m_strNames;
  PoolVector<_tagClusterList> m_runs;
  std::vector<_tagClusterList> m_mftRuns;  // the MFT's own runs, where resident files' records lie
  // The few entries that need more than an entry holds, by entry index: streams initialized
  // only in part; entries whose parent reference no longer names their directory (the parent's
  // record was reused or is no directory), listed in the orphan folder instead.
  std::vector<InitializedSize> m_initialized;
  std::vector<std::uint32_t> m_orphans;
  MftScanStats m_stats;
  // Rows were appended away from their file's entry (streams and names an attribute-list file
  // keeps in extension records): the parent index puts siblings back in record order.
  bool m_lateRows = false;

  void Clear();

  std::string_view Name(const _tagMFTDir& e) const {
    return std::string_view(m_strNames).substr(e.nameOffset, e.nameLength);
  }
  std::span<const _tagClusterList> Clusters(const _tagMFTDir& e) const {
    if (e.isResident) return {};
    return std::span<const _tagClusterList>(m_runs).subspan(e.dataOffset, e.dataCount);
  }

  // The initialized size of entry index's data; its size when it has no shorter one.
  std::uint64_t Initialized(std::uint32_t index) const;
  bool IsOrphan(std::uint32_t index) const;
  // "file:stream" of a stream row: the stream's name (after the last colon).
  std::string_view StreamName(const _tagMFTDir& e) const;

  // Orders the entries by parent; call once the scan is over.
  void BuildParentIndex();
  // Indices of the entries whose parent is parentNo, in model order.
  std::span<const std::uint32_t> Children(std::uint32_t parentNo) const;

  // Bytes the model's contents take. The pools' spare capacity is left out: the scan reserves
  // address space generously and never writes past the end of a pool, so it is not memory.
  std::size_t MemoryBytes() const;

 private:
  void PutLateRowsBack();
  PoolVector<std::uint32_t> m_byParent;
};

// A fingerprint of a resident value, to tell whether a record still holds what the scan saw.
// Not a defence against a crafted collision: it catches records rewritten since the scan.
std::uint32_t ResidentHash(ByteSpan value);

enum class ResidentRead {
  kOk,
  kReadError,  // the record could not be read from the volume
  kChanged,    // the record no longer holds the value the scan saw (or the entry is not resident)
};

// Reads the record in MFT slot `slot` (rec.size() bytes, not yet decoded) through the MFT's
// runs. kChanged when the runs do not reach it or it lies in a hole.
ResidentRead ReadSlot(Volume& vol, const _tagNtfsBoot& boot, std::span<const _tagClusterList> runs,
                      std::uint64_t slot, std::span<std::byte> rec);

// Reads the resident value of entry e (of model, scanned from vol) into *out: its record is read
// again from the MFT slot the scan found it in and decoded as the scan did. Refused when the
// record's number, flags or base reference differ from the scan's, its $DATA is no longer
// resident, or the value's length or fingerprint changed.
ResidentRead ReadResidentData(Volume& vol, const _tagNtfsBoot& boot, const CMftModel& model,
                              const _tagMFTDir& e, std::vector<std::byte>* out);

}  // namespace fernquill
