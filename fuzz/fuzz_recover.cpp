// Arbitrary bytes as a FAT or NTFS image on disk (the engines open volumes by path), loaded
// through its engine and one entry recovered into a scratch folder by RecoverFiles: a file of
// the root, or of the first subdirectory when the root has none; the input's last byte picks
// which. After every run: nothing was created anywhere but inside the destination folder,
// everything there is a plain file whose path the report names, the image is unchanged, and
// the destination is emptied again. Copies stop (cancelled) past a few MiB so that a record
// claiming a huge sparse file costs little disk.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "fuzz_support.h"
#include "navigator/navigator.h"
#include "recovery/recover.h"
#include "volume/volume_list.h"

namespace {

namespace fq = fernquill;
using fqfuzz::Require;

constexpr std::uint64_t kCopyLimit = 4u << 20;

// Scratch layout, made once per process:  <base>/image  and  <base>/guard/out/ (destination).
// A name that climbs out of out/ lands in guard/ or base/, where the checks below look.
struct Scratch {
  std::string base, image, guard, out;
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fq-fuzz-recover-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) std::abort();
    base = buf.data();
    image = base + "/image";
    guard = base + "/guard";
    out = guard + "/out";
    if (::mkdir(guard.c_str(), 0700) != 0 || ::mkdir(out.c_str(), 0700) != 0) std::abort();
  }
  // At a normal exit; a crash leaves the folder with the last image for a look.
  ~Scratch() {
    ::unlink(image.c_str());
    ::rmdir(out.c_str());
    ::rmdir(guard.c_str());
    ::rmdir(base.c_str());
  }
};

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) std::abort();
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
  }
  ::closedir(d);
  return names;
}

// Only what we made, outside the destination; inside it, only plain files the report names.
void CheckAndClean(const Scratch& s, const fq::RecoverSummary& sum) {
  if (Names(s.base) != std::set<std::string>{"image", "guard"}) std::abort();
  if (Names(s.guard) != std::set<std::string>{"out"}) std::abort();
  std::set<std::string> reported;
  for (const auto& f : sum.files) {
    if (f.out_path.empty()) continue;
    if (f.out_path.rfind(s.out + "/", 0) != 0) std::abort();
    const std::string name = f.out_path.substr(s.out.size() + 1);
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") std::abort();
    reported.insert(name);
  }
  const std::set<std::string> present = Names(s.out);
  if (present != reported) std::abort();
  for (const auto& name : present) {
    const std::string p = s.out + "/" + name;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) std::abort();
    if (static_cast<std::uint64_t>(st.st_size) > kCopyLimit + (1u << 20)) std::abort();
    if (::unlink(p.c_str()) != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  if (size < 512) return 0;
  {
    std::ofstream img(scratch.image, std::ios::binary | std::ios::trunc);
    img.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!img) std::abort();
  }

  // The kind from the boot sector, as the probe would name it for a well-formed volume.
  const bool ntfs = size >= 11 && std::memcmp(data + 3, "NTFS    ", 8) == 0;
  const bool fat32 = data[0x16] == 0 && data[0x17] == 0;
  const std::string kind = ntfs ? fq::kKindNtfs : fat32 ? fq::kKindFat32 : fq::kKindFat;
  std::span<const std::byte, 512> boot(reinterpret_cast<const std::byte*>(data), 512);
  auto engine = fq::MakeEngine(scratch.image, kind, boot);
  if (!engine) return 0;
  fq::Navigator session;
  const fq::ScanError loaded = session.Adopt(std::move(engine));
  if (loaded != fq::ScanError::kOk && loaded != fq::ScanError::kStopped) return 0;
  if (session.Current().files.empty()) {
    const auto& dirs = session.Current().dirs;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      if (!dirs[i].go_up) {
        session.OpenDir(i);
        break;
      }
    }
  }
  const auto& files = session.Current().files;
  if (files.empty()) return 0;
  const fq::ListedEntry row = files[data[size - 1] % files.size()];

  std::atomic<bool> cancel{false};
  fq::RecoverControl ctl;
  ctl.cancel = &cancel;
  ctl.progress = [&](std::uint64_t done, std::uint64_t) {
    if (done > kCopyLimit) cancel.store(true, std::memory_order_relaxed);
  };
  const fq::RecoverSummary sum = fq::RecoverFiles(*session.engine(), {row.entry}, scratch.out, ctl);
  Require(sum.files.size() <= 1 && sum.ok + sum.partial + sum.failed == sum.files.size());
  for (const auto& f : sum.files) {
    Require(f.result != fq::FileResult::kOk || f.written == row.size);
    Require(f.written <= row.size);
  }
  CheckAndClean(scratch, sum);

  // Recovery only reads the volume.
  std::ifstream img(scratch.image, std::ios::binary);
  std::vector<char> after((std::istreambuf_iterator<char>(img)), std::istreambuf_iterator<char>());
  if (after.size() != size || std::memcmp(after.data(), data, size) != 0) std::abort();
  return 0;
}
