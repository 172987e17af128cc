// fernquill-cli: the command-line companion of the window, for scripts and benchmarks.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "recovery/messages.h"
#include "recovery/recover.h"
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
    std::cout << arr.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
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
  const std::string unreadable = fq::UnreadableMessage(s.UnreadableClusters());
  if (!unreadable.empty()) std::cerr << unreadable << "\n";
  return true;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// A JSON string. Names from a damaged disk may not be valid UTF-8: bad bytes become U+FFFD.
void AppendJsonString(std::string& b, std::string_view s) {
  b += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        b += '\\';
        b += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7F) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        b += esc;
      } else {
        b += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len != 0 && i + len <= s.size();
    char32_t cp = ok ? (c & (0x7F >> len)) : 0;
    for (std::size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      b.append(s, i, len);
      i += len;
    } else {
      b += "\xEF\xBF\xBD";
      ++i;
    }
  }
  b += '"';
}

// Listings can hold millions of entries: they are written as they are walked, in 64 KiB
// blocks, never built in memory.
struct JsonOut {
  bool first = true;
  std::string buf;
  std::string path;  // scratch for the entry's path
  void Flush(bool force) {
    if (force || buf.size() > (1 << 16)) {
      std::fwrite(buf.data(), 1, buf.size(), stdout);
      buf.clear();
    }
  }
};

void Emit(const fq::ListedEntry& e, const std::string& base, const ListOptions& o, JsonOut* out) {
  if (o.deleted_only && !e.deleted) return;
  std::string& path = out->path;
  path.assign(base);
  if (!path.empty()) path += '/';
  path += e.name;
  if (o.as_json) {
    std::string& b = out->buf;
    b += out->first ? "[\n  {\"path\": " : ",\n  {\"path\": ";
    out->first = false;
    AppendJsonString(b, path);
    b += ", \"name\": ";
    AppendJsonString(b, e.name);
    b += e.deleted ? ", \"deleted\": true" : ", \"deleted\": false";
    b += e.directory ? ", \"directory\": true" : ", \"directory\": false";
    char size[32];
    std::snprintf(size, sizeof size, ", \"size\": %llu", static_cast<unsigned long long>(e.size));
    b += size;
    b += ", \"created\": ";
    AppendJsonString(b, e.created);
    b += ", \"modified\": ";
    AppendJsonString(b, e.modified);
    b += ", \"accessed\": ";
    AppendJsonString(b, e.accessed);
    b += "}";
  } else {
    std::string& b = out->buf;
    b += e.directory ? "D " : "F ";
    b += e.deleted ? "已经删除\t" : "正在使用\t";
    b += std::to_string(e.size);
    b += '\t';
    b += e.modified;
    b += '\t';
    b += path;
    b += '\n';
  }
  out->Flush(false);
}

// Lists the directory shown and, when asked, everything below it. Each directory is entered
// once, so a damaged volume whose directories point back up cannot make the walk endless.
void Walk(fq::VolumeSession& s, const std::string& base, const ListOptions& o, JsonOut* arr,
          std::set<std::uint64_t>& seen, int depth) {
  const fq::Listing& shown = s.Current();
  for (const auto& d : shown.dirs) {
    if (!d.go_up) Emit(d, base, o, arr);
  }
  for (const auto& f : shown.files) Emit(f, base, o, arr);
  if (!o.recursive || depth > 4096) return;
  struct Sub {
    std::string name;
    std::uint64_t id;
    bool go_up;
  };
  std::vector<Sub> subs;  // entering a directory replaces the listing: keep what the walk needs
  subs.reserve(shown.dirs.size());
  for (const auto& d : shown.dirs) subs.push_back({d.name, d.id, d.go_up});
  for (std::size_t i = 0; i < subs.size(); ++i) {
    const auto& d = subs[i];
    if (d.go_up || !seen.insert(d.id).second) continue;
    if (!s.OpenDir(i)) {
      // Its clusters could not be read, or lie off the volume.
      std::cerr << "读取目录项错误: " << Join(base, d.name) << "\n";
      continue;
    }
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
  if (o.deleted_only && s.browser() != nullptr) s.browser()->ListDeletedFilesOnly(true);
  JsonOut out;
  std::set<std::uint64_t> seen;
  std::cout.flush();
  Walk(s, s.CurrentPath(), o, &out, seen, 0);
  if (o.as_json) out.buf += out.first ? "[]\n" : "\n]\n";
  out.Flush(true);
  return 0;
}

struct RecoverOptions {
  std::string volume;
  std::vector<std::string> paths;
  std::string to;
  bool recursive = false;
  bool deleted_only = false;
};

// Makes a new folder for a directory from the disk; an existing one of that name is left
// alone and "name (1)" is made instead.
std::string MakeFreshDir(const std::string& parent, const std::string& name) {
  const std::string safe = fq::SafeFileName(name);
  for (int k = 0; k < 10000; ++k) {
    std::string cand = parent + "/" + (k == 0 ? safe : safe + " (" + std::to_string(k) + ")");
    if (::mkdir(cand.c_str(), 0755) == 0) return cand;
    if (errno != EEXIST) break;
  }
  return {};
}

void RecoverDir(fq::VolumeSession& s, const std::string& base, const std::string& out,
                const RecoverOptions& o, const fq::RecoverControl& ctl, fq::RecoverSummary* sum,
                std::set<std::uint64_t>& seen, int depth) {
  const fq::Listing listing = s.Current();
  for (const auto& f : listing.files) {
    if (ctl.cancelled() || sum->dest_error != 0) return;
    if (o.deleted_only && !f.deleted) continue;
    fq::RecoverOne(s, f, out, ctl, sum);
  }
  if (!o.recursive || depth > 4096) return;
  for (std::size_t i = 0; i < listing.dirs.size(); ++i) {
    const auto& d = listing.dirs[i];
    if (ctl.cancelled() || sum->dest_error != 0) return;
    if (d.go_up || !seen.insert(d.id).second) continue;
    if (!s.OpenDir(i)) continue;
    const std::string sub_base = base.empty() ? d.name : base + "/" + d.name;
    std::string sub = MakeFreshDir(out, d.name);
    if (sub.empty() && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      sum->dest_error = errno;
      sum->dest = out;
    } else if (sub.empty()) {
      std::cerr << "无法创建目录: " << out << "/" << d.name << ": " << std::strerror(errno) << "\n";
      ++sum->failed;
    } else {
      RecoverDir(s, sub_base, sub, o, ctl, sum, seen, depth + 1);
      ::rmdir(sub.c_str());  // only succeeds when nothing was recovered into it
    }
    const fq::Listing& now = s.Current();
    if (now.dirs.empty() || !now.dirs.front().go_up || !s.OpenDir(0)) {
      if (!s.OpenPath(base)) return;
    }
  }
}

int CmdRecover(const RecoverOptions& o) {
  // Asked before the scan, which may take long, rather than at the first file.
  if (const int err = fq::DestinationError(o.to)) {
    std::cerr << fq::DestinationMessage(err, o.to) << "\n";
    return 1;
  }
  fq::VolumeSession s;
  if (!LoadVolume(s, o.volume)) return 1;
  std::atomic<bool> cancel{false};
  fq::RecoverControl ctl;
  ctl.cancel = &cancel;
  ctl.on_file = [](const std::string& notice) {
    if (::isatty(STDERR_FILENO)) std::cerr << notice << "\n";
  };
  fq::RecoverSummary sum;
  std::set<std::uint64_t> seen;
  std::vector<std::string> paths = o.paths;
  if (paths.empty()) paths.push_back("");
  for (const auto& p : paths) {
    if (sum.dest_error != 0) break;
    // A directory by that name first; otherwise a file in its parent directory.
    if (s.OpenPath(p)) {
      RecoverDir(s, s.CurrentPath(), o.to, o, ctl, &sum, seen, 0);
      continue;
    }
    auto slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "" : p.substr(0, slash);
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    bool found = false;
    if (s.OpenPath(dir)) {
      for (const auto& f : s.Current().files) {
        if (f.name == name) {
          fq::RecoverOne(s, f, o.to, ctl, &sum);
          found = true;
          break;
        }
      }
    }
    if (!found) {
      std::cerr << "找不到文件或目录: " << p << "\n";
      ++sum.failed;
    }
  }
  for (const auto& f : sum.files) {
    if (f.result == fq::FileResult::kOk) continue;
    std::cerr << (f.result == fq::FileResult::kPartial ? "部分恢复: " : "恢复失败: ") << f.name
              << (f.out_path.empty() ? "" : " -> " + f.out_path) << "\n";
  }
  if (sum.volume_gone) std::cerr << fq::kVolumeGoneText << "\n";
  if (sum.dest_error != 0) std::cerr << fq::DestinationMessage(sum.dest_error, sum.dest) << "\n";
  std::cout << "恢复: 成功 " << sum.ok << ", 部分 " << sum.partial << ", 失败 " << sum.failed << "\n";
  if (sum.dest_error != 0) return 1;
  return (sum.failed > 0 || sum.partial > 0) ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // A recursive walk lists directory after directory, each a few hundred kilobytes of rows
  // freed when the next one is listed. glibc would give that memory back to the kernel each
  // time and fault it in again for the next directory (ten times the page faults on a large
  // FAT volume); keeping some slack at the top of the heap avoids the churn.
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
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

  RecoverOptions ro;
  auto* recover = app.add_subcommand("recover", "恢复文件或目录到指定文件夹");
  recover->add_option("VOLUME", ro.volume, "设备或镜像文件")->required();
  recover->add_option("PATH", ro.paths, "要恢复的文件或目录 (以 / 分隔的显示名)；省略则为根目录");
  recover->add_option("--to", ro.to, "保存文件夹")->required();
  recover->add_flag("-r,--recursive", ro.recursive, "包括所有子目录");
  recover->add_flag("--deleted-only", ro.deleted_only, "只恢复已删除的文件");

  CLI11_PARSE(app, argc, argv);

  try {
    if (*volumes) return CmdVolumes(volumes_json);
    if (*list) return CmdList(lo);
    if (*recover) return CmdRecover(ro);
  } catch (const std::exception& ex) {
    std::cerr << ex.what() << "\n";
    return 1;
  }
  return 1;
}
