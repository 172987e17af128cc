/*
 * Drives a navigator through the phases of a scan: open, load, survey and, on request, a deep
 * search whose result replaces the volume shown. Pending collects the passes still due together
 * with a share of the engine, so they can run without touching the navigator; RunPasses runs them
 * and then refreshes the listing. The steps that work on the navigator turn std::bad_alloc into
 * kNoMemory and reset it, so no half-built state stays behind.
 */
#include "navigator/scan_session.h"

#include <new>

#include "deep/deep_scan.h"
#include "navigator/messages.h"

namespace fernquill {
namespace {

// The engine's control for one phase: the session's stop flag, progress tagged with the phase.
ScanControl PhaseControl(const SessionControl& ctl, ScanPhase phase) {
  // The progress callback holds ctl by reference, so ctl must outlive the returned control.
  // Without a callback from the caller, progress stays empty.
  ScanControl c;
  c.stop = ctl.stop;
  if (ctl.progress) c.progress = [&ctl, phase](std::uint64_t done, std::uint64_t total) { ctl.progress(phase, done, total); };
  return c;
}

void Started(const SessionControl& ctl, ScanPhase phase, bool long_running) {
  if (ctl.phase_started) ctl.phase_started(phase, long_running);
}

}  // namespace

// Ends at the first pass that does not return kOk. Memory exhaustion is not caught here; RunPasses
// does that for its own call.
ScanError PendingPasses::Run(const SessionControl& ctl) const {
  for (ScanPhase phase : phases_) {
    Started(ctl, phase, true);
    ScanError e = ScanError::kOk;
    switch (phase) {
      case ScanPhase::kSurvey: e = engine_->Survey(PhaseControl(ctl, phase)); break;
      // Pending does not queue these phases; they count as done.
      case ScanPhase::kOpen:
      case ScanPhase::kLoad:
      case ScanPhase::kDeep: break;
    }
    if (e != ScanError::kOk) return e;
  }
  return ScanError::kOk;
}

// Survey passes are not run here; they stay due and Pending reports them.
ScanError ScanSession::Scan(const VolumeSource& source, const SessionControl& ctl) {
  const ScanError e = Open(source);
  return e == ScanError::kOk ? Load(ctl) : e;
}

ScanError ScanSession::Open(const VolumeSource& source) {
  try {
    return nav_.Begin(source);
  } catch (const std::bad_alloc&) {
    nav_.Reset();
    return ScanError::kNoMemory;
  }
}

ScanError ScanSession::Load(const SessionControl& ctl) {
  // With no engine open, abilities() gives the defaults and the navigator's Load answers kNoDrive.
  Started(ctl, ScanPhase::kLoad, abilities().long_load);
  try {
    return nav_.Load(PhaseControl(ctl, ScanPhase::kLoad));
  } catch (const std::bad_alloc&) {
    nav_.Reset();  // what was half built is no listing
    return ScanError::kNoMemory;
  }
}

ScanError ScanSession::Adopt(std::unique_ptr<Engine> engine, const SessionControl& ctl) {
  nav_.Reset();
  if (!engine) return ScanError::kNoDrive;
  // Asked before the move below, after which engine is null.
  Started(ctl, ScanPhase::kLoad, engine->Abilities().long_load);
  try {
    return nav_.Adopt(std::move(engine), PhaseControl(ctl, ScanPhase::kLoad));
  } catch (const std::bad_alloc&) {
    nav_.Reset();
    return ScanError::kNoMemory;
  }
}

// Other open errors, such as an unknown format, do not end the scan: the source is then searched
// with current left null. A volume that opens is loaded and surveyed first, so the search starts
// from an engine that has learnt all it can.
ScanError ScanSession::DeepScan(const VolumeSource& source, const SessionControl& ctl) {
  try {
    ScanError e = Open(source);
    // An image this build cannot read has no bytes to search either.
    if (e == ScanError::kNoDrive || e == ScanError::kNoMemory || e == ScanError::kImageFormat) return e;
    std::shared_ptr<Engine> current;
    if (e == ScanError::kOk) {
      e = Load(ctl);
      if (e == ScanError::kOk) e = RunPasses(ctl);
      if (e == ScanError::kStopped || e == ScanError::kNoMemory) return e;
      // A volume whose root cannot be read is searched as one no engine knows.
      if (e == ScanError::kOk) current = nav_.survey_engine();
    }
    Started(ctl, ScanPhase::kDeep, true);
    DeepScanResult found;
    const ScanError d = RunDeepScan(source, current.get(), PhaseControl(ctl, ScanPhase::kDeep), &found);
    // A stopped search still goes on to show what it found.
    if (d != ScanError::kOk && d != ScanError::kStopped) return d;
    // The view takes over the share in current, so the old engine outlives the navigator's reset.
    // ctl is not passed, so a stop already raised does not cut short the loading of the view.
    const ScanError a = nav_.Adopt(MakeDeepView(source, std::move(current), std::move(found)));
    if (a != ScanError::kOk) return a;
    // d, not kOk, so the caller still learns of a stop although the view is shown.
    return d;
  } catch (const std::bad_alloc&) {
    nav_.Reset();
    return ScanError::kNoMemory;
  }
}

void ScanSession::SetOrphanSearch(bool on) {
  if (const std::shared_ptr<Engine> engine = nav_.survey_engine()) engine->SetOrphanPass(on);
}

PendingPasses ScanSession::Pending() const {
  PendingPasses p;
  if (!nav_.loaded()) return p;
  p.engine_ = nav_.survey_engine();
  if (p.engine_->Abilities().survey && !p.engine_->Surveyed()) p.phases_.push_back(ScanPhase::kSurvey);
  // With nothing due the share is dropped, so empty passes do not keep the volume's engine alive.
  if (p.phases_.empty()) p.engine_.reset();
  return p;
}

ScanError ScanSession::RunPasses(const SessionControl& ctl) {
  const PendingPasses passes = Pending();
  if (passes.empty()) return ScanError::kOk;
  ScanError e = ScanError::kOk;
  try {
    e = passes.Run(ctl);
    std::vector<Entry> entries;
    // The directory is read again only after a full success. If that read fails, the old listing
    // stays and kOk is still returned.
    if (e == ScanError::kOk && nav_.CurrentDir() != nullptr && nav_.ReadDirectory(*nav_.CurrentDir(), &entries))
      nav_.Refresh(std::move(entries));
  } catch (const std::bad_alloc&) {
    nav_.Reset();
    e = ScanError::kNoMemory;
  }
  return e;
}

EngineAbilities ScanSession::abilities() const {
  const Engine* engine = nav_.engine();
  return engine != nullptr ? engine->Abilities() : EngineAbilities{};
}

std::string ScanSession::UnreadableNotice() const { return UnreadableMessage(nav_.UnreadableClusters()); }

const char* OpenDirErrorText(ListProblem problem) {
  switch (problem) {
    case ListProblem::kRecord: return kMftRecordErrorText;
    case ListProblem::kTable: return kReadDiskErrorText;
    case ListProblem::kNone:
    case ListProblem::kDirectory: break;
  }
  return kReadDirErrorText;
}

}  // namespace fernquill
