// One volume from open to close, for every window and the command line: the volume opened and
// loaded with its root listed, the passes over the whole volume that follow (today the survey;
// each later whole-volume pass is one more phase here), progress with the phase it belongs to,
// stop, and what the user is told about damage met on the way. What the volume's engine does
// is asked of the engine (EngineAbilities); no caller names a kind of file system.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "navigator/navigator.h"

namespace fernquill {

// The steps of a session, in their order.
enum class ScanPhase : std::uint8_t {
  kOpen,    // the boot sector read and the volume's kind decided
  kLoad,    // what the root's listing needs (NTFS: the whole MFT); the root listed
  kSurvey,  // which clusters each entry claims (recoverability), folders in free space
  kDeep,    // the deep scan: every byte of the volume read once for old metadata and file contents
};

// Progress of one phase, in the unit its engine reports (MFT clusters, sectors, …).
using PhaseProgressFn = std::function<void(ScanPhase phase, std::uint64_t done, std::uint64_t total)>;

struct SessionControl {
  const std::atomic<bool>* stop = nullptr;  // set by another thread to stop the phase running
  PhaseProgressFn progress;
  // Called on the working thread as a phase starts. long_running: the phase reads much of the
  // volume (a whole MFT, every cluster), so a window offers stop and shows progress at once.
  std::function<void(ScanPhase phase, bool long_running)> phase_started;
};

// The whole-volume passes a loaded volume has not had yet. They touch only the volume's engine,
// which they keep alive, so they may run on another thread while the session is browsed, or
// after it has gone on to another volume (ScanSession::Owns then says so).
class PendingPasses {
 public:
  bool empty() const { return phases_.empty(); }
  const std::vector<ScanPhase>& phases() const { return phases_; }
  // Runs them in order; ends at the first that does not end kOk (kStopped keeps nothing of it).
  ScanError Run(const SessionControl& ctl) const;

 private:
  friend class ScanSession;
  std::shared_ptr<Engine> engine_;
  std::vector<ScanPhase> phases_;
};

class ScanSession {
 public:
  // Open, then Load: the volume and its root, on the caller's thread (a window's worker).
  // Memory running out is kNoMemory, with nothing kept.
  ScanError Scan(const VolumeSource& source, const SessionControl& ctl);
  // The boot sector and the kind, in that order, so that the outcome names the first step that
  // failed (kNoDrive, kReadBoot, kUnknownFormat, kParseBoot). Forgets the volume before.
  ScanError Open(const VolumeSource& source);
  // Loads the volume opened (kLoadRoot when its root cannot be read); kStopped keeps what was read.
  ScanError Load(const SessionControl& ctl);
  // Takes an engine (tests, in-memory volumes) and loads it as Load does.
  ScanError Adopt(std::unique_ptr<Engine> engine, const SessionControl& ctl = {});
  // The deep scan of source: the volume opened, loaded and surveyed as Scan and RunPasses do
  // when an engine recognises it, then every byte of source read once (ScanPhase::kDeep,
  // progress in bytes) for the file systems that were there before and for files by their
  // content; the session then shows the volume with what was found (deep/deep_scan.h). A
  // source that no engine recognises, or whose root cannot be read, is searched all the same.
  // kStopped during the pass shows what was found up to then.
  ScanError DeepScan(const VolumeSource& source, const SessionControl& ctl);
  // Forgets the volume.
  void Close() { nav_.Reset(); }

  // Whether the survey looks for folders in free space (on unless turned off before it runs).
  void SetOrphanSearch(bool on);
  // The passes still to run over the loaded volume; empty before Load and once they have run.
  PendingPasses Pending() const;
  // Whether passes were made for the volume this session still shows.
  bool Owns(const PendingPasses& passes) const { return passes.engine_ != nullptr && passes.engine_ == nav_.shared_engine(); }
  // Runs the pending passes here and now, then shows the directory shown again with what they
  // learnt (the orphan folder at the root, recoverability). For callers that scan on one
  // thread from start to end (the command line, the Windows dialog's worker).
  ScanError RunPasses(const SessionControl& ctl);

  // What the engine of the volume opened does; all false before Open.
  EngineAbilities abilities() const;
  // What the user is told beside the scan's outcome: damage met while opening and loading (a
  // backup boot region read, a damaged case table), one text each; and the metadata that could
  // not be read ("" when none).
  std::vector<std::string> Notices() const { return nav_.Notices(); }
  std::string UnreadableNotice() const;

  const std::string& drive() const { return nav_.drive(); }
  // The errno of a volume the last Open could not open at all (0 otherwise): what
  // ScanMessage(e, drive, open_errno) tells apart from an unknown format.
  int open_errno() const { return nav_.open_errno(); }
  // The volume's kind as the user reads it ("FAT32", "NTFS", …): for display only.
  const std::string& kind() const { return nav_.kind(); }
  bool loaded() const { return nav_.loaded(); }

  // The display state of the volume: the directory shown, the way back up.
  Navigator& navigator() { return nav_; }
  const Navigator& navigator() const { return nav_; }

 private:
  Navigator nav_;
};

// The message for a directory that could not be opened, by why.
const char* OpenDirErrorText(ListProblem problem);

}  // namespace fernquill
