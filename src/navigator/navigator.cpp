/*
 * Walks one volume through its engine and keeps the way from the root to the directory shown as a
 * stack of levels, each holding its own listing. Begin opens an engine and Load then reads the
 * volume and pushes the root, while Adopt does both for an engine made elsewhere. Moves down read
 * the directory first and push a level only if that worked; moves up pop one. After such a change
 * SyncPathStacks rebuilds the public arrays and path stacks, which are only copies of what the
 * stack holds.
 */
#include "navigator/navigator.h"

#include "navigator/messages.h"

#include "volume/volume_list.h"
#include "util/text.h"

namespace fernquill {

ScanError Navigator::Begin(const VolumeSource& source) {
  Reset();
  m_strDrive = source.path;
  ScanError e = ScanError::kOk;
  std::string kind;
  std::unique_ptr<Engine> engine = OpenEngine(source, &e, &kind, &open_errno_);
  // Reset keeps the old kind, so an empty answer here leaves the last recognised one in place.
  if (!kind.empty()) m_strFsType = kind;
  engine_ = std::move(engine);
  return e;
}

ScanError Navigator::Load(const ScanControl& ctl) {
  if (!engine_) return ScanError::kNoDrive;
  // The old levels go before the engine loads, so a load that fails leaves nothing shown.
  stack_.clear();
  SyncPathStacks();
  loaded_ = false;
  ScanError e = engine_->Load(ctl);
  // A stopped load goes on: the root is listed from what was read, and kStopped is still returned
  // with the volume loaded.
  if (e != ScanError::kOk && e != ScanError::kStopped) return e;
  const Entry root = engine_->Root();
  std::vector<Entry> entries;
  if (!engine_->List(root, &entries)) return ScanError::kLoadRoot;
  Push(root, {}, MakeListing(std::move(entries), true));
  // Set only after the push, so loaded() implies at least one level on the stack; CurrentDir() can
  // then be dereferenced.
  loaded_ = true;
  return e;
}

ScanError Navigator::Adopt(std::unique_ptr<Engine> engine, const ScanControl& ctl) {
  Reset();
  if (!engine) return ScanError::kNoDrive;
  // Path and kind are read before the move empties the pointer, and the kind must be set before
  // Load, whose Push picks the arrays by it.
  m_strDrive = engine->Source().path;
  m_strFsType = engine->Kind();
  engine_ = std::move(engine);
  return Load(ctl);
}

std::vector<std::string> Navigator::Notices() const {
  std::vector<std::string> out;
  if (!engine_) return out;
  if (engine_->UsedBackupBoot()) out.emplace_back(kBackupBootText);
  if (engine_->CaseTableDamaged()) out.emplace_back(kCaseTableDamagedText);
  if (engine_->BytesPastEnd() != 0) out.push_back(CutShortMessage(engine_->BytesPastEnd()));
  const DamageCounts d = engine_->Damage();
  if (std::string damage = DamageMessage(d); !damage.empty())
    out.push_back(std::move(damage));
  return out;
}

void Navigator::Reset() {
  engine_.reset();
  open_errno_ = 0;
  loaded_ = false;
  stack_.clear();
  SyncPathStacks();
}

// The reference points into the top level of stack_, so a later push or pop can leave it dangling.
const Listing& Navigator::Current() const {
  static const Listing kEmpty;
  return stack_.empty() ? kEmpty : stack_.back().listing;
}

std::string Navigator::CurrentPath() const {
  std::string p;
  // Starts at 1 because the root's name is empty: levels "", "docs", "old" give "docs/old".
  for (std::size_t i = 1; i < stack_.size(); ++i) {
    if (!p.empty()) p += '/';
    p += stack_[i].name;
  }
  return p;
}

bool Navigator::ReadDirectory(const Entry& dir, std::vector<Entry>* out, ListProblem* problem) const {
  ListOptions opt;
  opt.problem = problem;
  return engine_ != nullptr && engine_->List(dir, out, opt);
}

void Navigator::Enter(const ListedEntry& dir, std::vector<Entry> entries) {
  Push(dir.entry, dir.name, MakeListing(std::move(entries), false));
}

bool Navigator::GoUp() {
  if (stack_.size() <= 1) return false;
  stack_.pop_back();
  Level& up = stack_.back();
  // Only the level now shown is read again; stale levels above it wait for their own turn. The
  // mark goes even when the read fails, so the old listing is kept and not retried.
  if (up.stale) {
    std::vector<Entry> entries;
    if (ReadDirectory(up.dir, &entries)) up.listing = MakeListing(std::move(entries), stack_.size() == 1);
    up.stale = false;
  }
  SyncPathStacks();
  return true;
}

void Navigator::Refresh(std::vector<Entry> entries) {
  if (stack_.empty()) return;
  // With three levels this costs no read now: the top takes the given entries and the two above
  // are read when GoUp reaches them.
  for (Level& l : stack_) l.stale = true;
  stack_.back().listing = MakeListing(std::move(entries), stack_.size() == 1);
  stack_.back().stale = false;
  SyncPathStacks();
}

bool Navigator::ShowNtfsRoot() {
  if (!loaded()) return false;
  while (GoUp()) {
  }
  return true;
}

bool Navigator::ShowNtfsDirectory(std::uint32_t nDirNo) {
  if (!loaded()) return false;
  // A record not listed here can still be opened: it gets a bare entry with the number, no name,
  // and the shown directory as parent. A listed entry replaces all of that.
  ListedEntry dir;
  dir.directory = true;
  dir.entry.directory = true;
  dir.entry.ref.id = nDirNo;
  dir.entry.parent = CurrentDir()->ref;
  // Named as its entry in the directory shown names it, when it is there.
  for (const ListedEntry& d : Current().dirs)
    if (!d.go_up && d.entry.ref.id == nDirNo) dir = d;
  std::vector<Entry> entries;
  if (!ReadDirectory(dir.entry, &entries)) return false;
  Enter(dir, std::move(entries));
  return true;
}

bool Navigator::OpenDir(std::size_t i, ListProblem* problem) {
  if (!loaded() || i >= Current().dirs.size()) return false;
  // A copy, so the item does not depend on the listing inside stack_, which Enter adds to.
  const ListedEntry item = Current().dirs[i];
  if (item.go_up) return GoUp();
  std::vector<Entry> entries;
  if (!ReadDirectory(item.entry, &entries, problem)) return false;
  Enter(item, std::move(entries));
  return true;
}

// The exact walk covers the whole path before any folding. A failed walk stays at the last
// directory it reached and does not go back to the one shown before.
bool Navigator::OpenPath(const std::string& path, bool any_case) {
  if (WalkPath(path, false)) return true;
  return any_case && WalkPath(path, true);
}

bool Navigator::WalkPath(const std::string& path, bool fold) {
  if (!loaded()) return false;
  while (GoUp()) {
  }
  std::size_t start = 0;
  // Empty parts are skipped, so "/a//b/" walks a, then b, and "" just shows the root. The last
  // part sets start past size(), which ends the loop.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    start = slash == std::string::npos ? path.size() + 1 : slash + 1;
    if (part.empty()) continue;
    const auto& dirs = Current().dirs;
    // dirs.size() stands for "not found"; it also stops both searches at their first match, so the
    // folded one does nothing after an exact hit.
    std::size_t found = dirs.size();
    for (std::size_t i = 0; i < dirs.size() && found == dirs.size(); ++i)
      if (!dirs[i].go_up && dirs[i].name == part) found = i;
    if (fold) {
      const std::string folded = engine_->FoldedName(part);
      for (std::size_t i = 0; i < dirs.size() && found == dirs.size(); ++i)
        if (!dirs[i].go_up && engine_->FoldedName(dirs[i].name) == folded) found = i;
    }
    // OpenDir changes stack_, so dirs must not be used after it; the next turn fetches it afresh.
    if (found == dirs.size() || !OpenDir(found)) return false;
  }
  return true;
}

void Navigator::Push(Entry dir, std::string name, Listing listing) {
  stack_.push_back({std::move(dir), std::move(name), std::move(listing)});
  SyncPathStacks();
}

// Everything is cleared and rebuilt from the top level and the path, so nothing of another kind or
// volume remains. An empty stack leaves all of them empty.
void Navigator::SyncPathStacks() {
  m_arrMftView.clear();
  m_arrFat12Items.clear();
  m_arrFat32Items.clear();
  if (!stack_.empty()) {
    const Listing& l = stack_.back().listing;
    if (m_strFsType == kKindNtfs) {
      m_arrMftView.reserve(l.order.size());
      for (std::size_t i = 0; i < l.order.size(); ++i)
        m_arrMftView.push_back(static_cast<std::uint32_t>(l.InOrder(i).entry.ref.slot));
    } else {
      // Any kind but NTFS and FAT32 lands in m_arrFat12Items, exFAT included.
      std::vector<Entry>& items = m_strFsType == kKindFat32 ? m_arrFat32Items : m_arrFat12Items;
      items.reserve(l.order.size());
      for (std::size_t i = 0; i < l.order.size(); ++i) items.push_back(l.InOrder(i).entry);
    }
  }
  m_dqFat12Path.clear();
  m_dqFat32Path.clear();
  m_dqNtfsPath.clear();
  m_dqExfatPath.clear();
  if (stack_.empty()) return;
  // Returns before the cast below, which would drop the upper 32 bits of an id.
  if (m_strFsType == kKindExfat) {
    for (const Level& l : stack_) m_dqExfatPath.push_back(l.dir.ref.id);
    return;
  }
  std::deque<std::uint32_t>& path = m_strFsType == kKindNtfs ? m_dqNtfsPath : m_strFsType == kKindFat32 ? m_dqFat32Path : m_dqFat12Path;
  for (const Level& l : stack_) path.push_back(static_cast<std::uint32_t>(l.dir.ref.id));
}

// The choice by kind must match the one in SyncPathStacks, or an empty stack would be returned.
std::deque<std::uint64_t> Navigator::PathStack() const {
  if (m_strFsType == kKindExfat) return m_dqExfatPath;
  const std::deque<std::uint32_t>& path =
      m_strFsType == kKindNtfs ? m_dqNtfsPath : m_strFsType == kKindFat32 ? m_dqFat32Path : m_dqFat12Path;
  return {path.begin(), path.end()};
}

}  // namespace fernquill
