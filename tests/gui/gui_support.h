// Shared by the window tests: prompts that record instead of blocking, and fixture look-ups.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/fernquill_dlg.h"
#include "controls/ui_prompts.h"
#include "page/recovery_job.h"
#include "core/test_support.h"

namespace fernquill {

// What the tests reach inside the window and the recovery job: points on their workers where a
// test blocks to act at a known moment, and state the window does not show.
class CFernquillDlgTestPeer {
 public:
  explicit CFernquillDlgTestPeer(CFernquillDlg& dlg) : dlg_(dlg) {}
  const std::atomic<bool>& stop_flag() const { return dlg_.m_bStopScan; }
  // Where the system's block devices are listed (kSysBlockDir).
  void SetSystemBlockDir(std::string dir) { dlg_.sys_block_dir_ = std::move(dir); }
  // Called on the scan worker after each progress step.
  void SetScanProgressHook(std::function<void(std::uint64_t, std::uint64_t)> hook) { dlg_.scan_hook_ = std::move(hook); }

 private:
  CFernquillDlg& dlg_;
};

class RecoveryJobTestPeer {
 public:
  explicit RecoveryJobTestPeer(RecoveryJob& job) : job_(job) {}
  // Called on the worker at the start of each file (with the notice) and after each progress
  // step, after the mailbox is updated.
  struct Hooks {
    std::function<void(const std::string& notice)> on_file;
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  };
  void SetWorkerHooks(Hooks hooks) { job_.hooks_ = {std::move(hooks.on_file), std::move(hooks.progress)}; }
  const RecoverSummary& last_summary() const { return job_.last_; }

 private:
  RecoveryJob& job_;
};

}  // namespace fernquill

namespace fernquill::test {

struct ShownMessage {
  QString caption, text, details;
  bool offered_folder = false;
  bool warning = false;
};

class RecordingPrompts : public UiPrompts {
 public:
  RecordingPrompts() { SetUiPrompts(this); }
  ~RecordingPrompts() override { SetUiPrompts(nullptr); }

  void Message(QWidget*, const QString& caption, const QString& text) override { messages.push_back({caption, text, {}, false}); }
  bool MessageOfferingFolder(QWidget*, const QString& caption, const QString& text, const QString& details,
                             bool warning) override {
    messages.push_back({caption, text, details, true, warning});
    return open_folder;
  }
  bool Ask(QWidget*, const QString& caption, const QString& text) override {
    questions.push_back({caption, text, {}, false});
    return answer;
  }
  QString ChooseFolder(QWidget*, const QString& title) override {
    folder_titles << title;
    return folder;
  }
  QString ChooseSaveFile(QWidget*, const QString& title, const QString&) override {
    save_titles << title;
    return save_path;
  }
  QString ChooseImage(QWidget*, const QString& start_folder) override {
    image_folders << start_folder;
    return image;
  }
  bool OpenUrl(const QUrl& url) override {
    urls.push_back(url);
    return browser;
  }

  std::vector<ShownMessage> messages, questions;
  QStringList folder_titles;
  QStringList image_folders;  // where each image dialog started
  std::vector<QUrl> urls;
  QStringList save_titles;
  QString folder, image, save_path;
  bool answer = true;
  bool browser = true;  // a program takes the documents handed to OpenUrl
  bool open_folder = false;  // the answer to "打开文件夹"
};

inline QString FixtureDir() { return QString::fromLocal8Bit(qgetenv("FERNQUILL_FIXTURES")); }
inline QString Fixture(const QString& rel) { return QDir(FixtureDir()).filePath(rel); }

// One line of an image's manifest.
struct ManifestEntry {
  QString kind, path;
  quint64 size = 0;
  QString sha256, state, content, tags;
  bool deleted() const { return state == QLatin1String("deleted"); }
  bool dir() const { return kind == QLatin1String("dir"); }
  QString parent() const {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
  }
  QString name() const { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }
};

// The manifest beside an image, read by the core tests' reader.
inline std::vector<ManifestEntry> ReadManifest(const QString& image) {
  QString base = image;
  base.chop(4);  // ".img"
  std::vector<ManifestEntry> out;
  for (const fqtest::ManifestEntry& m : fqtest::ReadManifest((base + QStringLiteral(".manifest")).toStdString())) {
    ManifestEntry e;
    e.kind = m.dir ? QStringLiteral("dir") : QStringLiteral("file");
    e.path = QString::fromStdString(m.path);
    e.size = m.size;
    e.sha256 = QString::fromStdString(m.sha256);
    e.state = m.deleted ? QStringLiteral("deleted") : QStringLiteral("live");
    e.content = m.intact ? QStringLiteral("intact") : QStringLiteral("overwritten");
    e.tags = QString::fromStdString(m.tags);
    out.push_back(e);
  }
  return out;
}

}  // namespace fernquill::test
