// The NTFS engine behind the Browser interface: the boot sector gives the geometry, loading
// scans the whole MFT into the model and lists the root, and directories are then listed from
// the model by parent record number.
#include <deque>
#include <string>
#include <vector>

#include "ntfs/boot.h"
#include "ntfs/mft_model.h"
#include "ntfs/mft_scan.h"
#include "ntfs/views.h"
#include "recovery/ntfs_copy.h"
#include "volume/browser.h"
#include "volume/volume.h"

namespace fernquill {
namespace {

// Keeps one scanned model and a view that points at it, and answers listing, navigation and copy
// requests from the two. ParseBoot has to succeed before Load, which scans with the stored
// geometry, and Load has to run before OpenDir, which extends the last path text. Navigation
// changes only the view's record path and the matching texts, while CopyData opens the volume
// again to fetch contents.
class NtfsBrowser : public Browser {
 public:
  explicit NtfsBrowser(std::string drive) : m_strDrive(std::move(drive)), view_(&model_) {}

  bool ParseBoot(std::span<const std::byte, 512> boot) override { return ParseNtfsBoot(boot, &m_ntfsBoot); }

  ScanError Load(const ScanControl& ctl) override {
    view_.Reset();
    names_.clear();
    ScanError e = ScanMft(m_strDrive, m_ntfsBoot, ctl, &model_);
    // Runs even when the scan failed or was stopped, so whatever was decoded is listed and the
    // root's empty path text is in place.
    view_.ShowNtfsRoot();
    names_.push_back({});
    return e;
  }

  const Listing& Current() const override { return view_.Current(); }

  bool OpenDir(std::size_t i) override {
    const Listing& cur = view_.Current();
    if (i >= cur.dirs.size()) return false;
    const ListedEntry& item = cur.dirs[i];
    auto& path = view_.m_dqNtfsPath;
    if (item.go_up) {
      if (!path.empty()) path.pop_back();
      // The root's empty text stays at the bottom, since opening a directory reads names_.back().
      if (names_.size() > 1) names_.pop_back();
      view_.ShowNtfsDirectory(path.empty() ? 0 : path.back());
      return true;
    }
    const auto recordNo = static_cast<std::uint32_t>(item.id);
    std::string name = item.name;
    path.push_back(recordNo);
    // From the root's empty text, "docs" gives "docs" without a leading slash; opening "old" there
    // gives "docs/old".
    names_.push_back(names_.back().empty() ? name : names_.back() + "/" + name);
    view_.ShowNtfsDirectory(recordNo);
    return true;
  }

  void ListDeletedFilesOnly(bool on) override { view_.SetDeletedFilesOnly(on); }

  std::string CurrentPath() const override { return names_.empty() ? std::string() : names_.back(); }

  std::uint64_t UnreadableClusters() const override { return model_.m_stats.clustersUnreadable; }
  bool StillReadable() const override { return VolumeAnswers(m_strDrive); }

  CopyOutcome CopyData(const ListedEntry& file, ByteSink& out, const CopyControl& ctl) override {
    CopyOutcome res;
    // file.record is an index into the model and file.id the MFT record number expected there. If
    // index 7 was listed as record 120 but now holds record 133, the copy is refused.
    if (file.record >= model_.m_arrMftEntries.size() ||
        model_.m_arrMftEntries[file.record].recordNo != file.id) {
      res.status = CopyStatus::kBadRecord;
      return res;
    }
    const _tagMFTDir& e = model_.m_arrMftEntries[file.record];
    NtfsCopySource src;
    src.size = e.size;
    src.isResident = e.isResident;
    src.clusters = model_.Clusters(e);
    src.isCompressed = e.isCompressed;
    src.compressionUnit = e.compressionUnit;
    src.badRuns = e.badRuns;
    auto vol = OpenVolume(m_strDrive);
    if (!vol) {
      res.status = CopyStatus::kReadError;
      return res;
    }
    if (src.isResident) {
      std::vector<std::byte> bytes;
      const ResidentRead r = ReadResidentData(*vol, m_ntfsBoot, model_, e, &bytes);
      if (r != ResidentRead::kOk) {
        // Any failure other than a failed read is reported as a bad record.
        res.status = r == ResidentRead::kReadError ? CopyStatus::kReadError : CopyStatus::kBadRecord;
        return res;
      }
      return WriteResidentData(bytes, out, ctl);
    }
    return CopyNtfsData(*vol, m_ntfsBoot, src, out, ctl);
  }

 private:
  std::string m_strDrive;
  _tagNtfsBoot m_ntfsBoot;
  // Declared before view_, which holds its address, so it is destroyed after the view.
  CMftModel model_;
  CNtfsView view_;
  std::deque<std::string> names_;  // path texts, parallel to the view's record path
};

}  // namespace

std::unique_ptr<Browser> MakeNtfsBrowser(const std::string& drive) {
  return std::make_unique<NtfsBrowser>(drive);
}

}  // namespace fernquill
