// The splitter's geometry rules and the tree's tooltips.
#include <QTest>
#include <QTreeWidget>

#include "app/resources.h"
#include "controls/pc_tree_ctrl.h"
#include "controls/split_manager.h"
#include "navigator/window_texts.h"

using namespace fernquill;

// Checks the splitter and the folder tree in two layers: first the functions that compute a layout
// or a tooltip from plain numbers and texts, then real widgets that are shown and sent events.
// Table-driven slots take their inputs and expected values from the _data slot of the same name,
// while the rest build their own widgets. The split tests follow a bar from its creation through
// resize, drag and drop. The widget test then repeats that path on one CSplitManager, where each
// step starts from the share the step before left. The tooltip tests go the same way, from
// TreeTipText to points inside a shown tree.
class ControlsTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { InitResources(); }

  void splitCreation_data();
  void splitCreation();
  void splitResize_data();
  void splitResize();
  void splitDrop_data();
  void splitDrop();
  void splitDragRect_data();
  void splitDragRect();
  void splitWidgetDrag();
  void splitNeedsPanes();

  void tipText_data();
  void tipText();
  void tipOnTree();
};

Q_DECLARE_METATYPE(QRect)

void ControlsTest::splitCreation_data() {
  // Columns must exist before the first row, and each row lists its values in this order. QFETCH
  // and QTEST find a column by its name and expect the same type.
  QTest::addColumn<int>("orientation");
  QTest::addColumn<int>("bar");
  QTest::addColumn<int>("percent");
  QTest::addColumn<QRect>("area");
  QTest::addColumn<QRect>("barRect");
  QTest::addColumn<QRect>("first");
  QTest::addColumn<QRect>("second");
  QTest::newRow("1000 wide, 40%") << 0 << 1 << 40 << QRect(0, 0, 1000, 300) << QRect(400, 0, 1, 300)
                                  << QRect(0, 0, 400, 300) << QRect(401, 0, 599, 300);
  // 40 % of 700 is 280, past 700 - 1 - 480 = 219: the page keeps 480 pixels.
  QTest::newRow("700 wide, clamped") << 0 << 1 << 40 << QRect(0, 0, 700, 300) << QRect(219, 0, 1, 300)
                                     << QRect(0, 0, 219, 300) << QRect(220, 0, 480, 300);
  // Narrower than the minimum: the limit is negative, and compared unsigned it never applies.
  QTest::newRow("300 wide, no clamp") << 0 << 1 << 40 << QRect(0, 0, 300, 100) << QRect(120, 0, 1, 100)
                                      << QRect(0, 0, 120, 100) << QRect(121, 0, 179, 100);
  // The share is taken of the width, 50 % of 1200 = 600, under the limit of 1200 - 5 - 480 = 715.
  // The area's top of 20 is carried into all three rectangles.
  QTest::newRow("area below the top") << 0 << 5 << 50 << QRect(0, 20, 1200, 200) << QRect(600, 20, 5, 200)
                                      << QRect(0, 20, 600, 200) << QRect(605, 20, 595, 200);
  // Stacked panes divide the height: 25 % of 400 puts the bar at y = 100, and the second pane gets
  // 400 - 100 - 5 = 295.
  QTest::newRow("stacked") << 1 << 5 << 25 << QRect(0, 0, 400, 400) << QRect(0, 100, 400, 5)
                           << QRect(0, 0, 400, 100) << QRect(0, 105, 400, 295);
  // Orientations other than 0 and 1 have no layout, so all three rectangles stay null.
  QTest::newRow("unknown orientation") << 2 << 1 << 40 << QRect(0, 0, 1000, 300) << QRect() << QRect() << QRect();
}

void ControlsTest::splitCreation() {
  QFETCH(int, orientation);
  QFETCH(int, bar);
  QFETCH(int, percent);
  QFETCH(QRect, area);
  const SplitLayout l = SplitCreationLayout(orientation, bar, percent, area);
  QTEST(l.bar, "barRect");
  QTEST(l.first, "first");
  QTEST(l.second, "second");
}

void ControlsTest::splitResize_data() {
  QTest::addColumn<int>("orientation");
  QTest::addColumn<int>("percent");
  QTest::addColumn<int>("cx");
  QTest::addColumn<int>("cy");
  QTest::addColumn<QRect>("barRect");
  QTest::addColumn<QRect>("first");
  QTest::addColumn<QRect>("second");
  QTest::newRow("side by side") << 0 << 40 << 1000 << 300 << QRect(400, 0, 1, 300) << QRect(0, 0, 400, 300)
                                << QRect(401, 0, 599, 300);
  // A resize applies no minimum: the page may end up narrower than 480.
  QTest::newRow("no minimum") << 0 << 40 << 700 << 300 << QRect(280, 0, 1, 300) << QRect(0, 0, 280, 300)
                              << QRect(281, 0, 419, 300);
  // The full share does not put the bar at 500: it starts at 499 and is 2 wide, though the test
  // passes a width of 1. The second pane starts at 501, so its width is 500 - 501 = -1 and is not
  // raised to 0.
  QTest::newRow("share 100") << 0 << 100 << 500 << 200 << QRect(499, 0, 2, 200) << QRect(0, 0, 499, 200)
                             << QRect(501, 0, -1, 200);
  QTest::newRow("stacked") << 1 << 50 << 300 << 200 << QRect(0, 100, 300, 1) << QRect(0, 0, 300, 100)
                           << QRect(0, 101, 300, 99);
}

void ControlsTest::splitResize() {
  QFETCH(int, orientation);
  QFETCH(int, percent);
  QFETCH(int, cx);
  QFETCH(int, cy);
  const SplitLayout l = SplitResizeLayout(orientation, 1, percent, 0, cx, cy);
  QTEST(l.bar, "barRect");
  QTEST(l.first, "first");
  QTEST(l.second, "second");
}

void ControlsTest::splitDrop_data() {
  QTest::addColumn<int>("dropX");
  QTest::addColumn<int>("barX");
  QTest::addColumn<int>("percent");
  QTest::addColumn<int>("firstWidth");
  QTest::addColumn<int>("secondWidth");
  // Parent 1000 wide, bar 1 pixel, grabbed at its own x = 0.
  QTest::newRow("inside") << 300 << 300 << 30 << 300 << 699;
  // The limit is 1000 - 1 - 480 = 519, so the bar stops there. The share is cut to a whole number,
  // 51.9 to 51, so it is coarser than the bar's position.
  QTest::newRow("beyond the right limit") << 900 << 519 << 51 << 519 << 480;
  // A drop left of the area is pulled in to 0 instead of being refused, which leaves 1000 - 1 =
  // 999 for the second pane.
  QTest::newRow("left of the area") << -50 << 0 << 0 << 0 << 999;
}

void ControlsTest::splitDrop() {
  QFETCH(int, dropX);
  const auto d = SplitDropLayout(0, 1, 0, QRect(0, 0, 1000, 300), QPoint(dropX, 10), QPoint(0, 3));
  // A failed QVERIFY leaves the function, so d is not dereferenced below when there is no layout.
  QVERIFY(d.has_value());
  QTEST(d->layout.bar.x(), "barX");
  QTEST(d->percent, "percent");
  QTEST(d->layout.first.width(), "firstWidth");
  QTEST(d->layout.second.width(), "secondWidth");
  QCOMPARE(d->layout.first.height(), 300);
  // An unknown orientation gives no value at all here, unlike SplitCreationLayout with its null
  // rectangles.
  QVERIFY(!SplitDropLayout(3, 1, 0, QRect(0, 0, 1000, 300), QPoint(dropX, 10), QPoint()).has_value());
}

void ControlsTest::splitDragRect_data() {
  QTest::addColumn<int>("x");
  QTest::addColumn<bool>("valid");
  QTest::newRow("inside") << 500 << true;
  QTest::newRow("left edge") << 0 << true;
  // Only the area bounds the drag rectangle, not the 480 pixel minimum: 999 is valid here, though
  // a drop there would end at 519.
  QTest::newRow("right edge") << 999 << true;
  QTest::newRow("past the left") << -1 << false;
  QTest::newRow("past the right") << 1000 << false;
}

void ControlsTest::splitDragRect() {
  QFETCH(int, x);
  QFETCH(bool, valid);
  const auto r = SplitDragRect(0, 1, 0, QRect(0, 0, 1000, 300), QPoint(x, 40), QPoint(0, 0));
  QCOMPARE(r.has_value(), valid);
  // The pointer's y of 40 plays no part: the rectangle spans the full height from 0.
  if (valid) QCOMPARE(*r, QRect(x, 0, 1, 300));
}

// The widget itself: a drag moves the panes and keeps the new share through a resize.
void ControlsTest::splitWidgetDrag() {
  // The parent is declared first so that its children on the stack are destroyed before it. The
  // other way round it would delete them itself.
  QWidget parent;
  parent.resize(1000, 300);
  QWidget first(&parent), second(&parent);
  CSplitManager split(&parent);
  split.SetOrientation(0);
  split.SetBarWidth(1);
  split.SetFirstPane(&first, 40);
  split.SetSecondPane(&second);
  QVERIFY(split.CreateSplitter(&parent, parent.rect()));
  parent.show();
  QVERIFY(QTest::qWaitForWindowExposed(&parent));
  QCOMPARE(split.geometry(), QRect(400, 0, 1, 300));
  QCOMPARE(split.cursor().shape(), Qt::SizeHorCursor);

  // Pressing at the bar's own x = 0 makes the grab offset 0, so later positions need no
  // correction.
  QTest::mousePress(&split, Qt::LeftButton, {}, QPoint(0, 100));
  QVERIFY(split.dragging());
  // The pointer is used again after the release, so the rectangle has to be hidden then, not
  // deleted.
  QWidget* shade = parent.findChild<QWidget*>(QStringLiteral("splitDragRect"));
  QVERIFY(shade != nullptr);
  QVERIFY(shade->isVisible());
  // Positions are relative to the bar at 400, so -150 means 250 in the parent. The left button is
  // given as held, and sendEvent returns only once the event is handled.
  QMouseEvent move(QEvent::MouseMove, QPointF(-150, 100), split.mapToGlobal(QPointF(-150, 100)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&split, &move);
  QCOMPARE(shade->geometry(), QRect(250, 0, 1, 300));
  // Past the right edge the drag rectangle stays where it was.
  QMouseEvent away(QEvent::MouseMove, QPointF(700, 100), split.mapToGlobal(QPointF(700, 100)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&split, &away);
  QCOMPARE(shade->geometry(), QRect(250, 0, 1, 300));
  // The bar itself stays at 400 during the drag, so -150 is still 250 in the parent, or 25 % of
  // 1000.
  QTest::mouseRelease(&split, Qt::LeftButton, {}, QPoint(-150, 100));
  QVERIFY(!split.dragging());
  QVERIFY(!shade->isVisible());
  QCOMPARE(split.percent(), 25);
  QCOMPARE(first.geometry(), QRect(0, 0, 250, 300));
  QCOMPARE(second.geometry(), QRect(251, 0, 749, 300));

  // The share is applied to the new width: 25 % of 600 = 150. The second pane gets 449, as a
  // resize applies no minimum.
  split.ResizePanes(600, 200);
  QCOMPARE(split.geometry(), QRect(150, 0, 1, 200));
  QCOMPARE(first.width(), 150);
  QCOMPARE(second.geometry(), QRect(151, 0, 449, 200));

  // A release without a drag changes nothing.
  QTest::mouseRelease(&split, Qt::LeftButton, {}, QPoint(-100, 10));
  // Taken as a drop, that release would have landed at 150 - 100 = 50, a share of 8.
  QCOMPARE(split.percent(), 25);
}

void ControlsTest::splitNeedsPanes() {
  QWidget parent, pane;
  CSplitManager a;
  a.SetFirstPane(&pane, 40);
  QVERIFY(!a.CreateSplitter(&parent, QRect(0, 0, 100, 100)));  // no second pane
  CSplitManager b;
  b.SetFirstPane(&pane, 40);
  b.SetSecondPane(&pane);
  QVERIFY(!b.CreateSplitter(nullptr, QRect(0, 0, 100, 100)));  // no parent
  b.SetFirstPane(nullptr, 70);                                  // ignored
  // The same splitter succeeds after its failed attempt, with one widget in both places. The null
  // pane changed neither the pane nor the share, which is still 40.
  QVERIFY(b.CreateSplitter(&parent, QRect(0, 0, 1000, 100)));
  QCOMPARE(b.percent(), 40);
}

void ControlsTest::tipText_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("image");
  QTest::addColumn<QString>("tip");
  QTest::newRow("in use") << "Photos" << kImageDir << "Photos-正在使用";
  QTest::newRow("deleted") << "Photos" << kImageDeletedDir << "Photos-已经删除";
  QTest::newRow("go up") << "返回上级目录" << kImageGoUp << "返回上级目录";
  // The status is added even to an empty label.
  QTest::newRow("empty deleted") << "" << kImageDeletedDir << "-已经删除";
  // An image without a rule of its own leaves the label as it is.
  QTest::newRow("other image") << "x" << 1 << "x";
  // The folders this program adds say what they hold, never a status.
  QTest::newRow("every deleted file") << "全部已删除文件" << kImageFlatView
                                      << QStringLiteral("全部已删除文件：") + QString::fromUtf8(kFlatViewTip);
  QTest::newRow("orphans") << "孤立文件" << kImageOrphans << QStringLiteral("孤立文件：") + QString::fromUtf8(kOrphanFolderTip);
  QTest::newRow("found volume") << "之前的FAT卷" << kImageFoundVolume
                                << QStringLiteral("之前的FAT卷：") + QString::fromUtf8(kFoundVolumeTip);
  QTest::newRow("found by type") << "按类型找到的文件" << kImageFoundByType
                                 << QStringLiteral("按类型找到的文件：") + QString::fromUtf8(kFoundByTypeTip);
}

void ControlsTest::tipText() {
  QFETCH(QString, text);
  QFETCH(int, image);
  QTEST(TreeTipText(text, image), "tip");
}

void ControlsTest::tipOnTree() {
  CPCTreeCtrl tree;
  tree.resize(400, 300);
  tree.AddItem(QStringLiteral("返回上级目录"), kImageGoUp, 0);
  tree.AddItem(QStringLiteral("Photos"), kImageDir, 1);
  tree.AddItem(QStringLiteral("旧文件"), kImageDeletedDir, 2);
  tree.show();
  QVERIFY(QTest::qWaitForWindowExposed(&tree));
  // A point dx pixels from the row's left edge, at half its height. The row needs a real
  // rectangle, hence the wait for the window above.
  auto at = [&](int row, int dx) {
    const QRect r = tree.visualItemRect(tree.topLevelItem(row));
    return QPoint(r.left() + dx, r.center().y());
  };
  // The fallback text makes a missing tooltip show up in the failure message instead of
  // dereferencing an empty optional.
  QCOMPARE(tree.ToolTipAt(at(0, 5)).value_or(QStringLiteral("<none>")), QStringLiteral("返回上级目录"));
  QCOMPARE(tree.ToolTipAt(at(1, 5)).value_or(QStringLiteral("<none>")), QStringLiteral("Photos-正在使用"));
  QCOMPARE(tree.ToolTipAt(at(2, 45)).value_or(QStringLiteral("<none>")), QStringLiteral("旧文件-已经删除"));
  // Right of the label and below the last item: empty space, no tooltip.
  QVERIFY(!tree.ToolTipAt(at(1, 380)).has_value());
  // Measured while this is still the last row; the long name added below would take up space under
  // it.
  const QRect last = tree.visualItemRect(tree.topLevelItem(2));
  QVERIFY(!tree.ToolTipAt(QPoint(5, last.bottom() + 30)).has_value());
  // A name the tree's width cuts short: its whole text over the part that is shown.
  const QString long_name = QStringLiteral("一个名字很长很长的文件夹_") + QString(80, QLatin1Char('y'));
  tree.AddItem(long_name, kImageDeletedDir, 3);
  QCOMPARE(tree.ToolTipAt(at(3, 380)).value_or(QStringLiteral("<none>")), long_name + QStringLiteral("-已经删除"));
  QCOMPARE(CPCTreeCtrl::ImageOf(tree.topLevelItem(2)), kImageDeletedDir);
  QCOMPARE(CPCTreeCtrl::IndexOf(tree.topLevelItem(1)), 1);
}

// The class is declared in a .cpp file, so its moc output is included below. Without it the
// members Q_OBJECT declares would have no definition.
QTEST_MAIN(ControlsTest)
#include "test_controls.moc"
