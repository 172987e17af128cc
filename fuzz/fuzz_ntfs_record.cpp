// Arbitrary bytes as one FILE record (1024 bytes, or 4096 when the input is longer) and as a
// run list. Beyond not crashing: a decoded record's attributes lie inside it, run starts are
// never negative, and the record step keeps the model consistent with its pools.
#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "ntfs/data_runs.h"
#include "ntfs/file_record.h"
#include "ntfs/mft_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fqfuzz::Require;
  namespace fq = fernquill;
  const auto in = fqfuzz::AsBytes(data, size);

  std::vector<fq::_tagClusterList> runs;
  if (fq::ParseDataRuns(in, runs)) {
    for (const auto& r : runs) Require(r.startLcn >= 0);
  }

  std::vector<std::byte> rec(size > 1024 ? 4096 : 1024);
  std::copy_n(in.begin(), std::min(in.size(), rec.size()), rec.begin());
  std::vector<std::byte> copy = rec;
  fq::CMftRecord r;
  if (fq::ParseFileRecord(rec, &r)) {
    for (auto a : r.m_arrAttributes) {
      Require(a.data() >= rec.data() && a.data() + a.size() <= rec.data() + rec.size());
    }
    std::uint32_t no = 0;
    r.GetRecordNumber(&no);
    r.GetFlags();
    fq::_tagMftTimes t;
    r.GetStandardTimes(&t);
    fq::_tagMftFileName fn;
    r.GetFileName(&fn);
    fq::_tagMftData d;
    r.GetDataInfo(&d);
    bool resident = false;
    r.IsDataResident(&resident);
  }

  fq::_tagNtfsBoot boot;
  boot.totalClusters = 1u << 20;
  fq::CMftModel model;
  if (fq::AddMftRecord(copy, boot, &model)) {
    // The file's row, then a row per further name and per named stream.
    Require(!model.m_arrMftEntries.empty());
    for (const auto& e : model.m_arrMftEntries) {
      Require(std::size_t{e.nameOffset} + e.nameLength <= model.m_strNames.size());
      if (!e.isResident) Require(std::size_t{e.dataOffset} + e.dataCount <= model.m_runs.size());
    }
    model.BuildParentIndex();
    // The file's row is indexed under its parent.
    const auto children = model.Children(model.m_arrMftEntries[0].parentNo);
    Require(std::find(children.begin(), children.end(), 0u) != children.end());
  }
  return 0;
}
