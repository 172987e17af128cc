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
  const QString base = MountBase();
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
    emit ready(folder_);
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
