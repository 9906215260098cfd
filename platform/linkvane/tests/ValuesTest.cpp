/*
 * Exercises the library's value types: String conversions, DateTime field handling, and lists and
 * byte buffers read by index. The shared theme is tolerance: null text, broken encodings,
 * impossible dates and bad indices have to give an empty, replaced, invalid or default value that
 * the caller can test for. The cases keep no state between them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "linkvane/Linkvane.h"

using namespace linkvane;

TEST(String, ConvertsBetweenUtf16AndUtf8BothWays) {
  // The characters need one, two, three and four UTF-8 bytes; U+1F3A5 is a surrogate pair in
  // UTF-16.
  const char16_t text[] = u"Caf\u00e9 \u20ac \U0001F3A5";
  String s(text);
  EXPECT_EQ(s.ToNative(), "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5");
  EXPECT_EQ(s.ToUtf16(), std::u16string(text));
  EXPECT_EQ(String(L"Caf\u00e9 \U0001F3A5").ToNative(), "Caf\xc3\xa9 \xf0\x9f\x8e\xa5");
  // The casts pick the overload, since a bare nullptr fits several pointer types.
  EXPECT_TRUE(String(static_cast<const char*>(nullptr)).IsEmpty());
  EXPECT_TRUE(String(static_cast<const char16_t*>(nullptr)).IsEmpty());
  // Broken input never crashes and never yields broken output.
  EXPECT_EQ(String("\xc3").ToUtf16(), u"\uFFFD");
  // A high surrogate with no low one after it becomes U+FFFD (EF BF BD), and the x survives.
  const char16_t lone[] = {0xD800, u'x', 0};
  EXPECT_EQ(String(lone).ToNative(), "\xef\xbf\xbdx");
}

TEST(DateTime, LocalFieldsRoundTripThroughSecondsSince1970) {
  DateTime d(2024, 2, 29, 13, 45, 7);
  ASSERT_TRUE(d.IsValid());
  EXPECT_EQ(d.Year(), 2024);
  EXPECT_EQ(d.Month(), 2);
  EXPECT_EQ(d.Day(), 29);
  EXPECT_EQ(d.Hour(), 13);
  EXPECT_EQ(d.Minute(), 45);
  EXPECT_EQ(d.Second(), 7);
  DateTime back = DateTime::FromTime(d.Time());
  EXPECT_EQ(back.Day(), 29);
  EXPECT_EQ(back.Second(), 7);
  // localtime_r reads the seconds back independently, so hour 13 must hold in whatever zone the
  // test runs.
  std::tm tm{};
  std::time_t t = static_cast<std::time_t>(d.Time());
  localtime_r(&t, &tm);
  EXPECT_EQ(tm.tm_hour, 13);
}

TEST(DateTime, ImpossibleDatesAreInvalid) {
  struct Case {
    int y, mo, d, h, mi, s;
  };
  const Case cases[] = {{2023, 2, 29, 0, 0, 0}, {2024, 13, 1, 0, 0, 0}, {2024, 4, 31, 0, 0, 0},
                        {2024, 1, 1, 24, 0, 0}, {1969, 12, 31, 0, 0, 0}, {2024, 1, 1, 0, 0, 60}};
  for (const Case& c : cases) EXPECT_FALSE(DateTime(c.y, c.mo, c.d, c.h, c.mi, c.s).IsValid()) << c.y << "-" << c.mo << "-" << c.d;
  EXPECT_FALSE(DateTime().IsValid());
  EXPECT_FALSE(DateTime::FromTime(-1).IsValid());
  EXPECT_EQ(DateTime().Year(), 0);
}

TEST(Lists, IndexOutOfRangeAnswersADefaultValue) {
  IntList list(std::vector<int>{4, 5});
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list[1], 5);
  EXPECT_EQ(list[2], 0);
  EXPECT_EQ(list[-1], 0);
  // An empty collection still answers with a channel, recognisable by index -1 and a null Video.
  ChannelCollection channels;
  EXPECT_EQ(channels[0].Index(), -1);
  EXPECT_EQ(channels[0].Video(), nullptr);
  Memory mac(std::vector<uint8_t>{0xAA});
  EXPECT_EQ(mac[0], 0xAA);
  EXPECT_EQ(mac[1], 0);
}
