#include "navigator/recovery_run.h"

#include <algorithm>

#include "navigator/messages.h"

namespace fernquill {

RecoveryReport RunRecovery(const Engine& engine, const std::vector<PlacedFile>& files, const std::string& dest,
                           const RecoveryEvents& events) {
  RecoverControl ctl;
  ctl.cancel = events.cancel;
  // The counts. The copy names each file as it starts; the files before it in the list are
  // finished (copied, failed, or passed over as a directory or after the volume went). The
  // bytes are the sizes of those and what the copy of this one says it has done, never more
  // than its size.
  RecoveryCounts counts;
  counts.files_total = files.size();
  for (const PlacedFile& f : files) counts.bytes_total += f.entry.size;
  std::size_t next = 0;     // the first file not yet started
  std::size_t counted = 0;  // the files whose sizes are in before
  std::uint64_t before = 0, current_size = 0;
  std::string notice;
  const auto report_counts = [&] {
    if (events.counts)
      events.counts(notice + " " + RecoveryCountText(counts.files_done, counts.files_total, counts.bytes_done,
                                                      counts.bytes_total),
                    counts);
  };
  ctl.on_file = [&](const std::string& name) {
    std::size_t at = next;
    while (at < files.size() && (files[at].entry.directory || RecoveredFileName(files[at].entry) != name)) ++at;
    if (at == files.size()) at = std::min(next, files.size() - 1);  // not found by its name: the next one
    for (; counted < at; ++counted) before += files[counted].entry.size;
    current_size = files[at].entry.size;
    counts.files_done = at;
    next = at + 1;
    counts.bytes_done = before;
    notice = RecoveringFileText(name);
    report_counts();
    if (events.on_file) events.on_file(notice);
  };
  ctl.progress = [&](std::uint64_t done, std::uint64_t total) {
    counts.bytes_done = before + std::min(done, current_size);
    report_counts();
    if (events.progress) events.progress(done, total);
  };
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
  // The last file's end is no next file's start: the counts say the run is through.
  if (!r.cancelled && !files.empty()) {
    counts.files_done = files.size();
    counts.bytes_done = counts.bytes_total;
    report_counts();
  }
  if (r.cancelled) {
    r.message = CancelledMessage(r.summary);
    r.cancelled_status = CancelledStatus(r.summary, files.size());
  } else {
    r.message = CompletionMessage(r.summary);
    r.warning = CompletionIsWarning(r.summary);
    r.details = RecoveryDetails(r.summary, dest);
    if (several) r.details = std::string(kKeptFoldersNote) + (r.details.empty() ? "" : "\n") + r.details;
  }
  return r;
}

}  // namespace fernquill
