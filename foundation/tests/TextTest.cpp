/*
 * Pins down the conversions between UTF-8 and UTF-16 and the copying of text into fixed char16_t
 * fields. Malformed input is expected to turn into U+FFFD rather than fail, and a field copy to
 * report by its result whether the whole text fitted.
 */
#include "foundation/Text.h"

#include <gtest/gtest.h>

TEST(Text, RoundTripsAsciiAccentsCjkAndAstralCharacters) {
  // The samples cover the empty string and sequences of one, two, three and four bytes.
  const std::string samples[] = {"", "10.0.0.1", "Caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87",
                                 "cam \xF0\x9F\x93\xB7 1"};
  for (const auto& s : samples) EXPECT_EQ(Text_Utf16ToUtf8(Text_Utf8ToUtf16(s)), s) << s;
  EXPECT_EQ(Text_Utf8ToUtf16("\xF0\x9F\x93\xB7"), std::u16string(u"\U0001F4F7"));
  // U+1F4F7 lies above U+FFFF, so it takes the pair D83D DCF7.
  EXPECT_EQ(Text_Utf8ToUtf16("\xF0\x9F\x93\xB7").size(), 2u);
}

// Each rejected byte gives its own U+FFFD: E4 B8 without its third byte gives two, and ED A0 80
// gives three.
TEST(Text, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string in;
    std::u16string out;
  } cases[] = {
      {"lone continuation", "a\x80" "b", u"a\uFFFDb"},
      {"truncated sequence", "a\xE4\xB8", u"a\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead", "\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text_Utf8ToUtf16(c.in), c.out) << c.name;
}

TEST(Text, UnpairedSurrogatesBecomeReplacementCharacters) {
  // A braced list adds no terminator, so the 0 is written out.
  const char16_t lone_high[] = {u'a', 0xD83D, u'b', 0};
  const char16_t lone_low[] = {0xDCF7, 0};
  EXPECT_EQ(Text_Utf16ToUtf8(lone_high), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Text_Utf16ToUtf8(lone_low), "\xEF\xBF\xBD");
}

TEST(TextField, CutsAtCapacityMinusOneAndTerminates) {
  char16_t field[256];
  EXPECT_TRUE(Text_CopyToField(field, std::string(255, 'a')));
  EXPECT_EQ(Text_FieldView(field, 256).size(), 255u);
  EXPECT_EQ(field[255], u'\0');

  // False reports the cut, yet the field still holds the first 255 units and a terminator.
  EXPECT_FALSE(Text_CopyToField(field, std::string(300, 'b')));
  EXPECT_EQ(Text_FieldToUtf8(field), std::string(255, 'b'));
  EXPECT_EQ(field[255], u'\0');
}

TEST(TextField, NullOrEmptyTextLeavesNoStaleTail) {
  char16_t field[16];
  Text_CopyToField(field, "previous name");
  EXPECT_TRUE(Text_CopyToField(field, static_cast<const char*>(nullptr)));
  for (char16_t c : field) EXPECT_EQ(c, u'\0');

  Text_CopyToField(field, "previous name");
  EXPECT_TRUE(Text_CopyToField(field, "ab"));
  // Units 2 to 15 must be zero; otherwise "evious name" would remain behind the new text.
  for (size_t i = 2; i < 16; ++i) EXPECT_EQ(field[i], u'\0') << i;
}

TEST(TextField, CutNeverSplitsASurrogatePair) {
  char16_t field[4];  // room for three units
  // "ab" + one astral character (two units): the pair would straddle the cut.
  EXPECT_FALSE(Text_CopyToField(field, "ab\xF0\x9F\x93\xB7"));
  // The high surrogate alone would fit as the third unit, but the cut drops the whole pair and
  // leaves two units.
  EXPECT_EQ(Text_FieldView(field, 4), std::u16string_view(u"ab"));
  // "a" + astral fits exactly.
  EXPECT_TRUE(Text_CopyToField(field, "a\xF0\x9F\x93\xB7"));
  EXPECT_EQ(Text_FieldToUtf8(field), "a\xF0\x9F\x93\xB7");
}

TEST(TextField, UnterminatedFieldIsReadToItsCapacity) {
  char16_t field[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(Text_FieldToUtf8(field), "xyz");
}
