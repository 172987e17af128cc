// fernquill-cli: the command-line companion of the window, for scripts and benchmarks.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <unistd.h>

#include "recovery/messages.h"
#include "recovery/session.h"
#include "volume/volume_list.h"

namespace fq = fernquill;
using nlohmann::json;

namespace {

int CmdVolumes(bool as_json) {
  auto vols = fq::ListVolumes();
  if (as_json) {
    json arr = json::array();
    for (const auto& v : vols)
      arr.push_back({{"path", v.path}, {"kind", v.kind}, {"label", v.label}, {"size", v.size},
                     {"readable", v.readable}});
    std::cout << arr.dump(2) << "\n";
    return 0;
  }
  for (const auto& v : vols)
    std::cout << v.path << "\t" << v.kind << "\t" << v.size << "\t" << v.label
              << (v.readable ? "" : "\t(无读取权限)") << "\n";
  return 0;
}

struct ListOptions {
  std::string volume;
  std::string path;
  bool recursive = false;
  bool deleted_only = false;
  bool as_json = false;
};

// Begins and loads a volume, printing the product's message on failure.
bool LoadVolume(fq::VolumeSession& s, const std::string& volume) {
  fq::ScanError e = s.Begin(volume);
  if (e == fq::ScanError::kOk) {
    fq::ScanControl ctl;
    const bool tty = ::isatty(STDERR_FILENO);
    if (tty) {
      ctl.progress = [last = std::uint64_t(-1)](std::uint64_t done, std::uint64_t total) mutable {
        std::uint64_t pct = total ? done * 100 / total : 0;
        if (pct != last) {
          last = pct;
          std::fprintf(stderr, "\r扫描中 %3llu%%", static_cast<unsigned long long>(pct));
        }
      };
    }
    e = s.Load(ctl);
    if (tty) std::fprintf(stderr, "\r            \r");
  }
  if (e != fq::ScanError::kOk && e != fq::ScanError::kStopped) {
    std::cerr << fq::ScanMessage(e, volume) << "\n";
    return false;
  }
  return true;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

void Emit(const fq::ListedEntry& e, const std::string& path, const ListOptions& o, json* arr) {
  if (o.deleted_only && !e.deleted) return;
  if (o.as_json) {
    arr->push_back({{"path", path}, {"name", e.name}, {"deleted", e.deleted},
                    {"directory", e.directory}, {"size", e.size}, {"created", e.created},
                    {"modified", e.modified}, {"accessed", e.accessed}});
  } else {
    std::cout << (e.directory ? "D " : "F ") << (e.deleted ? "已经删除" : "正在使用") << "\t"
              << e.size << "\t" << e.modified << "\t" << path << "\n";
  }
}

// Lists the directory shown and, when asked, everything below it. Each directory is entered
// once, so a damaged volume whose directories point back up cannot make the walk endless.
void Walk(fq::VolumeSession& s, const std::string& base, const ListOptions& o, json* arr,
          std::set<std::uint64_t>& seen, int depth) {
  const fq::Listing listing = s.Current();  // copy: entering a directory replaces it
  for (const auto& d : listing.dirs) {
    if (d.go_up) continue;
    Emit(d, Join(base, d.name), o, arr);
  }
  for (const auto& f : listing.files) Emit(f, Join(base, f.name), o, arr);
  if (!o.recursive || depth > 4096) return;
  for (std::size_t i = 0; i < listing.dirs.size(); ++i) {
    const auto& d = listing.dirs[i];
    if (d.go_up || !seen.insert(d.id).second) continue;
    if (!s.OpenDir(i)) continue;  // a deleted directory whose clusters hold something else
    Walk(s, Join(base, d.name), o, arr, seen, depth + 1);
    const fq::Listing& now = s.Current();
    if (now.dirs.empty() || !now.dirs.front().go_up || !s.OpenDir(0)) {
      // Lost our way back: reopen the parent from the root.
      if (!s.OpenPath(base)) return;
    }
  }
}

int CmdList(const ListOptions& o) {
  fq::VolumeSession s;
  if (!LoadVolume(s, o.volume)) return 1;
  if (!o.path.empty() && !s.OpenPath(o.path)) {
    std::cerr << "找不到目录: " << o.path << "\n";
    return 1;
  }
  json arr = json::array();
  std::set<std::uint64_t> seen;
  Walk(s, s.CurrentPath(), o, &arr, seen, 0);
  if (o.as_json) std::cout << arr.dump(2) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"岚鹊文件恢复 — 命令行 (Fernquill command line)"};
  app.require_subcommand(1);

  bool volumes_json = false;
  auto* volumes = app.add_subcommand("volumes", "列出可扫描的卷 (FAT, FAT32, NTFS)");
  volumes->add_flag("--json", volumes_json, "JSON 输出");

  ListOptions lo;
  auto* list = app.add_subcommand("list", "列出目录内容，包括已删除的项");
  list->add_option("VOLUME", lo.volume, "设备或镜像文件")->required();
  list->add_option("PATH", lo.path, "目录 (以 / 分隔的显示名)");
  list->add_flag("-r,--recursive", lo.recursive, "包括所有子目录");
  list->add_flag("--deleted-only", lo.deleted_only, "只列出已删除的项");
  list->add_flag("--json", lo.as_json, "JSON 输出");

  CLI11_PARSE(app, argc, argv);

  try {
    if (*volumes) return CmdVolumes(volumes_json);
    if (*list) return CmdList(lo);
  } catch (const std::exception& ex) {
    std::cerr << ex.what() << "\n";
    return 1;
  }
  return 1;
}
