// fernquill-cli: the command-line companion of the window, for scripts and benchmarks.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "navigator/columns.h"
#include "navigator/filter.h"
#include "navigator/messages.h"
#include "navigator/scan_session.h"
#include "navigator/volume_texts.h"
#include "recovery/recover.h"
#include "util/text.h"
#include "volume/platform/platform.h"
#include "volume/volume_list.h"
#if FERNQUILL_MOUNT
#include "fuse/fuse_mount.h"
#endif

namespace fq = fernquill;
using nlohmann::json;

namespace {

// Names from a damaged disk may not be valid UTF-8: bad bytes become U+FFFD.
std::string Dump(const json& j, int indent = -1) {
  return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

int CmdVolumes(bool as_json) {
  bool listed = true;
  auto vols = fq::ListVolumes(&listed);
  if (!listed) {
    std::cerr << fq::kInitDrivesErrorText << "\n";
    return 1;
  }
  if (as_json) {
    json arr = json::array();
    for (const auto& v : vols)
      arr.push_back({{"path", v.path}, {"kind", v.kind}, {"label", v.label}, {"size", v.size},
                     {"readable", v.readable}, {"model", v.model}, {"partition", v.partition},
                     {"description", fq::VolumeEntryText(v)}});
    std::cout << Dump(arr, 2) << "\n";
    return 0;
  }
  if (vols.empty()) std::cerr << fq::kNoVolumesText << "\n";
  for (const auto& v : vols) std::cout << v.path << "\t" << fq::VolumeEntryText(v) << "\n";
  return 0;
}

// The volumes of one disk or image: its partitions, or the image itself.
int CmdDiskVolumes(const std::string& path, bool as_json) {
  fq::DiskInfo d;
  if (const fq::DiskError e = fq::InspectDisk(path, &d); e != fq::DiskError::kOk) {
    fq::Pick p;
    p.error = e == fq::DiskError::kImageFormat ? fq::PickError::kImageFormat : fq::PickError::kOpen;
    p.disk = d;
    std::cerr << fq::PickMessage(p, path) << "\n";
    return 1;
  }
  if (as_json) {
    json arr = json::array();
    for (const auto& v : d.volumes) {
      const char* problem = v.problem == fq::PartitionProblem::kOutside   ? "outside"
                            : v.problem == fq::PartitionProblem::kOverlap ? "overlap"
                                                                          : "";
      arr.push_back({{"path", fq::DiskVolumeName(d, v)}, {"kind", v.kind}, {"label", v.label}, {"size", v.size},
                     {"readable", true}, {"model", fq::platform::BaseName(path)}, {"partition", v.partition},
                     {"offset", v.source.offset}, {"type", v.type}, {"name", v.name},
                     {"container", v.container}, {"problem", problem}, {"usable", v.usable()},
                     {"format", d.format}, {"scheme", d.scheme}, {"description", fq::DiskVolumeText(d, v)}});
    }
    std::cout << Dump(arr, 2) << "\n";
    return 0;
  }
  for (const auto& v : d.volumes) std::cout << fq::DiskVolumeName(d, v) << "\t" << fq::DiskVolumeText(d, v) << "\n";
  return 0;
}

// The volume a VOLUME argument and --partition name; prints why when there is none.
bool PickOrSay(const std::string& name, int partition, fq::VolumeSource* out) {
  fq::Pick p = fq::PickVolume(name, partition);
  if (p.error != fq::PickError::kOk) {
    std::cerr << fq::PickMessage(p, name) << "\n";
    return false;
  }
  *out = p.source;
  return true;
}

// What a command wants from the whole-volume passes before it lists (FAT: the cluster map
// that decides recoverability and the clusters of deleted files; the orphan folder).
struct SurveyWish {
  bool survey = false;
  bool orphans = false;
  bool deep = false;  // the deep scan: every byte read for old file systems and files by content
};

// Opens and loads a volume (VOLUME and --partition), printing the product's message on failure.
bool LoadVolume(fq::ScanSession& session, const std::string& volume, int partition, SurveyWish wish = {}) {
  fq::VolumeSource source;
  if (!PickOrSay(volume, partition, &source)) return false;
  fq::SessionControl ctl;
  const bool tty = fq::platform::StderrIsTerminal();
  if (tty) {
    ctl.progress = [last = std::uint64_t(-1)](fq::ScanPhase, std::uint64_t done, std::uint64_t total) mutable {
      std::uint64_t pct = total ? done * 100 / total : 0;
      if (pct != last) {
        last = pct;
        std::fprintf(stderr, "\r%s %3llu%%", fq::kCliScanning, static_cast<unsigned long long>(pct));
      }
    };
  }
  fq::ScanError e = wish.deep ? session.DeepScan(source, ctl) : session.Scan(source, ctl);
  if (e == fq::ScanError::kOk && wish.survey && !wish.deep) {
    // Before anything is listed, so that the root shows the orphan folder. (A survey that
    // fails leaves the listings as without it.)
    session.SetOrphanSearch(wish.orphans);
    if (session.RunPasses(ctl) == fq::ScanError::kNoMemory) e = fq::ScanError::kNoMemory;
  }
  if (tty) std::fprintf(stderr, "\r            \r");
  for (const std::string& notice : session.Notices()) std::cerr << notice << "\n";
  if (e != fq::ScanError::kOk && e != fq::ScanError::kStopped) {
    std::cerr << fq::ScanMessage(e, volume) << "\n";
    return false;
  }
  const std::string unreadable = session.UnreadableNotice();
  if (!unreadable.empty()) std::cerr << unreadable << "\n";
  if (wish.deep && session.navigator().Current().dirs.empty() && session.navigator().Current().files.empty())
    std::cerr << fq::kDeepScanNothingText << "\n";
  return true;
}

// Whether a path starts in the orphan folder.
bool InOrphanFolder(const std::string& path) {
  const std::string name = fq::kOrphanFolderName;
  return path.compare(0, name.size(), name) == 0 && (path.size() == name.size() || path[name.size()] == '/');
}

// The displayed path of a visited directory: base, then the names below the walk's start.
std::string VisitPath(const std::string& base, const fq::DirVisit& v) {
  std::string p = base;
  for (std::size_t i = 1; i < v.path.size(); ++i) {
    if (!p.empty()) p += '/';
    p += fq::DisplayName(*v.path[i]);
  }
  return p;
}

// The file filter as typed: sizes take K, M or G (powers of 1024), days are YYYY-MM-DD.
struct FilterArgs {
  std::string name, type, min_size, max_size, since, until;
  fq::RowFilter filter;  // made by MakeFilter

  void AddTo(CLI::App* cmd) {
    cmd->add_option("--name", name, "文件名 (可用 * 和 ?，不区分大小写；无通配符时为包含)");
    cmd->add_option("--type", type, "类型: 图片 文档 音频 视频 压缩包 其他 (image document audio video archive other)");
    cmd->add_option("--min-size", min_size, "最小大小 (字节，可带 K/M/G)");
    cmd->add_option("--max-size", max_size, "最大大小 (字节，可带 K/M/G)");
    cmd->add_option("--since", since, "最早修改日期 YYYY-MM-DD");
    cmd->add_option("--until", until, "最晚修改日期 YYYY-MM-DD (含当天)");
  }
};

// Fills args.filter; false with a message when a value cannot be read.
// (--deleted-only stays apart: it keeps the directories in a listing, a filter does not.)
bool MakeFilter(FilterArgs& args) {
  fq::RowFilter& f = args.filter;
  f.name = args.name;
  auto bad = [](const char* what, const std::string& v) {
    std::cerr << fq::kCliBadFilter << what << ": " << v << "\n";
    return false;
  };
  if (!fq::ParseTypeGroup(args.type, &f.type)) return bad("--type", args.type);
  std::uint64_t n = 0;
  if (!args.min_size.empty()) {
    if (!fq::ParseSizeText(args.min_size, &n)) return bad("--min-size", args.min_size);
    f.min_size = n;
  }
  if (!args.max_size.empty()) {
    if (!fq::ParseSizeText(args.max_size, &n)) return bad("--max-size", args.max_size);
    f.max_size = n;
  }
  std::int64_t day = 0;
  if (!args.since.empty()) {
    if (!fq::ParseDay(args.since, &day)) return bad("--since", args.since);
    f.since = day;
  }
  if (!args.until.empty()) {
    if (!fq::ParseDay(args.until, &day)) return bad("--until", args.until);
    f.until = day;
  }
  return true;
}

struct ListOptions {
  std::string volume;
  int partition = 0;
  std::string path;
  bool recursive = false;
  bool deleted_only = false;
  bool as_json = false;
  FilterArgs filter;
  bool no_orphans = false;
  bool deep = false;
};

// Writes JSON values into a text through nlohmann-json's serializer, reusing one value of each
// type: a listing of a million entries then costs no allocation per value, where building a
// json object per entry would cost several.
class JsonValues {
 public:
  explicit JsonValues(std::string& out)
      : out_(nlohmann::detail::output_adapter<char>(out), ' ', json::error_handler_t::replace),
        text_(json::value_t::string),
        number_(json::value_t::number_unsigned) {}
  void Text(std::string_view s) {
    text_.get_ref<std::string&>().assign(s);
    out_.dump(text_, false, false, 0);
  }
  void Number(std::uint64_t n) {
    number_ = n;
    out_.dump(number_, false, false, 0);
  }

 private:
  nlohmann::detail::serializer<json> out_;
  json text_, number_;
};

// An entry of the JSON listing: "path", then these columns of the file list under their JSON
// keys, with "directory" after the status; "orphan" only when true and "stream" only when the
// entry is one.
constexpr fq::FileColumn::Id kJsonColumnsBefore[] = {fq::FileColumn::kName, fq::FileColumn::kStatus};
constexpr fq::FileColumn::Id kJsonColumnsAfter[] = {fq::FileColumn::kSize, fq::FileColumn::kCreated,
                                                    fq::FileColumn::kModified, fq::FileColumn::kAccessed,
                                                    fq::FileColumn::kRecoverability};
// A line of the text listing: "D " or "F ", then these columns, each followed by a tab (a
// column whose JSON value is a number, the size, gives its number), then the path.
constexpr fq::FileColumn::Id kTextColumns[] = {fq::FileColumn::kStatus, fq::FileColumn::kSize,
                                               fq::FileColumn::kModified};

// Listings can hold millions of entries: they are written as they are walked, in 64 KiB
// blocks, never built in memory.
class ListPrinter {
 public:
  explicit ListPrinter(const ListOptions& o) : o_(o), json_(buf_) {
    for (int c = 0; c < fq::FileColumn::kCount; ++c) {
      const fq::FileColumn& column = fq::ColumnOf(c);
      if (column.json_key != nullptr) json_prefix_[c] = std::string(", \"") + column.json_key + "\": ";
    }
  }

  void Directory(const std::string& base, const std::vector<fq::Entry>& entries) {
    for (const auto& e : entries)
      if (e.directory) Print(e, base);
    for (const auto& e : entries)
      if (!e.directory) Print(e, base);
    Flush(false);
  }

  // A damaged volume's JSON is an object: what the scan met ("damage"), then the entries.
  void Begin(const fq::DamageCounts& d) {
    if (!o_.as_json || !d.Any()) return;
    json damage = json::object();
    auto add = [&damage](const char* key, const fq::DamageCount& c) {
      if (c.fine == 0 && c.unreadable == 0 && c.corrupt == 0) return;
      damage[key] = {{"fine", c.fine}, {"unreadable", c.unreadable}, {"corrupt", c.corrupt}};
    };
    add("file_records", d.fileRecords);
    add("run_lists", d.runLists);
    add("directory_blocks", d.dirBlocks);
    add("entry_sets", d.entrySets);
    add("cluster_chains", d.clusterChains);
    // Every entry of a volume with two table copies is compared: entries alike are no news
    // until some differ.
    if (d.tableEntries.unreadable != 0 || d.tableEntries.corrupt != 0) add("table_entries", d.tableEntries);
    buf_ += "{\"damage\": " + Dump(damage) + ",\n \"entries\": ";
    object_ = true;
  }

  void Finish() {
    if (o_.as_json) buf_ += first_ ? "[]" : "\n]";
    if (o_.as_json) buf_ += object_ ? "}\n" : "\n";
    Flush(true);
  }

 private:
  void Print(const fq::Entry& e, const std::string& base) {
    if (o_.deleted_only && !e.deleted) return;
    fq::RemakeRow(e, local_, &row_);
    if (!o_.filter.filter.Matches(e, row_.name)) return;
    path_.assign(base);
    if (!path_.empty()) path_ += '/';
    path_ += row_.name;
    if (o_.as_json) {
      buf_ += first_ ? "[\n  {\"path\": " : ",\n  {\"path\": ";
      first_ = false;
      json_.Text(path_);
      for (const fq::FileColumn::Id c : kJsonColumnsBefore) JsonField(fq::ColumnOf(c));
      buf_ += e.directory ? ", \"directory\": true" : ", \"directory\": false";
      for (const fq::FileColumn::Id c : kJsonColumnsAfter) JsonField(fq::ColumnOf(c));
      if (e.orphan) buf_ += ", \"orphan\": true";
      if (!e.stream.empty()) {
        buf_ += ", \"stream\": ";
        json_.Text(e.stream);
      }
      if (e.carved) {
        // Its type is the extension it was named with (from the content, or ".jpg" alone).
        const auto dot = e.name.rfind('.');
        buf_ += ", \"carved\": {\"offset\": ";
        json_.Number(e.found_at);
        buf_ += ", \"type\": ";
        json_.Text(dot == std::string::npos ? std::string() : e.name.substr(dot + 1));
        buf_ += ", \"length\": ";
        json_.Number(e.size);
        buf_ += '}';
      }
      if (e.name_source == fq::NameSource::kFoundVolume) {
        buf_ += ", \"found_volume\": {\"kind\": ";
        json_.Text(e.name);
        buf_ += ", \"start\": ";
        json_.Number(e.found_at);
        buf_ += '}';
      }
      buf_ += '}';
      return;
    }
    buf_ += e.directory ? "D " : "F ";
    for (const fq::FileColumn::Id c : kTextColumns) {
      const fq::FileColumn& column = fq::ColumnOf(c);
      if (column.json == fq::FileColumn::Json::kNumber)
        buf_ += std::to_string(column.key(row_).number);
      else
        buf_ += column.text(row_, scratch_);
      buf_ += '\t';
    }
    buf_ += path_;
    buf_ += '\n';
  }

  void JsonField(const fq::FileColumn& column) {
    buf_ += json_prefix_[column.id];
    switch (column.json) {
      case fq::FileColumn::Json::kText: json_.Text(column.text(row_, scratch_)); break;
      case fq::FileColumn::Json::kNumber: json_.Number(column.key(row_).number); break;
      case fq::FileColumn::Json::kFlag: buf_ += column.key(row_).number != 0 ? "true" : "false"; break;
    }
  }

  void Flush(bool force) {
    if (force || buf_.size() > (1 << 16)) {
      std::fwrite(buf_.data(), 1, buf_.size(), stdout);
      buf_.clear();
    }
  }

  const ListOptions& o_;
  bool first_ = true;
  bool object_ = false;  // the entries are inside an object (Begin)
  std::string buf_;
  JsonValues json_;
  std::string path_;
  fq::ListedEntry row_;  // the entry being printed, made again in place for each
  std::string json_prefix_[fq::FileColumn::kCount];  // ", \"key\": " of each column the JSON holds
  std::string scratch_;
  fq::LocalTimeFormatter local_;  // one for the whole walk: its cache of zone offsets stays warm
};

int CmdList(const ListOptions& o) {
  fq::ScanSession session;
  fq::Navigator& nav = session.navigator();
  // The map of clusters for every listing; the search of free space for the orphan folder
  // when the listing goes into it or walks the whole tree.
  if (!LoadVolume(session, o.volume, o.partition, {true, !o.no_orphans && (o.recursive || InOrphanFolder(o.path)), o.deep}))
    return 1;
  if (!o.path.empty() && !nav.OpenPath(o.path, true)) {
    std::cerr << fq::kCliNoSuchDir << o.path << "\n";
    return 1;
  }
  const std::string base = nav.CurrentPath();
  ListPrinter printer(o);
  printer.Begin(nav.engine()->Damage());
  std::cout.flush();
  fq::ListOptions opt;
  opt.deleted_files_only = o.deleted_only;
  nav.engine()->Enumerate(
      *nav.CurrentDir(),
      [&](const fq::DirVisit& v) {
        const std::string path = VisitPath(base, v);
        // A directory whose clusters could not be read, or lie off the volume: what was read
        // is listed, and the directory named.
        if (!v.read_ok) std::cerr << fq::kCliDirUnreadable << path << "\n";
        printer.Directory(path, v.entries);
        return o.recursive;
      },
      {}, opt);
  printer.Finish();
  return 0;
}

struct RecoverOptions {
  std::string volume;
  int partition = 0;
  std::vector<std::string> paths;
  std::string to;
  bool recursive = false;
  bool deleted_only = false;
  FilterArgs filter;
  bool no_orphans = false;
  bool deep = false;
};

// Makes a new folder for a directory from the disk; an existing one of that name is left
// alone and "name (1)" is made instead. "" when none could be made (*err: why, as errno says).
std::string MakeFreshDir(const std::string& parent, const std::string& name, int* err) {
  const std::string safe = fq::SafeFileName(name);
  *err = EEXIST;
  for (int k = 0; k < 10000; ++k) {
    std::string cand = fq::platform::ChildPath(parent, k == 0 ? safe : safe + " (" + std::to_string(k) + ")");
    *err = fq::platform::MakeFolder(cand);
    if (*err == 0) return cand;
    if (*err != EEXIST) break;
  }
  return {};
}

// Recovers the files of dir into o.to and, when asked, every directory below it into folders
// of the same names. A folder is made when the first file goes into it (or below it), so that
// directories holding no file to recover leave nothing behind, however many a volume names.
void RecoverTree(const fq::Engine& engine, const fq::Entry& dir, const RecoverOptions& o,
                 const fq::RecoverControl& ctl, fq::RecoverSummary* sum) {
  // One level for each directory on the walk's path: its name, and its folder once made
  // ("" while not made; a failed level skips the files of its directory and those below).
  struct Level {
    std::string name;
    std::string folder;
    bool failed = false;
  };
  std::vector<Level> levels;
  auto leave_to = [&](std::size_t depth) {
    while (levels.size() > depth) {
      // A file that failed may leave a folder empty: it goes again.
      if (levels.size() > 1 && !levels.back().folder.empty()) fq::platform::RemoveEmptyFolder(levels.back().folder);
      levels.pop_back();
    }
  };
  // The folder of the deepest level, made with those above it that are not made yet.
  auto folder_for_files = [&]() -> std::string {
    for (std::size_t k = 0; k < levels.size(); ++k) {
      Level& l = levels[k];
      if (l.failed) return {};
      if (!l.folder.empty()) continue;
      const std::string& parent = levels[k - 1].folder;  // level 0 is o.to, always set
      int err = 0;
      l.folder = MakeFreshDir(parent, l.name, &err);
      if (!l.folder.empty()) continue;
      l.failed = true;
      if (err == EACCES || err == EPERM || err == EROFS) {
        sum->dest_error = err;
        sum->dest = parent;
      } else {
        std::cerr << fq::kCliCannotMakeDir << parent << "/" << l.name << ": " << std::strerror(err) << "\n";
        ++sum->failed;
      }
      return {};
    }
    return levels.back().folder;
  };
  fq::ListOptions opt;
  opt.deleted_files_only = o.deleted_only;
  fq::ScanControl walk;
  walk.stop = ctl.cancel;
  engine.Enumerate(
      dir,
      [&](const fq::DirVisit& v) {
        if (ctl.cancelled() || sum->dest_error != 0) return false;
        const std::size_t depth = v.path.size();
        leave_to(depth - 1);
        Level level;
        if (depth == 1) level.folder = o.to;
        else level.name = fq::DisplayName(v.dir);
        levels.push_back(std::move(level));
        for (const auto& f : v.entries) {
          if (ctl.cancelled() || sum->dest_error != 0) return false;
          if (f.directory || (o.deleted_only && !f.deleted)) continue;
          if (!o.filter.filter.Matches(f, fq::DisplayName(f))) continue;
          const std::string out = folder_for_files();
          if (out.empty()) break;
          fq::RecoverOne(engine, fq::NamedEntry(f), out, ctl, sum);
        }
        return o.recursive;
      },
      walk, opt);
  leave_to(0);
}

int CmdRecover(const RecoverOptions& o) {
  // A folder that is not there yet is made, with its parents, as `mkdir -p` would.
  if (!o.to.empty() && !fq::platform::PathExists(o.to)) fq::platform::MakeFolders(o.to);
  // Asked before the scan, which may take long, rather than at the first file.
  if (const int err = fq::DestinationError(o.to)) {
    std::cerr << fq::DestinationMessage(err, o.to) << "\n";
    return 1;
  }
  fq::ScanSession session;
  fq::Navigator& nav = session.navigator();
  bool orphans = o.recursive;
  for (const auto& p : o.paths) orphans = orphans || InOrphanFolder(p);
  if (!LoadVolume(session, o.volume, o.partition, {true, orphans && !o.no_orphans, o.deep})) return 1;
  const fq::Engine& engine = *nav.engine();
  std::atomic<bool> cancel{false};
  fq::RecoverControl ctl;
  ctl.cancel = &cancel;
  ctl.on_file = [](const std::string& name) {
    if (fq::platform::StderrIsTerminal()) std::cerr << fq::RecoveringFileText(name) << "\n";
  };
  fq::RecoverSummary sum;
  std::vector<std::string> paths = o.paths;
  if (paths.empty()) paths.push_back("");
  for (const auto& p : paths) {
    if (sum.dest_error != 0) break;
    // A directory by that name first; otherwise a file in its parent directory.
    if (nav.OpenPath(p)) {
      RecoverTree(engine, *nav.CurrentDir(), o, ctl, &sum);
      continue;
    }
    const auto slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : p.substr(0, slash);
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    bool found = false;
    if (nav.OpenPath(dir)) {
      for (const auto& f : nav.Current().files) {
        if (f.name == name) {
          fq::RecoverOne(engine, f.entry, o.to, ctl, &sum);
          found = true;
          break;
        }
      }
    }
    // No exact match: the same path without regard to case, a directory first.
    if (!found && nav.OpenPath(p, true)) {
      RecoverTree(engine, *nav.CurrentDir(), o, ctl, &sum);
      continue;
    }
    if (!found && nav.OpenPath(dir, true)) {
      for (const auto& f : nav.Current().files) {
        if (engine.FoldedName(f.name) == engine.FoldedName(name)) {
          fq::RecoverOne(engine, f.entry, o.to, ctl, &sum);
          found = true;
          break;
        }
      }
    }
    if (!found) {
      std::cerr << fq::kCliNoSuchPath << p << "\n";
      ++sum.failed;
    }
  }
  for (const auto& f : sum.files) {
    if (f.result == fq::FileResult::kOk) continue;
    std::cerr << (f.result == fq::FileResult::kPartial ? fq::kCliPartial : fq::kCliFailed) << f.name
              << (f.out_path.empty() ? "" : " -> " + f.out_path) << "\n";
  }
  for (const auto& f : sum.files)
    if (f.result != fq::FileResult::kFailed && f.damage != fq::EntryDamage::kNone)
      std::cerr << fq::kCliDamaged << f.name << "（" << fq::EntryDamageText(f.damage) << "）\n";
  if (sum.volume_gone) std::cerr << fq::kVolumeGoneText << "\n";
  if (sum.dest_error != 0) std::cerr << fq::DestinationMessage(sum.dest_error, sum.dest) << "\n";
  std::cout << fq::CliRecoverSummary(sum) << "\n";
  if (sum.dest_error != 0) return 1;
  return (sum.failed > 0 || sum.partial > 0) ? 2 : 0;
}

#if FERNQUILL_MOUNT
struct MountArgs {
  std::string volume;
  int partition = 0;
  std::string mountpoint;
  bool deleted_only = false;
  bool deep = false;
  bool no_orphans = false;
  bool allow_other = false;
};

// Serves the volume's tree, as the window shows it, read-only at the mount point until it is
// unmounted or the process is told to stop.
int CmdMount(const MountArgs& o) {
  if (o.allow_other && !fq::AllowOtherPermittedHere()) {
    std::cerr << fq::kCliAllowOtherRefused << "\n";
    return 1;
  }
  fq::ScanSession session;
  if (!LoadVolume(session, o.volume, o.partition, {true, !o.no_orphans, o.deep})) return 1;
  fq::FuseMountOptions fo;
  fo.tree.deleted_only = o.deleted_only;
  fo.allow_other = o.allow_other;
  std::string said = fq::kCliMounted;
  for (std::size_t at; (at = said.find("%1")) != std::string::npos;) said.replace(at, 2, o.mountpoint);
  std::cerr << said << "\n";
  const int rc = fq::ServeFuseMount(session.navigator().shared_engine(), o.mountpoint, fo);
  if (rc != 0) std::cerr << fq::kCliMountFailed << o.mountpoint << "\n";
  return rc;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"岚鹊文件恢复 — 命令行 (Fernquill command line)"};
  app.require_subcommand(1);
  // "/path" is a path here, never a Windows-style option (subcommands inherit this).
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "fernquill-cli " FERNQUILL_VERSION, "显示版本号");

  bool volumes_json = false;
  std::string volumes_disk;
  auto* volumes = app.add_subcommand("volumes", "列出可扫描的卷 (FAT, FAT32, NTFS, exFAT)；给出镜像或磁盘时列出其中的分区");
  volumes->add_option("IMAGE", volumes_disk, "磁盘镜像 (raw, E01, VHD, VHDX, VMDK, QCOW2) 或整盘设备");
  volumes->add_flag("--json", volumes_json, "JSON 输出");

  ListOptions lo;
  auto* list = app.add_subcommand("list", "列出目录内容，包括已删除的项");
  list->add_option("VOLUME", lo.volume, "设备或镜像文件；IMAGE@N 为其中的分区 N")->required();
  list->add_option("--partition", lo.partition, "分区号 (见 volumes IMAGE)")->check(CLI::Range(1, 9999));
  list->add_option("PATH", lo.path, "目录 (以 / 分隔的显示名)");
  list->add_flag("-r,--recursive", lo.recursive, "包括所有子目录");
  list->add_flag("--deleted-only", lo.deleted_only, "只列出已删除的项");
  list->add_flag("--json", lo.as_json, "JSON 输出");
  lo.filter.AddTo(list);
  list->add_flag("--deep", lo.deep, "深度扫描: 读遍整个卷，找出之前的文件系统留下的文件，并按内容找出文件");
  list->add_flag("--no-orphans", lo.no_orphans, "不在空闲空间中查找孤立文件");

  RecoverOptions ro;
  auto* recover = app.add_subcommand("recover", "恢复文件或目录到指定文件夹");
  recover->add_option("VOLUME", ro.volume, "设备或镜像文件；IMAGE@N 为其中的分区 N")->required();
  recover->add_option("--partition", ro.partition, "分区号 (见 volumes IMAGE)")->check(CLI::Range(1, 9999));
  recover->add_option("PATH", ro.paths, "要恢复的文件或目录 (以 / 分隔的显示名)；省略则为根目录");
  recover->add_option("--to", ro.to, "保存文件夹")->required();
  recover->add_flag("-r,--recursive", ro.recursive, "包括所有子目录");
  recover->add_flag("--deleted-only", ro.deleted_only, "只恢复已删除的文件");
  ro.filter.AddTo(recover);
  recover->add_flag("--deep", ro.deep, "深度扫描: 读遍整个卷，找出之前的文件系统留下的文件，并按内容找出文件");
  recover->add_flag("--no-orphans", ro.no_orphans, "不在空闲空间中查找孤立文件");

#if FERNQUILL_MOUNT
  MountArgs mo;
  auto* mount = app.add_subcommand("mount", "以只读方式挂载卷 (FUSE)，包括已删除的文件；直到卸载或按 Ctrl+C");
  mount->add_option("VOLUME", mo.volume, "设备或镜像文件；IMAGE@N 为其中的分区 N")->required();
  mount->add_option("MOUNTPOINT", mo.mountpoint, "挂载点 (空文件夹)")->required();
  mount->add_option("--partition", mo.partition, "分区号 (见 volumes IMAGE)")->check(CLI::Range(1, 9999));
  mount->add_flag("--deleted-only", mo.deleted_only, "只显示已删除的文件 (以及通向它们的目录)");
  mount->add_flag("--deep", mo.deep, "深度扫描: 读遍整个卷，找出之前的文件系统留下的文件，并按内容找出文件");
  mount->add_flag("--no-orphans", mo.no_orphans, "不在空闲空间中查找孤立文件");
  mount->add_flag("--allow-other", mo.allow_other, "允许其他用户访问挂载点 (FUSE 的 allow_other)");
#endif

  fq::platform::BinaryStandardStreams();
  const std::vector<std::string> args = fq::platform::Arguments(argc, argv);
  std::vector<const char*> arg_ptrs;
  for (const auto& a : args) arg_ptrs.push_back(a.c_str());
  CLI11_PARSE(app, static_cast<int>(arg_ptrs.size()), arg_ptrs.data());

  try {
    if (*volumes) return volumes_disk.empty() ? CmdVolumes(volumes_json) : CmdDiskVolumes(volumes_disk, volumes_json);
    if (*list) return MakeFilter(lo.filter) ? CmdList(lo) : 1;
    if (*recover) return MakeFilter(ro.filter) ? CmdRecover(ro) : 1;
#if FERNQUILL_MOUNT
    if (*mount) return CmdMount(mo);
#endif
  } catch (const std::exception& ex) {
    std::cerr << ex.what() << "\n";
    return 1;
  }
  return 1;
}
