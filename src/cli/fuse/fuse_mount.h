// The command line's mount: a MountTree served read-only through libfuse 3. Built only where
// libfuse 3 is found (FERNQUILL_MOUNT).
#pragma once

#include <memory>
#include <string>

#include "engine/engine.h"
#include "mount/mount_tree.h"

namespace fernquill {

struct FuseMountOptions {
  MountOptions tree;
  bool allow_other = false;  // other users may look in (needs user_allow_other for non-root)
};

// Whether this process may mount with allow_other: root, or /etc/fuse.conf allows users to.
// Asked before the volume is loaded, since fusermount3 would refuse only once it is.
bool AllowOtherPermittedHere();

// Mounts the engine's volume at mountpoint and serves it until it is unmounted or the process
// receives SIGINT, SIGTERM or SIGHUP. Returns the process's exit code: 0 after an unmount, 1
// when the mount could not be made (libfuse has said why on stderr).
int ServeFuseMount(std::shared_ptr<const Engine> engine, const std::string& mountpoint,
                   const FuseMountOptions& opt);

}  // namespace fernquill
