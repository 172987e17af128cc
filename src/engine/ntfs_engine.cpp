// The NTFS engine: loading scans the whole MFT into the model; directories are then listed
// from the model by parent record number, and files copied from their resident bytes or runs.
#include "engine/engines.h"
#include "ntfs/boot.h"
#include "ntfs/mft_model.h"
#include "ntfs/mft_scan.h"
#include "ntfs/ntfs_copy.h"
#include "volume/volume_list.h"

namespace fernquill {
namespace {

class NtfsEngine : public Engine {
 public:
  NtfsEngine(VolumeSource source, const _tagNtfsBoot& boot) : Engine(std::move(source)), boot_(boot) {}

  const std::string& Kind() const override { return kind_; }

  ScanError Load(const ScanControl& ctl) override {
    model_.Clear();
    auto vol = OpenVolume(Source());
    if (!vol) return ScanError::kReadMft;
    return ScanMft(*vol, boot_, ctl, &model_);
  }

  Entry Root() const override {
    Entry root;
    root.directory = true;
    root.ref.id = kRootRecordNo;
    root.parent.id = kRootRecordNo;
    return root;
  }

  bool List(const Entry& dir, std::vector<Entry>* out, const ListOptions& opt) const override {
    if (dir.ref.id > UINT32_MAX) return true;
    const auto dirNo = static_cast<std::uint32_t>(dir.ref.id);
    const auto children = model_.Children(dirNo);
    out->reserve(out->size() + children.size());
    for (std::uint32_t index : children) {
      const _tagMFTDir& e = model_.m_arrMftEntries[index];
      if (dirNo == kRootRecordNo && e.recordNo == kRootRecordNo) continue;  // the root's own entry
      if (opt.deleted_files_only && !e.isDirectory && !e.isDeleted) continue;
      Entry& x = out->emplace_back();
      x.name = model_.Name(e);
      x.deleted = e.isDeleted;
      x.directory = e.isDirectory;
      x.size = e.size;
      x.created = e.createTime;
      x.modified = e.modifyTime;
      x.accessed = e.accessTime;
      x.ref.id = e.recordNo;
      x.ref.slot = index;
      x.parent = dir.ref;
    }
    return true;
  }

  CopyOutcome Copy(const Entry& file, ByteSink& out, const CopyControl& ctl) const override {
    CopyOutcome res;
    if (file.ref.slot >= model_.m_arrMftEntries.size() ||
        model_.m_arrMftEntries[file.ref.slot].recordNo != file.ref.id) {
      res.status = CopyStatus::kBadRecord;
      return res;
    }
    const _tagMFTDir& e = model_.m_arrMftEntries[file.ref.slot];
    NtfsCopySource src;
    src.size = e.size;
    src.isResident = e.isResident;
    src.clusters = model_.Clusters(e);
    src.isCompressed = e.isCompressed;
    src.compressionUnit = e.compressionUnit;
    src.badRuns = e.badRuns;
    auto vol = OpenVolume(Source());
    if (!vol) {
      res.status = CopyStatus::kReadError;
      return res;
    }
    if (src.isResident) {
      // The model keeps no resident bytes: the record is read again from its MFT slot.
      std::vector<std::byte> bytes;
      const ResidentRead r = ReadResidentData(*vol, boot_, model_, e, &bytes);
      if (r != ResidentRead::kOk) {
        res.status = r == ResidentRead::kReadError ? CopyStatus::kReadError : CopyStatus::kBadRecord;
        return res;
      }
      return WriteResidentData(bytes, out, ctl);
    }
    return CopyNtfsData(*vol, boot_, src, out, ctl);
  }

  std::uint64_t UnreadableClusters() const override { return model_.m_stats.clustersUnreadable; }

  const CMftModel& model() const { return model_; }

 private:
  std::string kind_ = kKindNtfs;
  _tagNtfsBoot boot_;
  CMftModel model_;
};

}  // namespace

std::unique_ptr<Engine> MakeNtfsEngine(const VolumeSource& source, std::span<const std::byte, 512> boot) {
  _tagNtfsBoot b;
  if (!ParseNtfsBoot(boot, &b)) return nullptr;
  return std::make_unique<NtfsEngine>(source, b);
}

}  // namespace fernquill
