/*
 * Builds the whole dialog in its constructor, placing each widget by dialog units. The one label
 * that may wrap is measured, and its surplus height shifts what stands below it and makes the
 * dialog taller.
 */
#include "app/about_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "app/resources.h"
#include "controls/dialog_units.h"
#include "navigator/window_texts.h"

namespace fernquill {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  InitResources();
  setObjectName(QStringLiteral("aboutDlg"));
  setWindowTitle(QString::fromUtf8(kAboutTitle));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // Set before the units are taken from it, since they scale every rectangle below.
  setFont(DialogFont(9));
  const DialogUnits du(font());

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("aboutIcon"));
  const QRect icon_rect = du.Rect(14, 14, 21, 20);
  icon->setGeometry(icon_rect);
  // Dialog units scale differently across and down, so the smaller side keeps the square picture
  // inside the label.
  const int side = std::min(icon_rect.width(), icon_rect.height());
  icon->setPixmap(QIcon(QStringLiteral(":/images/fernquill.png")).pixmap(side, side));

  auto* name = new QLabel(QString::fromUtf8(kAboutName), this);
  name->setObjectName(QStringLiteral("aboutName"));
  name->setTextFormat(Qt::PlainText);
  name->setGeometry(du.Rect(42, 14, 114, 8));

  auto* line = new QLabel(QString::fromUtf8(kAboutLine), this);
  line->setObjectName(QStringLiteral("aboutLine"));
  line->setGeometry(du.Rect(42, 26, 124, 8));
  // The line naming the file systems is wider than the box in some fonts: it wraps, and what
  // stands below it moves down by the lines it takes; where it fits, the template holds.
  line->setWordWrap(true);
  line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Measured after wrapping is on, as heightForWidth gives -1 without it. A label 16 pixels high
  // whose text needs 32 gives 16; text that fits gives 0.
  const int extra = std::max(0, line->heightForWidth(line->width()) - line->height());
  line->resize(line->width(), line->height() + extra);

  auto* address = new QLabel(QString::fromUtf8(kAboutAddress), this);
  address->setObjectName(QStringLiteral("aboutAddress"));
  address->setTextFormat(Qt::PlainText);
  address->setTextInteractionFlags(Qt::TextSelectableByMouse);
  address->setGeometry(du.Rect(42, 38, 124, 8).translated(0, extra));

  auto* ok = new QPushButton(QString::fromUtf8(kOkButton), this);
  ok->setObjectName(QStringLiteral("aboutOk"));
  ok->setGeometry(du.Rect(113, 53, 50, 14).translated(0, extra));
  // The button ends at unit 67 of 74, so 7 units stay free below it whatever extra is.
  setFixedSize(du.X(170), du.Y(74) + extra);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace fernquill
