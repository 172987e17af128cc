#include "navigator/recovery_run.h"

#include <algorithm>

#include "navigator/messages.h"

namespace fernquill {

RecoveryReport RunRecovery(const Engine& engine, const std::vector<PlacedFile>& files, const std::string& dest,
                           const RecoveryEvents& events) {
  RecoverControl ctl;
  ctl.cancel = events.cancel;
  if (events.on_file) ctl.on_file = [&events](const std::string& name) { events.on_file(RecoveringFileText(name)); };
  ctl.progress = events.progress;
  RecoveryReport r;
  // Files ticked in one folder go straight into the destination, as the rows on screen are;
  // only files ticked in several folders keep their folders below it, and the notice says so.
  const bool several = std::any_of(files.begin(), files.end(), [&](const PlacedFile& f) { return f.folder != files.front().folder; });
  if (several) {
    r.summary = RecoverIntoFolders(engine, files, dest, ctl);
  } else {
    std::vector<PlacedFile> flat = files;
    for (PlacedFile& f : flat) f.folder.clear();
    r.summary = RecoverIntoFolders(engine, flat, dest, ctl);
  }
  r.cancelled = r.summary.cancelled || ctl.cancelled();
  if (r.cancelled) {
    r.message = CancelledMessage(r.summary);
  } else {
    r.message = CompletionMessage(r.summary);
    r.warning = CompletionIsWarning(r.summary);
    r.details = RecoveryDetails(r.summary, dest);
    if (several) r.details = std::string(kKeptFoldersNote) + (r.details.empty() ? "" : "\n") + r.details;
  }
  return r;
}

}  // namespace fernquill
