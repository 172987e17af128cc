/*
 * Turns the widgets of the row into a RowFilter and tells the listener when to ask for it again.
 * Typing restarts one timer and the signal follows its timeout, while the type box and the check
 * box signal at once; the listener then calls Current(), which also recolours the fields it could
 * not use. The clear button follows Active() on each change without that delay. There is no layout
 * manager: Layout() places the children by hand, so whatever changes the width, the count or the
 * clear button has to end there.
 */
#include "page/filter_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <type_traits>

#include "navigator/window_texts.h"

namespace fernquill {
namespace {

// kAny must stay first: Active() takes an index above 0 for a set filter, and Reset() goes back to
// index 0.
constexpr TypeGroup kGroups[] = {TypeGroup::kAny,   TypeGroup::kImage,   TypeGroup::kDocument, TypeGroup::kAudio,
                                 TypeGroup::kVideo, TypeGroup::kArchive, TypeGroup::kOther};

QLineEdit* MakeEdit(QWidget* parent, const char* name, const char* placeholder) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setPlaceholderText(QString::fromUtf8(placeholder));
  e->setClearButtonEnabled(true);
  return e;
}

// Two decimals, in units of 1024 * 1024 bytes: 1572864 bytes give "1.50".
QString MegaBytes(std::uint64_t bytes) {
  return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 2);
}

}  // namespace

FilterBar::FilterBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("filterBar"));
  name_ = MakeEdit(this, "filterName", kFilterNameHint);
  type_ = new QComboBox(this);
  type_->setObjectName(QStringLiteral("filterType"));
  // Each item carries its group as an int, which Current() casts back, so the texts can change
  // freely.
  for (TypeGroup g : kGroups)
    type_->addItem(g == TypeGroup::kAny ? QString::fromUtf8(kFilterAnyType) : QString::fromUtf8(TypeGroupText(g)),
                   static_cast<int>(g));
  min_size_ = MakeEdit(this, "filterMinSize", kFilterMinSizeHint);
  max_size_ = MakeEdit(this, "filterMaxSize", kFilterMaxSizeHint);
  since_ = MakeEdit(this, "filterSince", kFilterSinceHint);
  until_ = MakeEdit(this, "filterUntil", kFilterUntilHint);
  // The usual tip is kept as a property because MarkField() overwrites the tooltip and has to find
  // it again. The name field has none, as it is never marked.
  min_size_->setProperty("hint", QString::fromUtf8(kFilterMinSizeTip));
  max_size_->setProperty("hint", QString::fromUtf8(kFilterMaxSizeTip));
  since_->setProperty("hint", QString::fromUtf8(kFilterSinceTip));
  until_->setProperty("hint", QString::fromUtf8(kFilterUntilTip));
  for (QLineEdit* e : {min_size_, max_size_, since_, until_}) e->setToolTip(e->property("hint").toString());
  deleted_only_ = new QCheckBox(QString::fromUtf8(kDeletedOnlyBox), this);
  deleted_only_->setObjectName(QStringLiteral("filterDeletedOnly"));
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("filterCount"));
  export_ = new QPushButton(QString::fromUtf8(kExportButton), this);
  export_->setObjectName(QStringLiteral("btnExportCsv"));
  // In a dialog, Enter pressed in a field would otherwise click an auto-default button.
  export_->setAutoDefault(false);
  export_->setToolTip(QString::fromUtf8(kExportTip));
  clear_ = new QPushButton(QString::fromUtf8(kClearFilterButton), this);
  clear_->setObjectName(QStringLiteral("btnClearFilter"));
  clear_->setAutoDefault(false);
  clear_->setToolTip(QString::fromUtf8(kClearFilterTip));
  clear_->hide();

  settle_ = new QTimer(this);
  // Every keystroke restarts the 150 ms, so keys at 0, 100 and 200 ms give one filterChanged, at
  // about 350 ms.
  settle_->setSingleShot(true);
  settle_->setInterval(150);
  connect(settle_, &QTimer::timeout, this, &FilterBar::filterChanged);
  for (QLineEdit* e : {name_, min_size_, max_size_, since_, until_})
    connect(e, &QLineEdit::textChanged, settle_, qOverload<>(&QTimer::start));
  connect(type_, qOverload<int>(&QComboBox::currentIndexChanged), this, &FilterBar::filterChanged);
  connect(deleted_only_, &QCheckBox::toggled, this, &FilterBar::filterChanged);
  connect(export_, &QPushButton::clicked, this, &FilterBar::exportRequested);
  connect(clear_, &QPushButton::clicked, this, &FilterBar::Clear);
  // The button comes and goes with the typing, not a moment after it.
  for (QLineEdit* e : {name_, min_size_, max_size_, since_, until_})
    connect(e, &QLineEdit::textChanged, this, &FilterBar::ShowClearButton);
  connect(type_, qOverload<int>(&QComboBox::currentIndexChanged), this, &FilterBar::ShowClearButton);
  connect(deleted_only_, &QCheckBox::toggled, this, &FilterBar::ShowClearButton);
  // Comes last because it runs Layout(), which uses all the widgets made above.
  SetCounts(0, 0, 0, 0);
}

// Const because it alters the child field and not the bar, which lets Current() call it. kNone has
// to undo both the colour and the tip of an earlier mark.
void FilterBar::MarkField(QLineEdit* edit, Mark mark) const {
  switch (mark) {
    case Mark::kNone:
      edit->setStyleSheet(QString());
      edit->setToolTip(edit->property("hint").toString());
      break;
    case Mark::kUnreadable:
      edit->setStyleSheet(QStringLiteral("QLineEdit { background: #ffe0e0; }"));
      edit->setToolTip(QString::fromUtf8(kFilterInvalidTip));
      break;
    case Mark::kReversed:
      edit->setStyleSheet(QStringLiteral("QLineEdit { color: #c00000; }"));
      edit->setToolTip(QString::fromUtf8(kFilterReversedTip));
      break;
  }
}

// Reading the filter also repaints the marks. They are collected first and applied at the end,
// since a reversed range can only be told once both of its ends are parsed.
RowFilter FilterBar::Current() const {
  RowFilter f;
  f.name = name_->text().trimmed().toStdString();
  f.type = static_cast<TypeGroup>(type_->currentData().toInt());
  f.deleted_only = deleted_only_->isChecked();
  // An empty field and an unreadable one both leave *out unset, so neither limits the list; only
  // the mark tells them apart. The value is stored only after a successful parse.
  auto read = [](QLineEdit* e, auto parse, auto* out) {
    const std::string t = e->text().trimmed().toStdString();
    typename std::remove_reference_t<decltype(*out)>::value_type v{};
    if (t.empty()) return Mark::kNone;
    if (!parse(t, &v)) return Mark::kUnreadable;
    *out = v;
    return Mark::kNone;
  };
  const auto size = [](const std::string& t, std::uint64_t* v) { return ParseSizeText(t, v); };
  const auto day = [](const std::string& t, std::int64_t* v) { return ParseDay(t, v); };
  Mark min_mark = read(min_size_, size, &f.min_size), max_mark = read(max_size_, size, &f.max_size);
  Mark since_mark = read(since_, day, &f.since), until_mark = read(until_, day, &f.until);
  // Both ends are dropped, not one: a minimum above the maximum then means no size limit, while
  // the name, type and days still apply.
  if (f.SizesReversed()) {
    f.min_size.reset();
    f.max_size.reset();
    min_mark = max_mark = Mark::kReversed;
  }
  if (f.DaysReversed()) {
    f.since.reset();
    f.until.reset();
    since_mark = until_mark = Mark::kReversed;
  }
  MarkField(min_size_, min_mark);
  MarkField(max_size_, max_mark);
  MarkField(since_, since_mark);
  MarkField(until_, until_mark);
  return f;
}

// Text is trimmed as in Current(), so blanks alone do not count. Unreadable text does, which lets
// the user clear it with the button.
bool FilterBar::Active() const {
  for (const QLineEdit* e : {name_, min_size_, max_size_, since_, until_})
    if (!e->text().trimmed().isEmpty()) return true;
  return type_->currentIndex() > 0 || deleted_only_->isChecked();
}

// isVisibleTo() asks about the button's own state, so this also works while the bar or its window
// is hidden. Layout() runs only on a real change, since the button takes room from the name field.
void FilterBar::ShowClearButton() {
  if (clear_->isVisibleTo(this) == Active()) return;
  clear_->setVisible(Active());
  Layout();
}

// The whole text is kept in count_text_, because the label may hold only a shortened form;
// Layout() fills the label. The ticked part is left out when nothing is ticked.
void FilterBar::SetCounts(int shown, int total, int ticked, std::uint64_t ticked_bytes) {
  QString text = QString::fromUtf8(kFilterCountText).arg(shown).arg(total);
  if (ticked > 0) text += QString::fromUtf8(kFilterTickedText).arg(ticked).arg(MegaBytes(ticked_bytes));
  count_text_ = text;
  count_->setToolTip(text);
  Layout();
}

QString FilterBar::CountText() const { return count_text_; }

// The blocker silences the bar's own signals, not those of its children, so clearing the fields
// still starts settle_. It has to be stopped here, or filterChanged would come after the block is
// gone.
void FilterBar::Reset() {
  const QSignalBlocker block(this);
  for (QLineEdit* e : {name_, min_size_, max_size_, since_, until_}) e->clear();
  type_->setCurrentIndex(0);
  deleted_only_->setChecked(false);
  settle_->stop();
  ShowClearButton();
}

// Reset() has lifted its block on return, so this one signal gets out and stands for all the
// fields emptied.
void FilterBar::Clear() {
  if (!Active()) return;
  Reset();
  emit filterChanged();
}

void FilterBar::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Layout();
}

// Left to right. The count takes the room its text needs, the name field what is left (at least
// a few characters); where even that is too little the count is shortened, whole in its tooltip.
void FilterBar::Layout() {
  const int h = height(), gap = 4;
  const QFontMetrics fm(font());
  // Widths are counted in digits of the current font, so the fields grow with it.
  const int em = fm.horizontalAdvance(QStringLiteral("0"));
  const int type_w = fm.horizontalAdvance(QString::fromUtf8(kFilterAnyType)) + 32;
  const int size_w = em * 7 + 12, day_w = em * 10 + 14;
  const int check_w = deleted_only_->sizeHint().width();
  const int export_w = export_->sizeHint().width();
  const int clear_w = clear_->isVisibleTo(this) ? clear_->sizeHint().width() + gap : 0;
  // Seven gaps follow the seven fields and the eighth separates the count from the export button;
  // clear_w brings its own gap.
  const int fields = type_w + 2 * size_w + 2 * day_w + check_w + clear_w + export_w + 8 * gap;
  const int name_min = em * 10;
  // With fields = 700, name_min = 80 and a text needing 156, a width of 1000 gives the count 156
  // and the name 144. At 800 the count gets 20 and the name 80; below 780 the count is 0 and the
  // name stays at 80.
  const int count_w = std::max(0, std::min(fm.horizontalAdvance(count_text_) + 6, width() - fields - name_min));
  const int name_w = std::max(name_min, width() - fields - count_w);
  int x = 0;
  for (auto [w, width_px] : {std::pair<QWidget*, int>{name_, name_w}, {type_, type_w}, {min_size_, size_w},
                             {max_size_, size_w}, {since_, day_w}, {until_, day_w}, {deleted_only_, check_w}}) {
    w->setGeometry(x, 0, width_px, h);
    x += width_px + gap;
  }
  if (clear_w > 0) {
    clear_->setGeometry(x, 0, clear_w - gap, h);
    x += clear_w;
  }
  count_->setGeometry(x, 0, count_w, h);
  count_->setText(fm.elidedText(count_text_, Qt::ElideRight, std::max(0, count_w - 4)));
  // Placed from the right edge and not from x, so it stays put when the clear button comes or
  // goes.
  export_->setGeometry(width() - export_w, 0, export_w, h);
}

}  // namespace fernquill
