// The right-hand pane of the main window: the files of the directory shown with their ticks,
// four buttons that change the ticks, and the buttons that start and cancel a recovery.
#pragma once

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

class RecoveryHost;

class CBrowseFileDialog : public QWidget {
  Q_OBJECT
 public:
  explicit CBrowseFileDialog(RecoveryHost* host, QWidget* parent = nullptr);
  ~CBrowseFileDialog() override;

  // One row at the end of the list, unticked.
  void AddFileRow(const ListedEntry& entry);
  // The files of a newly listed directory, replacing every row.
  void ShowFiles(const std::vector<ListedEntry>& files);
  void ShowFiles(std::vector<ListedEntry>&& files);
  void ClearFiles();
  // The column of each row's folder, for views that mix directories.
  void SetFolderColumnShown(bool shown);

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
  void OnRecoverFiles();
  // Recovers the given rows (a folder is asked for first).
  void RecoverRows(std::vector<ListedEntry> rows);
  // The context menu of a file row (deletes itself when closed).
  QMenu* RowMenu(int row);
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

  RecoveryHost* host_;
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
};

}  // namespace fernquill
