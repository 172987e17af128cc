// What a window shows of one volume: its engine, the directory shown with its tree items and
// rows, and the way back up. The window and the command line both work through it. The reads
// behind a listing can be made on a worker (ReadDirectory); the navigator itself belongs to one
// thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "navigator/listing.h"

namespace fernquill {

class Navigator {
 public:
  // Opens the volume: its kind and boot sector, in that order, so the outcome names the first
  // step that failed (kNoDrive, kReadBoot, kUnknownFormat, kParseBoot). Forgets the volume
  // shown before, whatever the outcome.
  ScanError Begin(const VolumeSource& source);
  // Loads the volume begun above (NTFS: the whole MFT scan) and lists its root. May run on a
  // worker thread; nothing else may touch the navigator meanwhile. kLoadRoot when the root
  // cannot be read.
  ScanError Load(const ScanControl& ctl);
  // Takes an engine (tests, fuzzing, in-memory volumes) and loads it as Load does.
  ScanError Adopt(std::unique_ptr<Engine> engine, const ScanControl& ctl = {});
  // Forgets the volume: nothing shown, nothing loaded.
  void Reset();

  const std::string& drive() const { return m_strDrive; }
  // Why the last Begin could not open the volume at all (errno; 0 when it opened): see
  // OpenEngine.
  int open_errno() const { return open_errno_; }
  // "FAT", "FAT32" or "NTFS" of the last volume whose kind was recognised.
  const std::string& kind() const { return m_strFsType; }
  bool loaded() const { return engine_ != nullptr && loaded_; }
  const Engine* engine() const { return engine_.get(); }
  std::shared_ptr<const Engine> shared_engine() const { return engine_; }
  // For the engine's survey, which may run on a worker while this navigator is used (see
  // Engine::Survey); the listings shown until then are marked to be read again (Refresh).
  std::shared_ptr<Engine> survey_engine() const { return engine_; }
  // MFT clusters the last load could not read (see Engine::UnreadableClusters).
  std::uint64_t UnreadableClusters() const { return engine_ ? engine_->UnreadableClusters() : 0; }
  // What the window and the command line say of damage met while opening and loading the
  // volume, beside the scan's outcome: the backup boot region read instead of the main one, a
  // damaged table of upper-case letters (texts of messages.h). Empty when there is none.
  std::vector<std::string> Notices() const;

  // The directory shown; empty until loaded.
  const Listing& Current() const;
  // The entry of the directory shown; null until loaded.
  const Entry* CurrentDir() const { return stack_.empty() ? nullptr : &stack_.back().dir; }
  // Displayed names from the root to the directory shown, joined by '/'; "" at the root.
  std::string CurrentPath() const;
  bool AtRoot() const { return stack_.size() <= 1; }
  // The displayed name of the directory shown; "" at the root.
  std::string CurrentName() const { return stack_.empty() ? std::string() : stack_.back().name; }

  // Opens Current().dirs[i]: a subdirectory, a deleted directory or the go-up item. False (the
  // listing unchanged) when it cannot be opened; *problem (when given) then says why.
  bool OpenDir(std::size_t i, ListProblem* problem = nullptr);
  // The two halves of OpenDir, for a window that reads on a worker: ReadDirectory only reads
  // (any thread, while the navigator is not changed), Enter shows what it read.
  bool ReadDirectory(const Entry& dir, std::vector<Entry>* out, ListProblem* problem = nullptr) const;
  void Enter(const ListedEntry& dir, std::vector<Entry> entries);
  // Back to the directory above; false at the root. A directory above that was marked stale is
  // read again (kept as it was when that fails).
  bool GoUp();
  // After the engine learnt more (a survey ended): every directory on the path is marked stale,
  // and the one shown takes the entries read anew.
  void Refresh(std::vector<Entry> entries);
  // NTFS by record number: the root again (a new path starts there), or directory nDirNo
  // shown below the directory shown. False when nothing is loaded.
  bool ShowNtfsRoot();
  bool ShowNtfsDirectory(std::uint32_t nDirNo);
  // Opens the directory named by displayed names ("a/b"), starting at the root. Where names
  // repeat, the first match wins, as in a listing. With any_case, when no directory has
  // exactly that path, the walk is made again matching names without regard to case, by the
  // volume's rule (Engine::FoldedName: ASCII letters, or exFAT's up-case table); an exact
  // match still wins at each step. False when a step cannot be taken.
  bool OpenPath(const std::string& path, bool any_case = false);

  // Record numbers or first clusters from the root to the directory shown, the back naming
  // the directory shown; root markers 0 (FAT, FAT32) and 5 (NTFS). Only the stack of the
  // volume's kind is filled. exFAT has a stack of its own: its references carry flags above
  // the 32 bits of the cluster (Entry::ref.id whole).
  std::deque<std::uint32_t> m_dqFat12Path;
  std::deque<std::uint32_t> m_dqFat32Path;
  std::deque<std::uint32_t> m_dqNtfsPath;
  std::deque<std::uint64_t> m_dqExfatPath;
  // The stack of the volume's kind, widened.
  std::deque<std::uint64_t> PathStack() const;
  // NTFS: the model indices of the entries shown, in model order, directories and files mixed.
  std::vector<std::uint32_t> m_arrMftView;
  // FAT, FAT32: the records of the directory shown, in on-disk order (only the array of the
  // volume's kind is filled).
  std::vector<Entry> m_arrFat12Items;
  std::vector<Entry> m_arrFat32Items;


 private:
  struct Level {
    Entry dir;
    std::string name;  // displayed name; "" for the root
    Listing listing;
    bool stale = false;
  };
  void Push(Entry dir, std::string name, Listing listing);
  void SyncPathStacks();
  bool WalkPath(const std::string& path, bool fold);

  std::string m_strDrive;
  std::string m_strFsType;
  std::shared_ptr<Engine> engine_;
  bool loaded_ = false;
  int open_errno_ = 0;
  std::vector<Level> stack_;  // root first; the back is shown
};

}  // namespace fernquill
