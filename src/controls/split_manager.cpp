#include "controls/split_manager.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace fernquill {
namespace {

// Rectangles are worked out as left/top/right/bottom, the way the rules are stated.
QRect Ltrb(int l, int t, int r, int b) { return QRect(QPoint(l, t), QSize(r - l, b - t)); }
QRect Xywh(int x, int y, int w, int h) { return QRect(x, y, w, h); }

// Comparisons stated as unsigned: a negative limit (an area narrower than the minimum) never
// clamps, and a negative offset never passes.
bool UnsignedGe(int a, int b) { return static_cast<unsigned>(a) >= static_cast<unsigned>(b); }
bool UnsignedLe(int a, int b) { return static_cast<unsigned>(a) <= static_cast<unsigned>(b); }
int SharePixels(int extent, int percent) {
  return static_cast<int>(static_cast<unsigned>(extent) * static_cast<unsigned>(percent) / 100u);
}

class DragShade : public QWidget {
 public:
  explicit DragShade(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QBrush(Qt::black, Qt::Dense4Pattern));
  }
};

}  // namespace

SplitLayout SplitCreationLayout(int orientation, int bar_width, int percent, const QRect& area) {
  const int W = area.width(), H = area.height(), B = bar_width;
  const int area_right = area.x() + area.width(), area_bottom = area.y() + area.height();
  SplitLayout l;
  if (orientation == 0) {
    int x = SharePixels(W, percent);
    if (UnsignedGe(x, W - B - kSecondPaneMin)) x = W - B - kSecondPaneMin;
    l.bar = Ltrb(x, area.y(), x + B, area_bottom);
    l.first = Xywh(0, area.y(), x, H);
    l.second = Xywh(x + B, area.y(), area_right - x - B, H);
  } else if (orientation == 1) {
    const int y = SharePixels(H, percent);
    const int y1 = std::min(y, H - B);
    l.bar = Ltrb(0, y1, W, y + B);
    l.first = Xywh(0, 0, area_right, y1);
    l.second = Xywh(0, y + B, area_right, area_bottom - y - B);
  }
  return l;
}

SplitLayout SplitResizeLayout(int orientation, int bar_width, int percent, int top, int cx, int cy) {
  const int B = bar_width;
  SplitLayout l;
  if (orientation == 0) {
    const int x = SharePixels(cx, percent);
    const int x1 = std::min(x, cx - B);
    l.bar = Xywh(x1, top, x + B - x1, cy - top);
    l.first = Xywh(0, top, x1, cy - top);
    l.second = Xywh(x + B, top, cx - x - B, cy - top);
  } else if (orientation == 1) {
    const int y = SharePixels(cy, percent);
    const int y1 = std::min(y, cy - B);
    l.bar = Xywh(0, y1, cx, y + B - y1);
    l.first = Xywh(0, 0, cx, y1);
    l.second = Xywh(0, y + B, cx, cy - y - B);
  }
  return l;
}

std::optional<SplitDrop> SplitDropLayout(int orientation, int bar_width, int top, const QRect& P, QPoint pos,
                                         QPoint grab) {
  const int B = bar_width;
  const int Pl = P.x(), Pt = P.y(), Pr = P.x() + P.width(), Pb = P.y() + P.height();
  SplitDrop d;
  if (orientation == 0) {
    int left = std::max(pos.x() - grab.x(), Pl);
    if (UnsignedGe(left, Pr - B - kSecondPaneMin)) left = Pr - B - kSecondPaneMin;
    const int w = Pr - Pl;
    d.layout.bar = Ltrb(left, top, left + B, Pb);
    if (w > 0) d.percent = (left + B >= w ? left + B : left) * 100 / w;
    d.layout.first = Xywh(Pl, top, left - Pl, Pb - top);
    d.layout.second = Xywh(left + B, top, Pr - left - B, Pb - top);
    return d;
  }
  if (orientation == 1) {
    int t = std::max(pos.y() - grab.y(), Pt);
    if (UnsignedGe(t, Pb - B)) t = Pb - B;
    const int h = Pb - Pt;
    d.layout.bar = Ltrb(Pl, t, Pr, t + B);
    if (h > 0) d.percent = (t + B >= h ? t + B : t) * 100 / h;
    d.layout.first = Xywh(Pl, Pt, Pr - Pl, t - Pt);
    d.layout.second = Xywh(Pl, t + B, Pr - Pl, Pb - t - B);
    return d;
  }
  return std::nullopt;
}

std::optional<QRect> SplitDragRect(int orientation, int bar_width, int top, const QRect& P, QPoint pos,
                                   QPoint grab) {
  const int B = bar_width;
  const int Pl = P.x(), Pt = P.y(), Pr = P.x() + P.width(), Pb = P.y() + P.height();
  if (orientation == 0) {
    const int d = pos.x() - grab.x();
    if (d >= 0 && UnsignedLe(d, Pr - B - Pl)) return Ltrb(d, top, d + B, Pb - Pt);
  } else if (orientation == 1) {
    const int d = pos.y() - grab.y();
    if (d >= 0 && UnsignedLe(d, Pb - B - Pt)) return Ltrb(Pl, d, Pr, d + B);
  }
  return std::nullopt;
}

CSplitManager::CSplitManager(QWidget* parent) : QWidget(parent) { hide(); }

CSplitManager::~CSplitManager() = default;

void CSplitManager::SetFirstPane(QWidget* pane, int percent) {
  if (pane == nullptr) return;
  m_nPercent = percent;
  m_pFirstPane = pane;
}

void CSplitManager::SetSecondPane(QWidget* pane) {
  if (pane != nullptr) m_pSecondPane = pane;
}

bool CSplitManager::CreateSplitter(QWidget* parent, const QRect& area) {
  if (parent != nullptr && m_pParent == nullptr) m_pParent = parent;
  if (m_pParent == nullptr) return false;
  if (m_pFirstPane == nullptr || m_pSecondPane == nullptr) return false;
  m_nTop = area.y();
  const SplitLayout l = SplitCreationLayout(m_nOrientation, m_nBarWidth, m_nPercent, area);
  setParent(m_pParent);
  setObjectName(QStringLiteral("splitBar"));
  setCursor(m_nOrientation == 0 ? Qt::SizeHorCursor : Qt::SizeVerCursor);
  setGeometry(l.bar);
  drag_shade_ = new DragShade(m_pParent);
  drag_shade_->setObjectName(QStringLiteral("splitDragRect"));
  show();
  raise();  // drawn above the panes
  m_pFirstPane->show();
  m_pSecondPane->show();
  m_pFirstPane->setGeometry(l.first);
  m_pSecondPane->setGeometry(l.second);
  created_ = true;
  return true;
}

void CSplitManager::ResizePanes(int cx, int cy) {
  if (m_pParent == nullptr || m_pFirstPane == nullptr || m_pSecondPane == nullptr) return;
  Apply(SplitResizeLayout(m_nOrientation, m_nBarWidth, m_nPercent, m_nTop, cx, cy));
}

void CSplitManager::SetPercent(int percent) {
  m_nPercent = std::clamp(percent, 5, 95);
  if (created_ && m_pParent != nullptr) ResizePanes(m_pParent->width(), m_pParent->height());
}

void CSplitManager::Apply(const SplitLayout& l) {
  setGeometry(l.bar);
  m_pFirstPane->setGeometry(l.first);
  m_pSecondPane->setGeometry(l.second);
  m_pParent->update();
}

void CSplitManager::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Mid));
}

void CSplitManager::DrawDragRect(const QRect& r) {
  if (drag_shade_ == nullptr) return;
  drag_shade_->setGeometry(r);
  drag_shade_->show();
  drag_shade_->raise();
  m_rcLast = r;
}

void CSplitManager::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && !m_bDragging && m_pParent != nullptr) {
    m_ptGrab = e->position().toPoint();
    m_bDragging = true;
    m_rcBar = geometry();
    DrawDragRect(m_rcBar);
  }
  QWidget::mousePressEvent(e);
}

void CSplitManager::mouseMoveEvent(QMouseEvent* e) {
  if ((e->buttons() & Qt::LeftButton) && m_bDragging && m_pParent != nullptr) {
    const QPoint in_parent = mapToParent(e->position().toPoint());
    if (auto r = SplitDragRect(m_nOrientation, m_nBarWidth, m_nTop, m_pParent->rect(), in_parent, m_ptGrab)) {
      m_rcBar = *r;
      DrawDragRect(m_rcBar);
    }
  }
  QWidget::mouseMoveEvent(e);
}

void CSplitManager::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && m_bDragging) {
    m_bDragging = false;
    if (drag_shade_ != nullptr) drag_shade_->hide();
    if (m_pParent == nullptr || m_pFirstPane == nullptr || m_pSecondPane == nullptr) return;
    const QPoint in_parent = mapToParent(e->position().toPoint());
    auto drop = SplitDropLayout(m_nOrientation, m_nBarWidth, m_nTop, m_pParent->rect(), in_parent, m_ptGrab);
    if (!drop) return;
    m_rcBar = drop->layout.bar;
    m_nPercent = drop->percent;
    m_rcLast = m_rcBar;
    Apply(drop->layout);
  }
  QWidget::mouseReleaseEvent(e);
}

}  // namespace fernquill
