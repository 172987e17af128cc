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
  min_size_ = MakeEdit(this, "filterMinSize", "最小 10K");
  max_size_ = MakeEdit(this, "filterMaxSize", "最大 5M");
  since_ = MakeEdit(this, "filterSince", "起始日期");
  until_ = MakeEdit(this, "filterUntil", "截止日期");
  min_size_->setProperty("hint", QStringLiteral("最小大小：字节数，或带 K、M、G"));
  max_size_->setProperty("hint", QStringLiteral("最大大小：字节数，或带 K、M、G"));
  since_->setProperty("hint", QStringLiteral("最早修改日期，如 2024-01-01"));
  until_->setProperty("hint", QStringLiteral("最晚修改日期（含当天），如 2024-12-31"));
  for (QLineEdit* e : {min_size_, max_size_, since_, until_}) e->setToolTip(e->property("hint").toString());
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
  edit->setToolTip(invalid ? QStringLiteral("无法识别，未使用") : edit->property("hint").toString());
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
  count_text_ = text;
  count_->setToolTip(text);
  Layout();
}

QString FilterBar::CountText() const { return count_text_; }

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

// Left to right. The count takes the room its text needs, the name field what is left (at least
// a few characters); where even that is too little the count is shortened, whole in its tooltip.
void FilterBar::Layout() {
  const int h = height(), gap = 4;
  const QFontMetrics fm(font());
  const int em = fm.horizontalAdvance(QStringLiteral("0"));
  const int type_w = fm.horizontalAdvance(QStringLiteral("全部类型")) + 32;
  const int size_w = em * 7 + 12, day_w = em * 10 + 14;
  const int check_w = deleted_only_->sizeHint().width();
  const int export_w = export_->sizeHint().width();
  const int fields = type_w + 2 * size_w + 2 * day_w + check_w + export_w + 8 * gap;
  const int name_min = em * 10;
  const int count_w = std::max(0, std::min(fm.horizontalAdvance(count_text_) + 6, width() - fields - name_min));
  const int name_w = std::max(name_min, width() - fields - count_w);
  int x = 0;
  for (auto [w, width_px] : {std::pair<QWidget*, int>{name_, name_w}, {type_, type_w}, {min_size_, size_w},
                             {max_size_, size_w}, {since_, day_w}, {until_, day_w}, {deleted_only_, check_w}}) {
    w->setGeometry(x, 0, width_px, h);
    x += width_px + gap;
  }
  count_->setGeometry(x, 0, count_w, h);
  count_->setText(fm.elidedText(count_text_, Qt::ElideRight, std::max(0, count_w - 4)));
  export_->setGeometry(width() - export_w, 0, export_w, h);
}

}  // namespace fernquill
