/*
 * Checks the text form of a GUID in both directions, and the random GUIDs. Formatting gives upper
 * case, parsing also takes lower case, and a refused text leaves the output as it was.
 */
#include "foundation/Guid.h"

#include <gtest/gtest.h>

#include <unordered_set>

TEST(Guid, ZeroGuidTextIsGroupedZeros) {
  EXPECT_EQ(Guid_ToString(GUID_NULL), "00000000-0000-0000-0000-000000000000");
}

TEST(Guid, TextIsUpperCaseWithDataFourSplitAfterTwoBytes) {
  GUID g{0x0a1b2c3d, 0x4e5f, 0x6a7b, {0x8c, 0x9d, 0xae, 0xbf, 0xc0, 0xd1, 0xe2, 0xf3}};
  EXPECT_EQ(Guid_ToString(g), "0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3");
  GUID back;
  ASSERT_TRUE(Guid_FromString("0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3", back));
  EXPECT_EQ(back, g);
}

TEST(Guid, BadTextIsRejected) {
  GUID out = GUID_NULL;
  // In order: empty, no hyphens, a last digit that is not hexadecimal, braces, and the last hyphen
  // one place late.
  for (const char* text : {"", "0A1B2C3D4E5F6A7B8C9DAEBFC0D1E2F3", "0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2FZ",
                           "{0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F}", "0A1B2C3D-4E5F-6A7B-8C9DA-EBFC0D1E2F3"}) {
    EXPECT_FALSE(Guid_FromString(text, out)) << text;
  }
  EXPECT_EQ(out, GUID_NULL);
}

TEST(Guid, RandomGuidsAreVersionFourAndDistinct) {
  std::unordered_set<GUID> seen;
  for (int i = 0; i < 1000; ++i) {
    const GUID g = Guid_NewRandom();
    EXPECT_NE(g, GUID_NULL);
    EXPECT_EQ(g.Data3 >> 12, 4);
    // The top two bits must be 10, so 0x80 to 0xBF pass.
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 1000u);
}
