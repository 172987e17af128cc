#include "app/mount_launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "navigator/messages.h"

namespace fernquill {
namespace {

constexpr int kPollMs = 100;
constexpr int kPollsMax = 600;  // a minute: an NTFS volume's MFT is read before the mount comes up
const char* const kFolderPrefix = "vol-";

}  // namespace

MountLauncher::MountLauncher(QObject* parent) : QObject(parent) {
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, &MountLauncher::Poll);
}

MountLauncher::~MountLauncher() { Unmount(); }

QString MountLauncher::MountBase() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  QString base = !runtime.isEmpty() && QFileInfo(QString::fromLocal8Bit(runtime)).isDir()
                     ? QString::fromLocal8Bit(runtime) + QStringLiteral("/fernquill-mounts")
                     : QDir::tempPath() + QStringLiteral("/fernquill-mounts-") + QString::number(getuid());
  const QByteArray b = QFile::encodeName(base);
  if (mkdir(b.constData(), 0700) != 0 && errno != EEXIST) return {};
  // Another user's folder of that name is not ours to use.
  struct stat st {};
  if (lstat(b.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
  return base;
}

DesktopFacts MountLauncher::GatherDesktopFacts() {
  DesktopFacts f;
  f.root = geteuid() == 0;
  f.pkexec_uid = qEnvironmentVariable("PKEXEC_UID").toStdString();
  f.display = qEnvironmentVariable("DISPLAY").toStdString();
  f.xauthority = qEnvironmentVariable("XAUTHORITY").toStdString();
  f.temp = QFile::encodeName(QDir::tempPath()).toStdString();
  f.runuser = !QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty();
  if (!f.root || f.pkexec_uid.empty()) return f;
  bool number = false;
  const uint uid = QString::fromStdString(f.pkexec_uid).toUInt(&number);
  if (!number) return f;
  if (const passwd* pw = getpwuid(static_cast<uid_t>(uid))) f.user = pw->pw_name;
  const QString runtime = QStringLiteral("/run/user/") + QString::number(uid);
  if (!QFileInfo(runtime).isDir()) return f;
  f.user_runtime = runtime.toStdString();
  if (QFileInfo::exists(runtime + QStringLiteral("/bus"))) f.bus = (runtime + QStringLiteral("/bus")).toStdString();
  for (const QString& name : QDir(runtime).entryList({QStringLiteral("wayland-*")}, QDir::System, QDir::Name))
    if (!name.endsWith(QStringLiteral(".lock"))) f.wayland_sockets.push_back(name.toStdString());
  return f;
}

namespace {

// The folder of mounts made for the desktop user: theirs, 0700, so that they reach the mounts
// (allow_other lets them past FUSE) and nobody else does. "" when it cannot be had.
QString UserMountBase(const DesktopMount& plan) {
  const QByteArray b = QFile::encodeName(QString::fromStdString(plan.base));
  if (mkdir(b.constData(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (lstat(b.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  const passwd* pw = getpwuid(static_cast<uid_t>(plan.uid));
  if (st.st_uid != plan.uid && (st.st_uid != 0 || pw == nullptr || chown(b.constData(), plan.uid, pw->pw_gid) != 0))
    return {};
  return QString::fromStdString(plan.base);
}

}  // namespace

QString MountLauncher::FindCli() {
  const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/fernquill-cli");
  if (QFileInfo(beside).isExecutable()) return beside;
  return QStandardPaths::findExecutable(QStringLiteral("fernquill-cli"));
}

QString MountLauncher::MissingForMount(const QString& cli) {
  if (!QFile::exists(QStringLiteral("/dev/fuse")))
    return QString::fromUtf8(kMountNoFuseText).arg(QStringLiteral("/dev/fuse"));
  if (QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty())
    return QString::fromUtf8(kMountNoFuseText).arg(QStringLiteral("fusermount3"));
  if (cli.isEmpty()) return QString::fromUtf8(kMountNoCliText);
  return {};
}

bool MountLauncher::IsMountPoint(const QString& dir) {
  struct stat st {}, up {};
  const QByteArray d = QFile::encodeName(dir);
  const QByteArray p = QFile::encodeName(dir + QStringLiteral("/.."));
  // A FUSE mount whose process died answers ENOTCONN.
  if (stat(d.constData(), &st) != 0) return errno == ENOTCONN;
  if (stat(p.constData(), &up) != 0) return false;
  return st.st_dev != up.st_dev;
}

bool MountLauncher::Unmount(const QString& dir) {
  return QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), dir}) == 0;
}

int MountLauncher::CleanStaleMounts(const QString& base, const std::function<bool(const QString&)>& unmount) {
  if (base.isEmpty()) return 0;
  int removed = 0;
  const QStringList names = QDir(base).entryList({QString::fromLatin1(kFolderPrefix) + QLatin1Char('*')},
                                                 QDir::Dirs | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
  for (const QString& name : names) {
    // "vol-<pid>-XXXXXX": a window still running keeps its own.
    bool number = false;
    const qint64 pid = name.section(QLatin1Char('-'), 1, 1).toLongLong(&number);
    if (number && pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
    const QString dir = base + QLatin1Char('/') + name;
    if (IsMountPoint(dir) && !unmount(dir)) continue;
    if (QDir(base).rmdir(name)) ++removed;
  }
  return removed;
}

void MountLauncher::Mount(const QString& volume, bool deep) {
  Unmount();
  const QString cli = FindCli();
  const QString missing = MissingForMount(cli);
  if (!missing.isEmpty()) {
    emit failed(missing);
    return;
  }
  const DesktopFacts facts = GatherDesktopFacts();
  const DesktopMount plan = PlanDesktopMount(facts);
  const QString user = QString::fromStdString(facts.user);
  switch (plan.how) {
    case DesktopMount::How::kOwn:
    case DesktopMount::How::kForUser:
      break;
    case DesktopMount::How::kNoUser:
      emit failed(QString::fromUtf8(kMountNoDesktopUserText));
      return;
    case DesktopMount::How::kNoSession:
      emit failed(QString::fromUtf8(kMountNoDesktopSessionText).arg(user));
      return;
    case DesktopMount::How::kNoRunuser:
      emit failed(QString::fromUtf8(kMountNoRunuserText).arg(user));
      return;
  }
  open_as_.clear();
  for (const std::string& a : plan.open) open_as_ << QString::fromStdString(a);
  const QString base = plan.how == DesktopMount::How::kForUser ? UserMountBase(plan) : MountBase();
  QByteArray tmpl = QFile::encodeName(base + QLatin1Char('/') + QString::fromLatin1(kFolderPrefix) +
                                      QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX"));
  if (base.isEmpty() || mkdtemp(tmpl.data()) == nullptr) {
    emit failed(QString::fromUtf8(kMountFailedText).arg(QString::fromLocal8Bit(std::strerror(errno))));
    return;
  }
  folder_ = QFile::decodeName(tmpl);
  volume_ = volume;
  up_ = false;
  polls_ = 0;
  proc_ = new QProcess(this);
  proc_->setProcessChannelMode(QProcess::SeparateChannels);
  QStringList args = {QStringLiteral("mount"), volume, folder_};
  if (deep) args << QStringLiteral("--deep");
  if (plan.allow_other) args << QStringLiteral("--allow-other");
  proc_->start(cli, args);
  poll_.start();
}

void MountLauncher::Poll() {
  if (proc_ == nullptr) {
    poll_.stop();
    return;
  }
  if (IsMountPoint(folder_)) {
    poll_.stop();
    up_ = true;
    if (open_as_.isEmpty()) {
      emit ready(folder_);
    } else {
      QProcess::startDetached(open_as_.front(), open_as_.mid(1) << folder_);
      emit opened(folder_);
    }
    return;
  }
  if (proc_->state() == QProcess::NotRunning || ++polls_ > kPollsMax) {
    poll_.stop();
    QString said = QString::fromLocal8Bit(proc_->readAllStandardError()).trimmed();
    if (said.isEmpty()) said = proc_->errorString();
    Unmount();
    emit failed(QString::fromUtf8(kMountFailedText).arg(said));
  }
}

void MountLauncher::Unmount() {
  poll_.stop();
  if (proc_ != nullptr) {
    if (proc_->state() != QProcess::NotRunning) {
      if (IsMountPoint(folder_)) Unmount(folder_);
      // The command ends once its mount is gone; one still loading the volume is told to stop.
      if (!proc_->waitForFinished(3000)) {
        proc_->terminate();
        if (!proc_->waitForFinished(3000)) proc_->kill();
        proc_->waitForFinished(1000);
      }
    }
    delete proc_;
    proc_ = nullptr;
  }
  if (!folder_.isEmpty()) {
    if (IsMountPoint(folder_)) Unmount(folder_);
    QDir().rmdir(folder_);
  }
  folder_.clear();
  volume_.clear();
  up_ = false;
}

}  // namespace fernquill
