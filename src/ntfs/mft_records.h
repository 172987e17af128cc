// The MFT scan's own parts, shared by its files and used by nothing else: what the decoding
// of FILE records keeps between records (mft_records.cpp), what the passes over the whole MFT
// take from it once every record has been read (mft_join.cpp), and the pools they append to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ntfs/boot.h"
#include "ntfs/file_record.h"
#include "ntfs/mft_model.h"

namespace fernquill {

// Scratch reused from record to record so the hot path does not allocate; and what the
// extension records of files with an $ATTRIBUTE_LIST hold for their base records, joined to
// those once the whole MFT has been read (an extension may come before its base).
struct ExtentPiece {
  std::uint32_t baseNo = 0;
  std::uint16_t baseSeq = 0;
  std::uint32_t order = 0;  // 0: the base record's own $DATA extent; else MFT order
  int nameSpace = -1;       // a $FILE_NAME found here, by its name space
  std::uint32_t parentNo = 0;
  std::uint16_t parentSeq = 0;
  std::uint32_t nameOffset = 0, nameLength = 0;  // in RecordScratch::names
  bool hasData = false;
  bool compressed = false;
  bool runsOk = true;
  std::uint8_t unit = 0;
  std::uint64_t lowestVcn = 0, size = 0, initialized = 0;
  std::uint32_t runOffset = 0, runCount = 0;  // in RecordScratch::runs
  // A named $DATA (an alternate stream) rather than the file's own: its name in
  // RecordScratch::names; a resident one lies in the record at `slot`, fingerprinted by `hash`.
  bool stream = false;
  bool resident = false;
  std::uint32_t streamOffset = 0, streamLength = 0;
  std::uint64_t slot = 0;
  std::uint32_t hash = 0;
};

struct AttrListBase {
  std::uint32_t entry = 0;  // index in the model
  std::uint16_t seq = 0;
  int nameSpace = -1;       // of the name found in the base record itself
};

struct RecordScratch {
  CMftRecord record;
  _tagMftAttributes attributes;
  _tagMftFileName fileName;
  _tagMftData data;
  std::vector<ExtentPiece> pieces;
  std::vector<AttrListBase> bases;
  std::string names;
  std::vector<_tagClusterList> runs;
  std::uint32_t order = 0;
  // To tell orphans once the whole MFT is known: per entry of the model, its parent
  // reference's sequence number; per directory (few), its index and its record's own.
  std::vector<std::uint16_t> parentSeqs;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> dirSeqs;
  // For the few records with more than one name or with named streams.
  _tagMftFileName otherName;
  _tagMftData streamData;
  std::string streamName, rowName;
};

inline void SetParentSeq(RecordScratch& s, std::uint32_t index, std::uint16_t parentSeq) {
  auto& v = s.parentSeqs;
  if (index == v.size()) {  // the scan's case: the entry just appended
    v.push_back(parentSeq);
    return;
  }
  if (index > v.size()) v.resize(std::size_t{index} + 1);
  v[index] = parentSeq;
}

// The model's pools are indexed by 32-bit offsets.
inline constexpr std::size_t kMaxPool = std::numeric_limits<std::uint32_t>::max();

// Moves a pool into a new buffer of the given capacity.
template <class Pool>
void Reallocate(Pool& pool, std::size_t capacity) {
  Pool fresh;
  fresh.reserve(capacity);
  fresh.assign(pool.begin(), pool.end());
  pool.swap(fresh);
}

// Makes room for n more elements at the end of a pool, growing it as push_back would.
template <class Pool>
void Grow(Pool& pool, std::size_t n) {
  if (pool.capacity() - pool.size() < n) Reallocate(pool, std::max(pool.size() + n, 2 * pool.capacity()));
}

// Appends a name to the model's name pool; its offset there.
std::uint32_t AppendName(std::string_view name, CMftModel* model);
// A row like entry `of`, appended to the model; its index.
std::uint32_t AppendRow(std::uint32_t of, RecordScratch& s, CMftModel* model);

// Joins the extension records' names and $DATA extents to their base entries (mft_join.cpp).
void MergeExtents(const _tagNtfsBoot& boot, RecordScratch& s, CMftModel* model);
// Lists in model->m_orphans the entries whose parent reference no longer names their
// directory (mft_join.cpp).
void FindOrphans(const RecordScratch& s, CMftModel* model);

// Decodes the MFT byte stream record by record. A record that spans two runs (clusters
// smaller than records) is put together from both; holes read as zeros, which no record
// survives.
class MftDecoder {
 public:
  MftDecoder(const _tagNtfsBoot& boot, CMftModel* model)
      : boot_(boot), model_(model), partial_(boot.fileRecordSize) {}

  // Decodes the whole records of the next bytes of the stream, in place.
  void Consume(std::span<std::byte> bytes);
  // A hole of the given length in the stream: the records it covers are empty.
  void Skip(std::uint64_t bytes);

  void Merge() { MergeExtents(boot_, scratch_, model_); }
  void Reserve(std::size_t entries) { scratch_.parentSeqs.reserve(entries); }
  const RecordScratch& scratch() const { return scratch_; }

 private:
  const _tagNtfsBoot& boot_;
  CMftModel* model_;
  std::vector<std::byte> partial_;  // the start of a record cut by the end of a run
  std::size_t carry_ = 0;
  std::uint64_t slot_ = 0;  // the MFT slot of the next record to be completed
  RecordScratch scratch_;
};

}  // namespace fernquill
