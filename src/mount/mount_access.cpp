#include "mount/mount_access.h"

#include <charconv>

namespace fernquill {
namespace {

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

bool FuseConfAllowsOther(std::string_view fuse_conf) {
  while (!fuse_conf.empty()) {
    const auto nl = fuse_conf.find('\n');
    std::string_view line = fuse_conf.substr(0, nl);
    fuse_conf = nl == std::string_view::npos ? std::string_view{} : fuse_conf.substr(nl + 1);
    line = line.substr(0, line.find('#'));
    if (Trim(line) == "user_allow_other") return true;
  }
  return false;
}

bool AllowOtherPermitted(bool root, std::string_view fuse_conf) {
  return root || FuseConfAllowsOther(fuse_conf);
}

DesktopMount PlanDesktopMount(const DesktopFacts& f) {
  DesktopMount m;
  // Only root started by pkexec has a desktop user apart from itself; root logged in as root
  // opens its own file manager as any user does.
  if (!f.root || f.pkexec_uid.empty()) return m;
  std::uint32_t uid = 0;
  const char* end = f.pkexec_uid.data() + f.pkexec_uid.size();
  if (auto [p, ec] = std::from_chars(f.pkexec_uid.data(), end, uid); ec != std::errc{} || p != end || f.user.empty()) {
    m.how = DesktopMount::How::kNoUser;
    return m;
  }
  if (uid == 0) return m;  // pkexec by root for root
  // pkexec clears the environment: the session is found again through the user's runtime
  // folder (its Wayland socket and session bus), and DISPLAY where the policy kept it.
  std::vector<std::string> env;
  if (!f.user_runtime.empty()) env.push_back("XDG_RUNTIME_DIR=" + f.user_runtime);
  if (!f.wayland_sockets.empty()) env.push_back("WAYLAND_DISPLAY=" + f.wayland_sockets.front());
  if (!f.display.empty()) env.push_back("DISPLAY=" + f.display);
  if (!f.display.empty() && !f.xauthority.empty()) env.push_back("XAUTHORITY=" + f.xauthority);
  if (!f.bus.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + f.bus);
  if (f.display.empty() && f.wayland_sockets.empty()) {
    m.how = DesktopMount::How::kNoSession;
    return m;
  }
  if (!f.runuser) {
    m.how = DesktopMount::How::kNoRunuser;
    return m;
  }
  m.how = DesktopMount::How::kForUser;
  m.uid = uid;
  m.allow_other = true;
  // The user's runtime folder is theirs alone (0700): a mount inside it is seen by nobody else
  // although allow_other lets every user past FUSE. Without one, a folder of the temporary
  // folder that is made theirs, 0700.
  m.base = !f.user_runtime.empty() ? f.user_runtime + "/fernquill-mounts"
                                   : f.temp + "/fernquill-mounts-" + std::to_string(uid);
  m.open = {"runuser", "-u", f.user, "--", "env"};
  m.open.insert(m.open.end(), env.begin(), env.end());
  m.open.push_back("xdg-open");
  return m;
}

}  // namespace fernquill
