#include "navigator/recovery_run.h"

#include "navigator/messages.h"

namespace fernquill {

RecoveryReport RunRecovery(const Engine& engine, const std::vector<PlacedFile>& files, const std::string& dest,
                           const RecoveryEvents& events) {
  RecoverControl ctl;
  ctl.cancel = events.cancel;
  if (events.on_file) ctl.on_file = [&events](const std::string& name) { events.on_file(RecoveringFileText(name)); };
  ctl.progress = events.progress;
  RecoveryReport r;
  r.summary = RecoverIntoFolders(engine, files, dest, ctl);
  r.cancelled = r.summary.cancelled || ctl.cancelled();
  if (r.cancelled) {
    r.message = CancelledMessage(r.summary);
  } else {
    r.message = CompletionMessage(r.summary);
    r.details = RecoveryDetails(r.summary, dest);
  }
  return r;
}

}  // namespace fernquill
