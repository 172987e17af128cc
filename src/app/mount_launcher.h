// "在文件管理器中打开": the volume shown, mounted read-only by `fernquill-cli mount` running as a
// child process into a private folder, and that folder handed to the desktop's file manager.
// The mount is undone when the window closes or another volume is scanned; mounts a crash
// left behind are cleared when the window starts. The mount is made as the user running the
// window. A window run as root through pkexec mounts for the desktop user instead
// (PlanDesktopMount, mount/mount_access.h): with allow_other, in a folder of that user's, and
// opens it in their file manager through runuser; where it cannot, it says so and mounts
// nothing rather than open a file manager as root.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QStringList>
#include <functional>

#include "mount/mount_access.h"

class QProcess;

namespace fernquill {

class MountLauncher : public QObject {
  Q_OBJECT
 public:
  explicit MountLauncher(QObject* parent = nullptr);
  ~MountLauncher() override;

  // Where the private mount folders are made: $XDG_RUNTIME_DIR/fernquill-mounts, or
  // fernquill-mounts-<uid> in the temporary folder; made with mode 0700.
  static QString MountBase();
  // fernquill-cli beside this program, else in PATH; "" when there is none.
  static QString FindCli();
  // Why no mount can be made here, as the message box says it ("" when nothing is missing).
  static QString MissingForMount(const QString& cli);
  // Whether dir is a mount point, or the dead end of one whose process is gone.
  static bool IsMountPoint(const QString& dir);
  // Clears what a crash left under base: each "vol-<pid>-*" folder whose window (pid) is gone
  // and that is still mounted is unmounted with unmount (false: left alone), then removed when
  // empty. Other folders, and those of windows still running, are not touched. Returns how
  // many were removed.
  static int CleanStaleMounts(const QString& base, const std::function<bool(const QString&)>& unmount);
  // What PlanDesktopMount needs, from this process, its environment and the files of the
  // user pkexec names.
  static DesktopFacts GatherDesktopFacts();
  // fusermount3 -u -z on dir; false when it refused.
  static bool Unmount(const QString& dir);

  // Mounts volume (deep: with what a deep scan finds) in a new private folder; ready or failed
  // follows. A mount made before is undone first.
  void Mount(const QString& volume, bool deep);
  // Undoes the mount (if any) and removes its folder; waits for the child to end.
  void Unmount();
  bool mounted() const { return !folder_.isEmpty() && up_; }
  const QString& volume() const { return volume_; }
  const QString& folder() const { return folder_; }

 signals:
  // The mount is up: the window opens folder with the desktop.
  void ready(const QString& folder);
  // The mount is up and was opened in the desktop user's file manager here (pkexec): the
  // window opens nothing itself.
  void opened(const QString& folder);
  void failed(const QString& text);

 private:
  void Poll();
  QProcess* proc_ = nullptr;
  QTimer poll_;
  QString folder_;
  QString volume_;
  QStringList open_as_;  // the command that opens the folder as the desktop user; empty: ready
  bool up_ = false;
  int polls_ = 0;
};

}  // namespace fernquill
