/*
 * Tests COleDateTime and COleDateTimeSpan: conversion between calendar fields and a day count from
 * 1899-12-30, range checks, formatting, arithmetic and Unix time.
 */
#include "foundation/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {
struct Case {
  int y, mo, d, h, mi, s;
  double date;
};
}  // namespace

TEST(DateTime, KnownDatesMapBothWays) {
  const Case cases[] = {
      {1899, 12, 30, 0, 0, 0, 0.0},        {1899, 12, 31, 0, 0, 0, 1.0},
      {1899, 12, 29, 6, 0, 0, -1.25},      {1900, 1, 1, 12, 0, 0, 2.5},
      {1970, 1, 1, 0, 0, 0, 25569.0},      {2000, 2, 29, 18, 0, 0, 36585.75},
      {100, 1, 1, 0, 0, 0, -657434.0},     {9999, 12, 31, 0, 0, 0, 2958465.0},
  };
  for (const Case& c : cases) {
    COleDateTime t(c.y, c.mo, c.d, c.h, c.mi, c.s);
    ASSERT_EQ(t.GetStatus(), COleDateTime::valid) << c.y;
    EXPECT_DOUBLE_EQ(t.m_dt, c.date) << c.y << "-" << c.mo << "-" << c.d;
    COleDateTime::Parts p;
    // ASSERT stops the test here, so p is not compared when the conversion fails.
    ASSERT_TRUE(COleDateTime(c.date).GetParts(p));
    EXPECT_EQ(p.year, c.y);
    EXPECT_EQ(p.month, c.mo);
    EXPECT_EQ(p.day, c.d);
    EXPECT_EQ(p.hour, c.h);
    EXPECT_EQ(p.minute, c.mi);
    EXPECT_EQ(p.second, c.s);
  }
}

TEST(DateTime, OutOfRangeFieldsGiveInvalid) {
  // Each row breaks one limit, such as year 99 just below the lowest accepted year, or February 29
  // in 2021, which is no leap year.
  const int bad[][6] = {{99, 1, 1, 0, 0, 0},   {10000, 1, 1, 0, 0, 0}, {2021, 2, 29, 0, 0, 0},
                        {2020, 13, 1, 0, 0, 0}, {2020, 1, 1, 24, 0, 0}, {2020, 1, 1, 0, 60, 0},
                        {2020, 1, 0, 0, 0, 0},  {2020, 1, 1, 0, 0, -1}};
  for (const auto& b : bad) {
    COleDateTime t(b[0], b[1], b[2], b[3], b[4], b[5]);
    EXPECT_EQ(t.GetStatus(), COleDateTime::invalid) << b[0] << "-" << b[1] << "-" << b[2];
  }
  EXPECT_FALSE(COleDateTime(0.0, COleDateTime::invalid).IsValid());
  EXPECT_EQ(COleDateTime(0.0, COleDateTime::null).Format(), "");
  EXPECT_EQ(COleDateTime(0.0, COleDateTime::invalid).Format(), "Invalid DateTime");
}

TEST(DateTime, FormatOmitsMidnightAndDayZero) {
  EXPECT_EQ(COleDateTime(2024, 5, 6, 0, 0, 0).Format(), "2024-05-06");
  EXPECT_EQ(COleDateTime(2024, 5, 6, 0, 0, 59).Format(), "2024-05-06 00:00:59");
  // A value within day zero has no date part to show, so only the time appears.
  EXPECT_EQ(COleDateTime(0.5).Format(), "12:00:00");
}

TEST(DateTime, SpanArithmeticCrossesDayZero) {
  // This is stored as -1.75. Adding 0.5 to the raw number would give -1.25, which is 06:00 on the
  // same day, so the sum must go through a linear time scale.
  const COleDateTime a(1899, 12, 29, 18, 0, 0);
  const COleDateTime b = a + COleDateTimeSpan(0, 12, 0, 0);
  EXPECT_DOUBLE_EQ(b.m_dt, 0.25);  // 1899-12-30 06:00
  EXPECT_NEAR((b - a).GetTotalSeconds(), 12 * 3600.0, 1e-6);
  EXPECT_EQ((COleDateTime(2024, 1, 1, 23, 30, 0) + COleDateTimeSpan(0, 1, 0, 0)).Format(), "2024-01-02 00:30:00");
}

TEST(DateTime, LocalTimeRoundTripsThroughUnixTime) {
  // A fixed zone makes the expected texts independent of the machine. Berlin is one hour ahead of
  // UTC in November.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const COleDateTime t = COleDateTime::FromUnixTime(1700000000);  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(t.Format(), "2023-11-14 23:13:20");
  int64_t back = 0;
  ASSERT_TRUE(t.GetAsUnixTime(back));
  EXPECT_EQ(back, 1700000000);
  EXPECT_EQ(COleDateTime::NoTime().Format(), "1970-01-01 01:00:00");
  // Starts at -1 so that the 0 checked below must have been written by the call.
  int64_t zero = -1;
  ASSERT_TRUE(COleDateTime::NoTime().GetAsUnixTime(zero));
  EXPECT_EQ(zero, 0);
  unsetenv("TZ");
  tzset();
}
