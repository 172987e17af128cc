// Renders the main window after a scan of a disk image to a PNG, for the README:
//   fernquill-screenshot IMAGE OUT.png [DIR/SUBDIR | :all-deleted [NAME-FILTER]] [:preview]
// It opens IMAGE as the image button would, scans it, opens DIR from the root (or the list of
// every deleted file, filtered by NAME-FILTER when given), ticks the deleted rows and grabs the
// window; with :preview, the preview of the first row is opened too and drawn over the window's
// lower right, where it would stand beside it on a desktop.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTreeWidget>
#include <cstdio>

#include "app/fernquill_app.h"
#include "app/fernquill_dlg.h"
#include "controls/pc_tree_ctrl.h"
#include "controls/ui_prompts.h"
#include "page/browse_file_dialog.h"
#include "page/preview_dialog.h"

using namespace fernquill;

namespace {

class ScriptedPrompts : public UiPrompts {
 public:
  explicit ScriptedPrompts(QString image) : image_(std::move(image)) {}
  void Message(QWidget*, const QString& caption, const QString& text) override {
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
  }
  bool Ask(QWidget*, const QString&, const QString&) override { return false; }
  bool MessageOfferingFolder(QWidget*, const QString&, const QString&, const QString&, bool) override { return false; }
  QString ChooseFolder(QWidget*, const QString&) override { return {}; }
  QString ChooseImage(QWidget*, const QString&) override { return image_; }
  bool OpenUrl(const QUrl&) override { return true; }
  QString ChooseSaveFile(QWidget*, const QString&, const QString&) override { return {}; }

 private:
  QString image_;
};

void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv) {
  CFernquillApp app(argc, argv);
  QStringList args = QCoreApplication::arguments();
  const bool with_preview = args.removeAll(QStringLiteral(":preview")) > 0;
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: fernquill-screenshot IMAGE OUT.png [DIR]\n");
    return 2;
  }
  // The pictures show the window as a first run has it (size, splitter, columns), whatever the
  // settings of whoever takes them; nothing is written to those either.
  QStandardPaths::setTestModeEnabled(true);
  QSettings().clear();
  ScriptedPrompts prompts(QFileInfo(args[1]).absoluteFilePath());
  SetUiPrompts(&prompts);
  CFernquillDlg dlg;
  dlg.show();
  Settle(100);
  dlg.OnOpenImage();
  dlg.OnStartScan();
  while (dlg.scanning() || dlg.surveying() || dlg.busy()) Settle(20);
  if (args.size() > 3 && args[3] == QLatin1String(":all-deleted")) {
    dlg.tree()->setCurrentItem(dlg.tree()->topLevelItem(0));
    dlg.OnDblclkDirTree();
    while (dlg.busy()) Settle(20);
    if (args.size() > 4) dlg.findChild<QLineEdit*>(QStringLiteral("filterName"))->setText(args[4]);
    Settle(400);
  } else if (args.size() > 3) {
    for (const QString& part : args[3].split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
      QTreeWidget* tree = dlg.tree();
      QTreeWidgetItem* found = nullptr;
      for (int i = 0; i < tree->topLevelItemCount() && found == nullptr; ++i)
        if (tree->topLevelItem(i)->text(0) == part) found = tree->topLevelItem(i);
      if (found == nullptr) {
        std::fprintf(stderr, "no directory %s\n", qPrintable(part));
        return 1;
      }
      tree->setCurrentItem(found);
      dlg.OnDblclkDirTree();
      while (dlg.busy()) Settle(20);
    }
  }
  dlg.page()->OnSelectDeleted();
  if (dlg.tree()->topLevelItemCount() > 1) dlg.tree()->setCurrentItem(dlg.tree()->topLevelItem(1));
  if (dlg.page()->model()->rowCount() > 0) dlg.page()->list()->selectRow(0);
  Settle(200);
  QPixmap shot = dlg.grab();
  if (with_preview && dlg.page()->model()->rowCount() > 0) {
    dlg.page()->PreviewRow(0);
    PreviewDialog* p = dlg.page()->preview();
    p->resize(shot.width() * 9 / 20, shot.height() * 11 / 20);
    while (p->shown() == PreviewDialog::Shown::kReading) Settle(20);
    Settle(200);
    const QPixmap over = p->grab();
    QPainter painter(&shot);
    const QPoint at(shot.width() - over.width() - 24, shot.height() - over.height() - 48);
    painter.drawPixmap(at, over);
    painter.setPen(QColor(90, 90, 90));
    painter.drawRect(QRect(at, over.size()).adjusted(-1, -1, 0, 0));
  }
  if (!shot.save(args[2], "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(args[2]));
    return 1;
  }
  std::printf("%s (%dx%d)\n", qPrintable(args[2]), shot.width(), shot.height());
  SetUiPrompts(nullptr);
  return 0;
}
