// The test seams reach the shared library from a program that links them in (as the program
// benchmark does), through the library's weak references; the library itself has none.

#include <gtest/gtest.h>

#include "glimp/GlimpTesting.h"

TEST(GlimpSeams, DefaultFormatsSetThroughTheSeamAreWhatTheSharedLibraryUses) {
  int draw = -2, target = -2;
  Glimp_GetDefaultFormats(&draw, &target);
  const int loaded = draw;
  Glimp_LoadDefaultFormats([](int) { return 3; });
  Glimp_GetDefaultFormats(&draw, &target);
  EXPECT_EQ(draw, 3);
  EXPECT_EQ(target, 3);
  Glimp_LoadDefaultFormats([](int) { return 9; });  // no converter target for that one
  Glimp_GetDefaultFormats(&draw, &target);
  EXPECT_EQ(draw, 9);
  EXPECT_EQ(target, -1);
  Glimp_LoadDefaultFormats(&GetMostSuitableFormat);
  Glimp_GetDefaultFormats(&draw, &target);
  EXPECT_EQ(draw, loaded);
}
