// Names with emoji ("照片 📷 2024.jpg") show without a box: the colour emoji font that the
// install depends on is found by the window's text layout as the fallback for the emoji.
#include <QApplication>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QTest>
#include <QTextLayout>

class EmojiTest : public QObject {
  Q_OBJECT
 private slots:
  void nameWithEmojiHasNoMissingGlyph();
};

void EmojiTest::nameWithEmojiHasNoMissingGlyph() {
  if (!QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")))
    QSKIP("fonts-noto-color-emoji is not installed");
  QTextLayout layout(QString::fromUtf8("照片 📷 2024.jpg"), QApplication::font());
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  bool emoji_font = false;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    // Glyph 0 is a font's "missing" box.
    for (quint32 g : run.glyphIndexes()) QVERIFY2(g != 0, qPrintable(run.rawFont().familyName()));
    emoji_font = emoji_font || run.rawFont().familyName() == QStringLiteral("Noto Color Emoji");
  }
  QVERIFY(emoji_font);
}

QTEST_MAIN(EmojiTest)
#include "test_emoji.moc"
