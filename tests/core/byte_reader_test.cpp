/*
 * Checks the byte reader's bounds and position rules, text conversion between UTF-16, UTF-8 and
 * code page 936, and the time formats, each against literal values.
 */
#include <gtest/gtest.h>

#include <array>

#include "navigator/time_texts.h"
#include "util/byte_reader.h"
#include "util/text.h"
#include "util/times.h"

using namespace fernquill;

TEST(ByteReader, LittleEndianAndFailedReadsDoNotMove) {
  const std::array<std::byte, 7> raw{std::byte{0x01}, std::byte{0x02}, std::byte{0x03},
                                     std::byte{0x04}, std::byte{0x05}, std::byte{0x06},
                                     std::byte{0x07}};
  ByteReader r(raw);
  EXPECT_EQ(r.u16le(), 0x0201);
  EXPECT_EQ(r.u32le(), 0x06050403u);
  EXPECT_EQ(r.pos(), 6u);
  // One byte is left at position 6, so a two-byte read fails and must leave that byte for the u8
  // below.
  EXPECT_FALSE(r.u16le().has_value());
  EXPECT_EQ(r.pos(), 6u);
  EXPECT_EQ(r.u8(), 0x07);
  EXPECT_FALSE(r.u8().has_value());
  EXPECT_FALSE(r.u64at(0).has_value());
  EXPECT_EQ(r.u32at(3), 0x07060504u);
  EXPECT_FALSE(r.u32at(4).has_value());
  EXPECT_FALSE(r.sub(5, 3).has_value());
  // Offset plus length wraps round to 1 here, so a bounds check that simply adds them would accept
  // it.
  EXPECT_FALSE(r.sub(SIZE_MAX, 2).has_value());
  EXPECT_EQ(r.sub(5, 2)->size(), 2u);
  EXPECT_FALSE(r.seek(8));
  // The end itself, 7, is a valid position; only 8 is past it.
  EXPECT_TRUE(r.seek(7));
}

TEST(Text, Utf16ToUtf8KeepsEverything) {
  const char16_t chinese[] = {0x4E2D, 0x6587};
  EXPECT_EQ(Utf16ToUtf8(chinese), "中文");
  const char16_t emoji[] = {0xD83D, 0xDE00};
  EXPECT_EQ(Utf16ToUtf8(emoji), "😀");
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  // The literal is split because b is a hex digit and would otherwise join the \xBD escape.
  EXPECT_EQ(Utf16ToUtf8(lone), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Utf8ToUtf16("中😀a"), (std::u16string{0x4E2D, 0xD83D, 0xDE00, u'a'}));
}

TEST(Text, CodePage936BothWays) {
  EXPECT_EQ(Cp936ToUtf8("\xD6\xD0\xCE\xC4.TXT"), "中文.TXT");
  EXPECT_EQ(CodePointToCp936(U'中'), "\xD6\xD0");
  EXPECT_EQ(CodePointToCp936(U'😀'), "");
  // A lone lead byte still gives the rest of the name.
  EXPECT_EQ(Cp936ToUtf8("A\xD6"), "A\xEF\xBF\xBD");
}

TEST(TimeText, Formats) {
  EXPECT_EQ(FormatTimeText(2024, 3, 5, 14, 7, 9), "2024年03月05日 14:07:09");
  EXPECT_EQ(FormatDateText(1980, 1, 1), "1980年01月01日");
  std::int64_t s = 0;
  // The assert matters: s starts at 0, so a failed conversion that left it alone would pass the
  // next check.
  ASSERT_TRUE(FileTimeToUnix(116444736000000000ull, &s));
  EXPECT_EQ(s, 0);
  EXPECT_EQ(FileTimeToLocalText(0xFFFFFFFFFFFFFFFFull), "");
  // FAT words as stored: the hundredths add their whole seconds; nothing is validated.
  EXPECT_EQ(FatTimeText(0x4A21, 0x7BD5, 150), "2017年01月01日 15:30:43");
  // The low five bits of 0x7BD5 are 21, counted in two-second steps: 42.
  EXPECT_EQ(FatTimeText(0x4A21, 0x7BD5, 0), "2017年01月01日 15:30:42");
  EXPECT_EQ(FatDateText(0x4A21), "2017年01月01日");
  EXPECT_EQ(FatTimeText(0, 0, 0), "1980年00月00日 00:00:00");
  EXPECT_EQ(FatDateText(0), "1980年00月00日");
}
