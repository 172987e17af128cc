// A bar between two existing child windows of one parent. The panes follow one stored value,
// the first pane's share of the area in per cent: a drag sets it, a resize applies it. At
// creation and on a drop the second pane of side-by-side panes keeps at least 480 pixels.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <optional>

namespace fernquill {

// Where the bar and the panes go. Pure arithmetic, shared by the widget and its tests.
struct SplitLayout {
  QRect bar, first, second;
};

inline constexpr int kSecondPaneMin = 480;

SplitLayout SplitCreationLayout(int orientation, int bar_width, int percent, const QRect& area);
SplitLayout SplitResizeLayout(int orientation, int bar_width, int percent, int top, int cx, int cy);
struct SplitDrop {
  SplitLayout layout;
  int percent = 0;
};
// parent: the parent's client rectangle; pos: the button-up point in the parent's coordinates;
// grab: where the button went down, in the bar's coordinates. Nothing for an unknown orientation.
std::optional<SplitDrop> SplitDropLayout(int orientation, int bar_width, int top, const QRect& parent,
                                         QPoint pos, QPoint grab);
// The drag rectangle for a mouse move, or nothing when the move leaves the area.
std::optional<QRect> SplitDragRect(int orientation, int bar_width, int top, const QRect& parent, QPoint pos,
                                   QPoint grab);

class CSplitManager : public QWidget {
  Q_OBJECT
 public:
  explicit CSplitManager(QWidget* parent = nullptr);
  ~CSplitManager() override;

  void SetOrientation(int n) { m_nOrientation = n; }
  void SetBarWidth(int n) { m_nBarWidth = n; }
  void SetFirstPane(QWidget* pane, int percent);
  void SetSecondPane(QWidget* pane);
  bool CreateSplitter(QWidget* parent, const QRect& area);
  void ResizePanes(int cx, int cy);
  // The first pane's share, as a drag would leave it (kept within 5..95 per cent); applied at
  // once when the panes are laid out.
  void SetPercent(int percent);

  int percent() const { return m_nPercent; }
  bool dragging() const { return m_bDragging; }
  bool created() const { return created_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void Apply(const SplitLayout& l);
  void DrawDragRect(const QRect& r);

  int m_nOrientation = 1;
  int m_nBarWidth = 5;
  QPointer<QWidget> m_pParent;
  QPointer<QWidget> m_pFirstPane;
  QPointer<QWidget> m_pSecondPane;
  int m_nPercent = 0;
  bool m_bDragging = false;
  QPoint m_ptGrab;
  QRect m_rcLast;
  QRect m_rcBar;
  int m_nTop = 0;
  bool created_ = false;
  QWidget* drag_shade_ = nullptr;  // the halftone rectangle shown while dragging
};

}  // namespace fernquill
