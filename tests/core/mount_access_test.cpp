#include "mount/mount_access.h"

#include <gtest/gtest.h>

namespace fernquill {
namespace {

TEST(FuseConf, UserAllowOtherOnlyAsALineOfItsOwn) {
  struct Case {
    const char* conf;
    bool allows;
  };
  const Case cases[] = {
      {"", false},
      {"user_allow_other", true},
      {"user_allow_other\n", true},
      {"mount_max = 1000\n  user_allow_other \t\r\n", true},
      {"user_allow_other # users may open their mounts to others\n", true},
      // The file as Debian ships it: the line is there, commented out.
      {"# user_allow_other - Using the allow_other mount option works fine as root\n#user_allow_other\n", false},
      {"user_allow_other_not\n", false},
      {"xuser_allow_other\n", false},
      {"mount_max = 1000 user_allow_other\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FuseConfAllowsOther(c.conf), c.allows) << c.conf;
  EXPECT_TRUE(AllowOtherPermitted(true, ""));
  EXPECT_FALSE(AllowOtherPermitted(false, "#user_allow_other\n"));
  EXPECT_TRUE(AllowOtherPermitted(false, "user_allow_other\n"));
}

// A root window started by pkexec for uid 1000 on a Wayland desktop with its session bus.
DesktopFacts PkexecFacts() {
  DesktopFacts f;
  f.root = true;
  f.pkexec_uid = "1000";
  f.user = "alice";
  f.user_runtime = "/run/user/1000";
  f.bus = "/run/user/1000/bus";
  f.wayland_sockets = {"wayland-0"};
  f.temp = "/tmp";
  f.runuser = true;
  return f;
}

TEST(DesktopMountPlan, OwnUserUnlessRootThroughPkexec) {
  DesktopFacts user;  // a user's own window: as before, whatever the environment says
  user.pkexec_uid = "1000";
  user.user = "alice";
  EXPECT_EQ(PlanDesktopMount(user).how, DesktopMount::How::kOwn);
  DesktopFacts root_login;  // root logged in as root: its own desktop
  root_login.root = true;
  root_login.display = ":0";
  EXPECT_EQ(PlanDesktopMount(root_login).how, DesktopMount::How::kOwn);
  DesktopFacts root_for_root = PkexecFacts();
  root_for_root.pkexec_uid = "0";
  EXPECT_EQ(PlanDesktopMount(root_for_root).how, DesktopMount::How::kOwn);
  EXPECT_FALSE(PlanDesktopMount(user).allow_other);
}

TEST(DesktopMountPlan, RootForTheDesktopUser) {
  const DesktopMount m = PlanDesktopMount(PkexecFacts());
  ASSERT_EQ(m.how, DesktopMount::How::kForUser);
  EXPECT_EQ(m.uid, 1000u);
  EXPECT_TRUE(m.allow_other);
  EXPECT_EQ(m.base, "/run/user/1000/fernquill-mounts");  // the user's, not root's runtime folder
  const std::vector<std::string> open = {"runuser", "-u", "alice", "--", "env",
                                         "XDG_RUNTIME_DIR=/run/user/1000", "WAYLAND_DISPLAY=wayland-0",
                                         "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "xdg-open"};
  EXPECT_EQ(m.open, open);

  // X11, DISPLAY kept by the policy, no runtime folder: the temporary folder, made the user's.
  DesktopFacts x11 = PkexecFacts();
  x11.user_runtime.clear();
  x11.bus.clear();
  x11.wayland_sockets.clear();
  x11.display = ":0";
  x11.xauthority = "/home/alice/.Xauthority";
  const DesktopMount mx = PlanDesktopMount(x11);
  ASSERT_EQ(mx.how, DesktopMount::How::kForUser);
  EXPECT_EQ(mx.base, "/tmp/fernquill-mounts-1000");
  const std::vector<std::string> open_x = {"runuser", "-u", "alice", "--", "env", "DISPLAY=:0",
                                           "XAUTHORITY=/home/alice/.Xauthority", "xdg-open"};
  EXPECT_EQ(mx.open, open_x);
}

TEST(DesktopMountPlan, SaysWhyWhereTheUserCannotBeReached) {
  struct Case {
    const char* what;
    void (*change)(DesktopFacts&);
    DesktopMount::How how;
  };
  const Case cases[] = {
      {"PKEXEC_UID not a number", [](DesktopFacts& f) { f.pkexec_uid = "1000x"; }, DesktopMount::How::kNoUser},
      {"no such user", [](DesktopFacts& f) { f.user.clear(); }, DesktopMount::How::kNoUser},
      {"no display, no Wayland socket", [](DesktopFacts& f) { f.wayland_sockets.clear(); },
       DesktopMount::How::kNoSession},
      {"no runuser", [](DesktopFacts& f) { f.runuser = false; }, DesktopMount::How::kNoRunuser},
  };
  for (const Case& c : cases) {
    DesktopFacts f = PkexecFacts();
    c.change(f);
    const DesktopMount m = PlanDesktopMount(f);
    EXPECT_EQ(m.how, c.how) << c.what;
    EXPECT_TRUE(m.open.empty()) << c.what;  // no file manager started, as root least of all
  }
}

}  // namespace
}  // namespace fernquill
