/*
 * Pins down the number and text conversions. A text reads as a number when all of it is decimal
 * digits, with a minus sign allowed for the signed type, and the value fits. Success is the return
 * value; the number goes to an output argument, which a failure leaves alone.
 */
#include "disk/Quillet.h"

#include <gtest/gtest.h>

#include <limits>

TEST(Quillet, ConversionsReadWholeDecimalNumbers) {
  uint32_t u32 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  EXPECT_TRUE(ConvertToUInt32("4294967295", u32));
  EXPECT_EQ(u32, 4294967295u);
  EXPECT_TRUE(ConvertToUInt32("0", u32));
  EXPECT_EQ(u32, 0u);
  EXPECT_TRUE(ConvertToUInt16("65535", u16));
  EXPECT_EQ(u16, 65535);
  EXPECT_TRUE(ConvertToInt32("-2147483648", i32));
  EXPECT_EQ(i32, std::numeric_limits<int32_t>::min());
  EXPECT_TRUE(ConvertToInt32("007", i32));
  EXPECT_EQ(i32, 7);
}

// A bad text must never read as 0: a counter that silently became 0 would hand out IDs again.
TEST(Quillet, BadTextsFailAndLeaveTheOutputUntouched) {
  // strtol would take " 12" and "+5" and read "12ab" as 12, so these entries rule out a bare call
  // to it.
  const char* bad[] = {"", " ", "abc", "12ab", "ab12", " 12", "12 ", "1.5", "+5", "0x10", "1e3", "--1"};
  for (const char* text : bad) {
    uint32_t u32 = 77;
    uint16_t u16 = 77;
    int32_t i32 = 77;
    EXPECT_FALSE(ConvertToUInt32(text, u32)) << '"' << text << '"';
    EXPECT_FALSE(ConvertToUInt16(text, u16)) << '"' << text << '"';
    EXPECT_FALSE(ConvertToInt32(text, i32)) << '"' << text << '"';
    EXPECT_EQ(u32, 77u);
    EXPECT_EQ(u16, 77);
    EXPECT_EQ(i32, 77);
  }
}

TEST(Quillet, OutOfRangeAndNegativeUnsignedFail) {
  uint32_t u32 = 1;
  uint16_t u16 = 1;
  int32_t i32 = 1;
  // One past the maximum would become 0 if it were merely cut to 32 bits.
  EXPECT_FALSE(ConvertToUInt32("4294967296", u32));
  EXPECT_FALSE(ConvertToUInt32("-1", u32));
  EXPECT_FALSE(ConvertToUInt16("65536", u16));
  EXPECT_FALSE(ConvertToUInt16("-1", u16));
  EXPECT_FALSE(ConvertToInt32("2147483648", i32));
  EXPECT_FALSE(ConvertToInt32("-2147483649", i32));
  // Twenty digits overflow 64 bits too, so widening before the range check is not enough.
  EXPECT_FALSE(ConvertToInt32("99999999999999999999", i32));
  EXPECT_EQ(u32, 1u);
  EXPECT_EQ(u16, 1);
  EXPECT_EQ(i32, 1);
}

TEST(Quillet, ConvertToStringReadsBackToTheSameValue) {
  for (int32_t v : {0, 1, -1, 42, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    int32_t back = 0;
    ASSERT_TRUE(ConvertToInt32(ConvertToString(v, false), back)) << v;
    EXPECT_EQ(back, v);
  }
  for (uint32_t v : {0u, 1u, 65535u, 4294967295u}) {
    uint32_t back = 0;
    ASSERT_TRUE(ConvertToUInt32(ConvertToString(v, false), back)) << v;
    EXPECT_EQ(back, v);
  }
  EXPECT_EQ(ConvertToString(-5), "-5");
  EXPECT_EQ(ConvertToString(255u, true), "FF");
}

TEST(Quillet, WideAndNarrowTextRoundTrip) {
  EXPECT_EQ(ConvertToStringA(u"1.0.1.0"), "1.0.1.0");
  // U+1F4F7 takes two UTF-16 units but one four-byte UTF-8 sequence, so units cannot be converted
  // singly. The literal is split before "e" because \x9F would otherwise absorb it as a hex digit.
  EXPECT_EQ(ConvertToStringA(u"Gr\u00FC\u00DFe \U0001F4F7"), "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x93\xB7");
  EXPECT_EQ(ConvertToStringW("Gr\xC3\xBC\xC3\x9F" "e"), std::u16string(u"Gr\u00FC\u00DFe"));
}
