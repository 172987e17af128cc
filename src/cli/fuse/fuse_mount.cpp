// Serves a MountTree through libfuse 3's path-based callbacks: ServeFuseMount keeps the tree on
// its stack, hands its address to libfuse and blocks in the loop while the callbacks answer the
// kernel. Callbacks that need a path look up its node id first, then ask the tree about that node.
// A read skips the lookup and uses the handle Open stored in the file info, until Release gives it
// back. The tree reports errors as positive errno numbers, which the callbacks return negated, as
// libfuse expects.
#define FUSE_USE_VERSION 312
#include "fuse_mount.h"

#include <fuse3/fuse.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mount/mount_access.h"

namespace fernquill {
namespace {

// Works only inside a callback, where libfuse has set up the context that carries the pointer
// given to fuse_new.
MountTree& Tree() { return *static_cast<MountTree*>(fuse_get_context()->private_data); }

void FillStat(const MountStat& s, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = s.mode;
  st->st_nlink = s.directory ? 2 : 1;
  st->st_size = static_cast<off_t>(s.size);
  st->st_blksize = 4096;
  // Counted in 512-byte units whatever st_blksize says, rounded up: 1000 bytes give 1511 / 512 =
  // 2, an empty file 0.
  st->st_blocks = static_cast<blkcnt_t>((s.size + 511) / 512);
  // Init sets use_ino so that this number reaches programs; without it libfuse would make up its
  // own.
  st->st_ino = s.node;
  // The owner shown is whoever makes the request, not anything read from the volume.
  st->st_uid = fuse_get_context()->uid;
  st->st_gid = fuse_get_context()->gid;
  st->st_mtim.tv_sec = s.mtime;
  st->st_atim.tv_sec = s.atime;
  st->st_ctim.tv_sec = s.ctime;
}

void* Init(struct fuse_conn_info*, struct fuse_config* cfg) {
  // The tree never changes while mounted: what the kernel has seen it may keep.
  cfg->use_ino = 1;
  cfg->kernel_cache = 1;
  cfg->entry_timeout = cfg->attr_timeout = 3600;
  cfg->negative_timeout = 3600;
  // libfuse replaces private_data with this result, so returning null would break Tree() in later
  // callbacks.
  return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* st, struct fuse_file_info*) {
  MountTree::NodeId n = 0;
  if (const int err = Tree().Lookup(path, &n)) return -err;
  FillStat(Tree().Stat(n), st);
  return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
  MountTree::NodeId n = 0;
  if (const int err = Tree().Lookup(path, &n)) return -err;
  std::vector<std::string> names;
  if (const int err = Tree().Names(n, &names)) return -err;
  // Offset 0 in each fill call tells libfuse to collect the whole directory in one pass, which is
  // why the offset parameter is ignored.
  fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const std::string& name : names) fill(buf, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int Open(const char* path, struct fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  MountTree::NodeId n = 0;
  if (const int err = Tree().Lookup(path, &n)) return -err;
  // The file's reader lives in the handle until release: its clusters or runs are found once.
  std::uint64_t handle = 0;
  if (const int err = Tree().Open(n, &handle)) return -err;
  fi->fh = handle;
  fi->keep_cache = 1;
  return 0;
}

int Read(const char*, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  if (offset < 0) return -EINVAL;
  std::size_t got = 0;
  const int err = Tree().ReadOpen(fi->fh, static_cast<std::uint64_t>(offset),
                                  std::span(reinterpret_cast<std::byte*>(buf), size), &got);
  return err != 0 ? -err : static_cast<int>(got);
}

int Release(const char*, struct fuse_file_info* fi) {
  Tree().Release(fi->fh);
  return 0;
}

int GetXattr(const char* path, const char* name, char* value, size_t size) {
  MountTree::NodeId n = 0;
  if (const int err = Tree().Lookup(path, &n)) return -err;
  std::string v;
  if (!Tree().Xattr(n, name, &v)) return -ENODATA;
  // Size 0 only asks for the length. For a 5-byte value, size 0 returns 5, size 4 gives ERANGE and
  // size 5 copies it.
  if (size == 0) return static_cast<int>(v.size());
  if (size < v.size()) return -ERANGE;
  std::memcpy(value, v.data(), v.size());
  return static_cast<int>(v.size());
}

int ListXattr(const char* path, char* list, size_t size) {
  MountTree::NodeId n = 0;
  if (const int err = Tree().Lookup(path, &n)) return -err;
  std::string all;
  // Each name keeps its own terminator, as listxattr requires: "a" and "bc" make 5 bytes.
  for (const std::string& name : Tree().XattrNames(n)) {
    all += name;
    all += '\0';
  }
  if (size == 0) return static_cast<int>(all.size());
  if (size < all.size()) return -ERANGE;
  std::memcpy(list, all.data(), all.size());
  return static_cast<int>(all.size());
}

}  // namespace

bool AllowOtherPermittedHere() {
  if (geteuid() == 0) return true;
  std::ifstream in("/etc/fuse.conf");
  // A file that cannot be opened reads as empty text.
  const std::string conf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return AllowOtherPermitted(false, conf);
}

int ServeFuseMount(std::shared_ptr<const Engine> engine, const std::string& mountpoint,
                   const FuseMountOptions& opt) {
  // Must outlive the fuse handle, which holds a bare pointer to it.
  MountTree tree(std::move(engine), opt.tree);
  struct fuse_operations ops {};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  ops.getxattr = GetXattr;
  ops.listxattr = ListXattr;
  std::string mount_opts = "ro,default_permissions,fsname=fernquill,subtype=fernquill";
  if (opt.allow_other) mount_opts += ",allow_other";
  std::vector<std::string> argv_s = {"fernquill-cli", "-o", mount_opts};
  std::vector<char*> argv;
  // These pointers lead into argv_s, so its strings must stay unchanged while args is in use.
  for (std::string& a : argv_s) argv.push_back(a.data());
  struct fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  struct fuse* f = fuse_new(&args, &ops, sizeof ops, &tree);
  if (f == nullptr) {
    fuse_opt_free_args(&args);  // the library may have copied the arguments to add its own
    return 1;
  }
  // Stays 1 if mounting or installing the signal handlers fails.
  int rc = 1;
  if (fuse_mount(f, mountpoint.c_str()) == 0) {
    struct fuse_session* se = fuse_get_session(f);
    if (fuse_set_signal_handlers(se) == 0) {
      struct fuse_loop_config* cfg = fuse_loop_cfg_create();
      // Up to four workers run callbacks at once, all on the same tree.
      fuse_loop_cfg_set_max_threads(cfg, 4);
      // Ended by SIGINT, SIGTERM or SIGHUP the loop returns the signal's number: that is the
      // way to stop it, no failure. A negative value is an error of the FUSE channel.
      rc = fuse_loop_mt(f, cfg) < 0 ? 1 : 0;
      fuse_loop_cfg_destroy(cfg);
      fuse_remove_signal_handlers(se);
    }
    // Undone in reverse order: handlers first, then the mount, then the handle that owns the
    // session.
    fuse_unmount(f);
  }
  fuse_destroy(f);
  fuse_opt_free_args(&args);
  return rc;
}

}  // namespace fernquill
