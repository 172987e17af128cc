/*
 * Reads the start of one file on a worker, decides there how it can be shown, and fills the window
 * when that is done. The constructor builds the widgets and starts the read at once; the worker's
 * function writes only to a shared Result, and Show() later copies it into the widgets on the UI
 * thread. The tests run from strict to loose: picture, then text, then hex dump, which takes any
 * bytes. A picture is kept at full size in image_ and scaled anew for each window size.
 */
#include "page/preview_dialog.h"

#include <QBuffer>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "engine/engine.h"
#include "navigator/messages.h"
#include "navigator/preview.h"
#include "navigator/window_texts.h"

namespace fernquill {

// What the worker makes of the bytes; the UI thread only shows it.
struct PreviewDialog::Result {
  // Remains kFailed until the worker has something better to report.
  Shown shown = Shown::kFailed;
  QImage image;
  QString text;
  QString kind;  // "图片 W×H", "文本（UTF-8）", ...
  bool cut = false;
  // How many bytes the cut note speaks of: those read, or fewer when the hex dump shows only part
  // of them.
  std::uint64_t read = 0;
};

PreviewDialog::PreviewDialog(std::shared_ptr<const Engine> engine, const ListedEntry& file, QWidget* parent)
    : QDialog(parent), file_(file) {
  setObjectName(QStringLiteral("previewDlg"));
  // Closing deletes the dialog, so it must be created with new; the destructor then ends the read.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8(kPreviewTitle).arg(QString::fromStdString(file.name)));
  resize(640, 480);

  info_ = new QLabel(QString::fromUtf8(kPreviewReading), this);
  info_->setObjectName(QStringLiteral("previewInfo"));
  info_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  stack_ = new QStackedWidget(this);
  picture_ = new QLabel(stack_);
  picture_->setObjectName(QStringLiteral("previewImage"));
  picture_->setAlignment(Qt::AlignCenter);
  // A label with a pixmap asks for at least the pixmap's size; without this the window could not
  // be made smaller than the picture it shows.
  picture_->setMinimumSize(1, 1);
  text_ = new QPlainTextEdit(stack_);
  text_->setObjectName(QStringLiteral("previewText"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Added first, so this page is current from the start. Text, hex dump and the empty and failed
  // messages all use it; only a picture switches away.
  stack_->addWidget(text_);
  stack_->addWidget(picture_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(QString::fromUtf8(kCloseButton));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(info_);
  layout->addWidget(stack_, 1);
  layout->addWidget(buttons);

  // Shared by both functions below, so it lives as long as either. The engine is moved into the
  // first one, which keeps it alive during the read.
  auto result = std::make_shared<Result>();
  worker_.Start(
      &stop_,
      [engine = std::move(engine), entry = file.entry, result, stop = &stop_] {
        const PreviewData d = ReadPreview(*engine, entry, kPreviewBytes, stop);
        // After a stop the bytes may be incomplete, so nothing is made of them.
        if (stop->load()) return;
        result->cut = d.cut;
        result->read = d.bytes.size();
        // The status counts only when no bytes came: kOk then means an empty file. Bytes that did
        // arrive are shown even if the read ended badly.
        if (d.bytes.empty()) {
          result->shown = d.status == CopyStatus::kOk ? Shown::kEmpty : Shown::kFailed;
          return;
        }
        // Pictures by their content, whatever the name says; a picture cut at the limit does
        // not decode and is shown in hex.
        const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(d.bytes.data()),
                                                       static_cast<qsizetype>(d.bytes.size()));
        // raw points into d.bytes without copying, so d has to outlive the buffer and the reader,
        // as it does in this scope.
        QBuffer buf;
        buf.setData(raw);
        buf.open(QIODevice::ReadOnly);
        QImageReader reader(&buf);
        if (reader.canRead()) {
          QImage img;
          // canRead() can accept data that then fails to decode; such bytes go on to the text
          // test.
          if (reader.read(&img) && !img.isNull()) {
            result->shown = Shown::kImage;
            result->image = std::move(img);
            result->kind = QString::fromUtf8(kPreviewImage).arg(result->image.width()).arg(result->image.height());
            return;
          }
        }
        // A cut can split a multi-byte character at the end, so the guess is told about it.
        const TextEncoding enc = GuessTextEncoding(d.bytes, d.cut);
        if (enc != TextEncoding::kNotText) {
          result->shown = Shown::kText;
          result->text = QString::fromStdString(TextAsUtf8(d.bytes, enc));
          result->kind = QString::fromUtf8(enc == TextEncoding::kUtf8 ? kPreviewTextUtf8 : kPreviewTextGb18030);
          return;
        }
        result->shown = Shown::kHex;
        result->text = QString::fromStdString(HexDump(d.bytes));
        result->kind = QString::fromUtf8(kPreviewHex);
        // The dump covers fewer bytes than were read, so the note must give the dumped size even
        // when the read itself was not cut.
        if (d.bytes.size() > kHexDumpBytes) {
          result->cut = true;
          result->read = kHexDumpBytes;
        }
      },
      [this, result] { Show(*result); });
}

// The worker holds a pointer to stop_ and its end calls Show() on this object, so it is shut down
// before any member goes.
PreviewDialog::~PreviewDialog() { worker_.Shutdown(); }

void PreviewDialog::Show(const Result& r) {
  shown_ = r.shown;
  QStringList parts;
  parts << QString::fromStdString(file_.name) << QString::fromStdString(SizeTextOf(file_.size));
  if (file_.deleted) parts << QString::fromUtf8(kPreviewDeletedNote);
  switch (r.shown) {
    case Shown::kEmpty:
      text_->setPlainText(QString::fromUtf8(kPreviewEmpty));
      break;
    case Shown::kFailed:
      text_->setPlainText(QString::fromUtf8(kPreviewFailed));
      break;
    case Shown::kImage:
      // Set before FitImage(), which does nothing while image_ is null; that also covers resizes
      // before the result arrives.
      image_ = r.image;
      stack_->setCurrentWidget(picture_);
      FitImage();
      break;
    case Shown::kText:
    case Shown::kHex:
      // The columns of the dump line up only in a fixed-width font.
      if (r.shown == Shown::kHex) text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
      text_->setPlainText(r.text);
      break;
    case Shown::kReading:
      break;
  }
  if (!r.kind.isEmpty()) parts << r.kind;
  if (r.cut) parts << QString::fromUtf8(kPreviewCut).arg(QString::fromStdString(SizeTextOf(r.read)));
  info_->setText(parts.join(QString::fromUtf8(kPreviewInfoGap)));
}

// The text page stays empty behind a picture, so the answer is given without asking it.
QString PreviewDialog::text() const { return shown_ == Shown::kImage ? QString() : text_->toPlainText(); }

QString PreviewDialog::info() const { return info_->text(); }

void PreviewDialog::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  FitImage();
}

// Shrunk to the room there is, never enlarged: a small icon stays sharp.
void PreviewDialog::FitImage() {
  if (image_.isNull()) return;
  const QSize room = picture_->size();
  QImage shown = image_;
  // A 1280×960 picture in a room of 600×400 becomes 533×400, while a 32×32 icon is left alone.
  // Scaling starts from image_ each time, so detail returns when the window grows.
  if (image_.width() > room.width() || image_.height() > room.height())
    shown = image_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  picture_->setPixmap(QPixmap::fromImage(shown));
}

}  // namespace fernquill
