#include "page/filter_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace fernquill {
namespace {

constexpr TypeGroup kGroups[] = {TypeGroup::kAny,   TypeGroup::kImage,   TypeGroup::kDocument, TypeGroup::kAudio,
                                 TypeGroup::kVideo, TypeGroup::kArchive, TypeGroup::kOther};

QLineEdit* MakeEdit(QWidget* parent, const char* name, const char* placeholder) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setPlaceholderText(QString::fromUtf8(placeholder));
  e->setClearButtonEnabled(true);
  return e;
}

QString MegaBytes(std::uint64_t bytes) {
  return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 2);
}

}  // namespace

FilterBar::FilterBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("filterBar"));
  name_ = MakeEdit(this, "filterName", "搜索文件名（可用 * 和 ?）");
  type_ = new QComboBox(this);
  type_->setObjectName(QStringLiteral("filterType"));
  for (TypeGroup g : kGroups)
    type_->addItem(g == TypeGroup::kAny ? QStringLiteral("全部类型") : QString::fromUtf8(TypeGroupText(g)),
                   static_cast<int>(g));
  min_size_ = MakeEdit(this, "filterMinSize", "最小 如10K");
  max_size_ = MakeEdit(this, "filterMaxSize", "最大 如5M");
  since_ = MakeEdit(this, "filterSince", "起始 2024-01-01");
  until_ = MakeEdit(this, "filterUntil", "截止 2024-12-31");
  deleted_only_ = new QCheckBox(QStringLiteral("只看已删除"), this);
  deleted_only_->setObjectName(QStringLiteral("filterDeletedOnly"));
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("filterCount"));
  export_ = new QPushButton(QStringLiteral("导出列表…"), this);
  export_->setObjectName(QStringLiteral("btnExportCsv"));
  export_->setAutoDefault(false);
  export_->setToolTip(QStringLiteral("把显示的列表保存为 CSV 文件"));

  settle_ = new QTimer(this);
  settle_->setSingleShot(true);
  settle_->setInterval(150);
  connect(settle_, &QTimer::timeout, this, &FilterBar::filterChanged);
  for (QLineEdit* e : {name_, min_size_, max_size_, since_, until_})
    connect(e, &QLineEdit::textChanged, settle_, qOverload<>(&QTimer::start));
  connect(type_, qOverload<int>(&QComboBox::currentIndexChanged), this, &FilterBar::filterChanged);
  connect(deleted_only_, &QCheckBox::toggled, this, &FilterBar::filterChanged);
  connect(export_, &QPushButton::clicked, this, &FilterBar::exportRequested);
  SetCounts(0, 0, 0, 0);
}

void FilterBar::MarkInvalid(QLineEdit* edit, bool invalid) const {
  edit->setStyleSheet(invalid ? QStringLiteral("QLineEdit { background: #ffe0e0; }") : QString());
  edit->setToolTip(invalid ? QStringLiteral("无法识别，未使用") : QString());
}

RowFilter FilterBar::Current() const {
  RowFilter f;
  f.name = name_->text().trimmed().toStdString();
  f.type = static_cast<TypeGroup>(type_->currentData().toInt());
  f.deleted_only = deleted_only_->isChecked();
  auto size = [this](QLineEdit* e, std::optional<std::uint64_t>* out) {
    const std::string t = e->text().trimmed().toStdString();
    std::uint64_t v = 0;
    const bool ok = !t.empty() && ParseSizeText(t, &v);
    if (ok) *out = v;
    MarkInvalid(e, !t.empty() && !ok);
  };
  auto day = [this](QLineEdit* e, std::optional<std::int64_t>* out) {
    const std::string t = e->text().trimmed().toStdString();
    std::int64_t v = 0;
    const bool ok = !t.empty() && ParseDay(t, &v);
    if (ok) *out = v;
    MarkInvalid(e, !t.empty() && !ok);
  };
  size(min_size_, &f.min_size);
  size(max_size_, &f.max_size);
  day(since_, &f.since);
  day(until_, &f.until);
  return f;
}

void FilterBar::SetCounts(int shown, int total, int ticked, std::uint64_t ticked_bytes) {
  QString text = QStringLiteral("显示 %1 / 共 %2 项").arg(shown).arg(total);
  if (ticked > 0) text += QStringLiteral("　已选 %1 个文件，共 %2 MB").arg(ticked).arg(MegaBytes(ticked_bytes));
  count_->setText(text);
  count_->setToolTip(text);
}

QString FilterBar::CountText() const { return count_->text(); }

void FilterBar::Reset() {
  const QSignalBlocker block(this);
  for (QLineEdit* e : {name_, min_size_, max_size_, since_, until_}) e->clear();
  type_->setCurrentIndex(0);
  deleted_only_->setChecked(false);
  settle_->stop();
}

void FilterBar::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Layout();
}

// Left to right; the name field takes what the fixed fields leave, the count what is left
// after the button at the right end.
void FilterBar::Layout() {
  const int h = height(), gap = 4;
  const QFontMetrics fm(font());
  const int em = fm.horizontalAdvance(QStringLiteral("0"));
  const int type_w = fm.horizontalAdvance(QStringLiteral("全部类型")) + 36;
  const int size_w = em * 9 + 12, day_w = em * 13 + 12;
  const int check_w = deleted_only_->sizeHint().width();
  const int export_w = export_->sizeHint().width();
  const int count_w = fm.horizontalAdvance(QStringLiteral("显示 000000 / 共 000000 项")) + 8;
  const int fixed = type_w + 2 * size_w + 2 * day_w + check_w + export_w + count_w + 8 * gap;
  const int name_w = std::max(em * 12, width() - fixed);
  int x = 0;
  for (auto [w, width_px] : {std::pair<QWidget*, int>{name_, name_w}, {type_, type_w}, {min_size_, size_w},
                             {max_size_, size_w}, {since_, day_w}, {until_, day_w}, {deleted_only_, check_w}}) {
    w->setGeometry(x, 0, width_px, h);
    x += width_px + gap;
  }
  export_->setGeometry(width() - export_w, 0, export_w, h);
  count_->setGeometry(x, 0, std::max(0, width() - export_w - gap - x), h);
}

}  // namespace fernquill
