#include "ntfs/views.h"

#include "util/time_text.h"

namespace fernquill {
namespace {

constexpr const char* kGoUp = "返回上级目录";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string TimeText(std::uint64_t ft) { return ft == kNoFileTime ? std::string() : FileTimeToLocalText(ft); }

}  // namespace

std::string TrimName(std::string_view name) {
  std::size_t b = 0, e = name.size();
  while (b < e && IsBlank(name[b])) ++b;
  while (e > b && IsBlank(name[e - 1])) --e;
  return std::string(name.substr(b, e - b));
}

std::string CNtfsView::DisplayName(const _tagMFTDir& e) const {
  std::string_view n = model_->Name(e);
  return e.isDirectory ? std::string(n) : TrimName(n);
}

ListedEntry CNtfsView::MakeEntry(std::uint32_t index) const {
  const _tagMFTDir& e = model_->m_arrMftEntries[index];
  ListedEntry le;
  le.name = DisplayName(e);
  le.deleted = e.isDeleted;
  le.directory = e.isDirectory;
  le.size = e.size;
  le.created = TimeText(e.createTime);
  le.modified = TimeText(e.modifyTime);
  le.accessed = TimeText(e.accessTime);
  le.record = index;
  le.id = e.recordNo;
  std::int64_t secs = 0;
  if (e.modifyTime != kNoFileTime && FileTimeToUnix(e.modifyTime, &secs)) le.modified_unix = secs;
  return le;
}

void CNtfsView::Reset() {
  m_arrMftView.clear();
  listing_ = {};
}

void CNtfsView::ShowNtfsRoot() {
  m_dqNtfsPath.push_back(kRootRecordNo);
  ShowNtfsDirectory(kRootRecordNo);
}

void CNtfsView::ShowNtfsDirectory(std::uint32_t nDirNo) {
  m_arrMftView.clear();
  listing_ = {};
  if (nDirNo != kRootRecordNo) {
    ListedEntry up;
    up.name = kGoUp;
    up.directory = true;
    up.go_up = true;
    listing_.dirs.push_back(std::move(up));
  }
  for (std::uint32_t index : model_->Children(nDirNo)) {
    const _tagMFTDir& e = model_->m_arrMftEntries[index];
    if (nDirNo == kRootRecordNo && e.recordNo == kRootRecordNo) continue;
    m_arrMftView.push_back(index);
    if (e.isDirectory) {
      listing_.dirs.push_back(MakeEntry(index));
    } else {
      listing_.files.push_back(MakeEntry(index));
    }
  }
}

bool CNtfsView::FindMftRecordNo(std::string_view strName, bool bDeleted, std::uint32_t* pnRecNo) const {
  for (std::uint32_t index : m_arrMftView) {
    const _tagMFTDir& e = model_->m_arrMftEntries[index];
    if (static_cast<bool>(e.isDeleted) == bDeleted && DisplayName(e) == strName) {
      *pnRecNo = e.recordNo;
      return true;
    }
  }
  return false;
}

bool CNtfsView::FindMftViewEntry(std::string_view strName, bool bDeleted, std::string_view strCreated,
                                 const _tagMFTDir** pEntry) const {
  for (std::uint32_t index : m_arrMftView) {
    const _tagMFTDir& e = model_->m_arrMftEntries[index];
    if (static_cast<bool>(e.isDeleted) == bDeleted && DisplayName(e) == strName &&
        TimeText(e.createTime) == strCreated) {
      *pEntry = &e;
      return true;
    }
  }
  return false;
}

}  // namespace fernquill
