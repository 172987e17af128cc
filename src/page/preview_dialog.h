// A window beside the main one that shows a file's first bytes: as a picture when one of Qt's
// image readers takes them, as text when they read as UTF-8 or GB18030, as a hex dump
// otherwise. The bytes are those a recovery would write, read through the engine on a worker;
// closing the window stops the read.
#pragma once

#include <QDialog>
#include <QImage>
#include <atomic>
#include <memory>

#include "navigator/listing.h"
#include "page/worker.h"

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;

namespace fernquill {

class Engine;

class PreviewDialog : public QDialog {
  Q_OBJECT
 public:
  enum class Shown { kReading, kImage, kText, kHex, kEmpty, kFailed };

  PreviewDialog(std::shared_ptr<const Engine> engine, const ListedEntry& file, QWidget* parent = nullptr);
  ~PreviewDialog() override;

  Shown shown() const { return shown_; }
  bool reading() const { return worker_.running(); }
  // What is shown: the picture, or the text (the hex dump is text too), and the line above it.
  const QImage& image() const { return image_; }
  QString text() const;
  QString info() const;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  struct Result;
  void Show(const Result& r);
  void FitImage();

  ListedEntry file_;
  Shown shown_ = Shown::kReading;
  QImage image_;
  QLabel* info_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QLabel* picture_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  std::atomic<bool> stop_{false};
  Worker worker_;
};

}  // namespace fernquill
