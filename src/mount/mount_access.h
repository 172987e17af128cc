// Who may look into a mount: whether FUSE lets this process open its mount to other users
// (allow_other), and, for the window's "在文件管理器中打开", how the mount reaches the desktop
// user when the window runs as root through pkexec. Pure decisions over facts the caller
// gathers (files, environment), so that they can be tested without a desktop or FUSE.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fernquill {

// Whether /etc/fuse.conf's text holds the line "user_allow_other" (what follows '#' is a
// comment; spaces around it do not count), as fusermount3 reads it.
bool FuseConfAllowsOther(std::string_view fuse_conf);
// Whether a mount with allow_other can be made: root always may, another user only where
// fuse.conf allows it.
bool AllowOtherPermitted(bool root, std::string_view fuse_conf);

// What the window knows when it is asked to open a mount in the file manager.
struct DesktopFacts {
  bool root = false;            // the effective user is root
  std::string pkexec_uid;       // PKEXEC_UID as pkexec set it; "" when not started through it
  std::string user;             // that uid's login name; "" when there is none
  std::string user_runtime;     // /run/user/<uid> when that folder exists, else ""
  std::string bus;              // the user's session bus socket (<runtime>/bus) when it exists
  std::vector<std::string> wayland_sockets;  // "wayland-*" sockets in the user's runtime folder
  std::string display;          // DISPLAY as pkexec left it ("" when cleared)
  std::string xauthority;       // XAUTHORITY as pkexec left it
  std::string temp;             // the temporary folder
  bool runuser = false;         // runuser(1) is there
};

// How "在文件管理器中打开" goes.
struct DesktopMount {
  enum class How {
    kOwn,      // the window's own user: a private folder, the desktop opens it in-process
    kForUser,  // root for the pkexec user: allow_other, a folder that user reaches, opened as them
    kNoUser,   // started through pkexec, but the user is unknown
    kNoSession,  // the user's desktop session (display) cannot be found
    kNoRunuser,  // nothing to start the file manager as that user with
  };
  How how = How::kOwn;
  std::uint32_t uid = 0;  // kForUser: the user's uid, who owns the folder of mounts
  std::string base;       // kForUser: where the mount folders are made
  bool allow_other = false;
  // kForUser: the command that opens a folder in that user's file manager; the folder is
  // appended as the last argument.
  std::vector<std::string> open;
};

DesktopMount PlanDesktopMount(const DesktopFacts& f);

}  // namespace fernquill
