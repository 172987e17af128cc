// The right-hand pane of the main window: the files of the directory shown with their ticks,
// four buttons that change the ticks, and the buttons that start and cancel a recovery.
#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <vector>

#include "page/file_row_model.h"
#include "page/recovery_job.h"

class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QTableView;

namespace fernquill {

class PreviewDialog;
class RecoveryHost;

class CBrowseFileDialog : public QWidget {
  Q_OBJECT
 public:
  explicit CBrowseFileDialog(RecoveryHost* host, QWidget* parent = nullptr);
  ~CBrowseFileDialog() override;

  // One row at the end of the list, unticked.
  void AddFileRow(const ListedEntry& entry);
  // The files of a newly listed directory, replacing every row.
  // folder: where the files were listed (rows with a folder of their own keep theirs).
  void ShowFiles(const std::vector<ListedEntry>& files, const std::string& folder = {});
  void ShowFiles(std::vector<ListedEntry>&& files, const std::string& folder = {});
  void ClearFiles();
  // The ticks of the volume, kept across folders and views until ForgetTicks (a new scan,
  // another volume).
  const Selection& ticks() const { return ticks_; }
  void ForgetTicks();
  // The columns of views that mix directories (each row's folder), at the table's width.
  void SetFolderColumnShown(bool shown);
  // The width the list takes to show its first six columns whole, a vertical scroll bar beside.
  int FirstColumnsWidth() const;
  // The widths of the columns every list shows, in their order (the window keeps them across
  // runs); a list of another length, or with a width under 16 pixels, is not taken.
  QList<int> ColumnWidths() const;
  void SetColumnWidths(const QList<int>& widths);

  FileRowModel* model() { return &model_; }
  QTableView* list() { return m_listFiles; }
  RecoveryJob* job() { return &job_; }
  bool recovering() const { return job_.running(); }
  bool cancel_requested() const { return m_bCancelRecover.load(); }
  // Cancels a running job and waits for its worker; for closing the window.
  void Shutdown() { job_.Shutdown(); }

  void OnSelectAll();
  void OnSelectNone();
  void OnInvertSelection();
  void OnSelectDeleted();
  // Recovers every ticked file of the volume, each into its folder's path below the folder
  // chosen.
  void OnRecoverFiles();
  // Recovers the given rows, all into the folder asked for.
  void RecoverRows(std::vector<ListedEntry> rows);
  // The context menu of a file row (deletes itself when closed).
  QMenu* RowMenu(int row);
  // Opens the preview of a row (menu, double click); one preview window at a time.
  void PreviewRow(int row);
  void PreviewFile(const ListedEntry& file);
  PreviewDialog* preview() const;
  void OnCancelRecover();

 signals:
  // Backspace in the list: one folder up.
  void goUpRequested();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void OnSize(int cx, int cy);
  void SetRunning(bool running);
  void OnJobEnded(bool cancelled);
  // Asks for the folder (and whether the volume's own device will do); "" when not to go on.
  QString ChooseDestination();

  RecoveryHost* host_;
  Selection ticks_;
  FileRowModel model_;
  QTableView* m_listFiles = nullptr;
  QPushButton* m_btnRecover = nullptr;
  QPushButton* m_btnSelectAll = nullptr;
  QPushButton* m_btnSelectNone = nullptr;
  QPushButton* m_btnInvert = nullptr;
  QPushButton* m_btnSelectDeleted = nullptr;
  std::atomic<bool> m_bCancelRecover{false};
  QPushButton* m_btnCancelRecover = nullptr;
  QLabel* m_stcRecoverMode = nullptr;
  QRadioButton* m_radContiguous = nullptr;
  QRadioButton* m_radNonContiguous = nullptr;
  RecoveryJob job_;
  QPointer<PreviewDialog> preview_;
};

}  // namespace fernquill
