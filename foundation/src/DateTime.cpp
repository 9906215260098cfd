/*
 * Converts between calendar parts, Unix times and DATE values, which are doubles counting days
 * from 1899-12-30 with the time of day in the fraction. Parts are checked and packed by
 * DateTime_DateFromParts and unpacked by DateTime_PartsFromDate; both go through whole day counts
 * from 1970-01-01. COleDateTime pairs the number with a status, and its getters read the parts
 * only while that status is valid. Adding and subtracting spans first turns the value into a
 * linear count, since DATE runs unevenly below 0.
 */
#include "foundation/DateTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same 400-year eras of 146097 days and years starting in
// March.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// This is -25569, so 1970-01-01 is DATE 25569.
constexpr int64_t kEpochDays = DaysFromCivil(1899, 12, 30);  // day 0 of DATE
// DATE range of years 100..9999.
constexpr double kMinDate = static_cast<double>(DaysFromCivil(100, 1, 1) - kEpochDays);
// The added fraction takes in the last second of the day, 86399 / 86400 or about 0.999988.
constexpr double kMaxDate = static_cast<double>(DaysFromCivil(9999, 12, 31) - kEpochDays) + 0.99999;

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool DateTime_DateFromParts(int year, int month, int day, int hour, int minute, int second,
                            COleDateTime::DATE& out) {
  // The month is tested before DaysInMonth uses it as an array index.
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return false;
  }
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochDays;
  const double frac = (hour * 3600 + minute * 60 + second) / 86400.0;
  // Below day 0 the fraction is subtracted: 1899-12-28 12:00 has days -2 and frac 0.5, giving
  // -2.5.
  out = days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
  return true;
}

bool DateTime_PartsFromDate(COleDateTime::DATE dt, COleDateTime::Parts& out) {
  // A day of slack is needed at the low end, where times on 100-01-01 lie below kMinDate; the year
  // test further down decides exactly.
  if (!std::isfinite(dt) || dt < kMinDate - 1.0 || dt > kMaxDate + 1.0) return false;
  // The fraction counts forward from midnight on both sides of day 0.
  double whole = std::trunc(dt);
  // Rounds to the nearest second, because most times have no exact double.
  int64_t seconds = std::llround(std::fabs(dt - whole) * 86400.0);
  int64_t days = static_cast<int64_t>(whole);
  // Rounding can reach a full day: -1.999999 gives 86400 seconds, so days goes from -1 to 0 and
  // the time to 00:00:00.
  if (seconds >= 86400) {
    seconds -= 86400;
    days += 1;  // midnight of the next day, on either side of day 0
  }
  int y, m, d;
  CivilFromDays(days + kEpochDays, y, m, d);
  if (y < 100 || y > 9999) return false;
  out.year = y;
  out.month = m;
  out.day = d;
  out.hour = static_cast<int>(seconds / 3600);
  out.minute = static_cast<int>(seconds / 60 % 60);
  out.second = static_cast<int>(seconds % 60);
  const int64_t unixDays = days + kEpochDays;  // 1970-01-01 was a Thursday (5)
  // Sunday is 1 and Saturday 7. The added 7 keeps the remainder positive before 1970: day -1 gives
  // (-1 + 7 + 4) % 7 + 1 = 4, a Wednesday.
  out.dayOfWeek = static_cast<int>(((unixDays % 7) + 7 + 4) % 7) + 1;
  return true;
}

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
  SetDateTime(year, month, day, hour, minute, second);
}

// Returns 0 on success; refused parts give 1 and leave the value at 0.0 with the status invalid.
int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  DATE dt;
  if (!DateTime_DateFromParts(year, month, day, hour, minute, second, dt)) {
    m_dt = 0.0;
    m_status = invalid;
    return 1;
  }
  m_dt = dt;
  m_status = valid;
  return 0;
}

COleDateTime COleDateTime::FromUnixTime(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  tm local{};
  if (localtime_r(&tt, &local) == nullptr) return COleDateTime(0.0, invalid);
  // A leap second is lowered to 59, since DateTime_DateFromParts refuses 60.
  return COleDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec == 60 ? 59 : local.tm_sec);
}

COleDateTime COleDateTime::GetCurrentTime() { return FromUnixTime(static_cast<int64_t>(std::time(nullptr))); }

// A valid value, not a null one: Unix time 0 in local time, so west of Greenwich it falls on
// 1969-12-31.
COleDateTime COleDateTime::NoTime() { return FromUnixTime(0); }

bool COleDateTime::GetParts(Parts& out) const {
  if (m_status != valid) return false;
  return DateTime_PartsFromDate(m_dt, out);
}

// The getters answer -1 when the status is not valid or the value is out of range.
int COleDateTime::GetYear() const { Parts p; return GetParts(p) ? p.year : -1; }
int COleDateTime::GetMonth() const { Parts p; return GetParts(p) ? p.month : -1; }
int COleDateTime::GetDay() const { Parts p; return GetParts(p) ? p.day : -1; }
int COleDateTime::GetHour() const { Parts p; return GetParts(p) ? p.hour : -1; }
int COleDateTime::GetMinute() const { Parts p; return GetParts(p) ? p.minute : -1; }
int COleDateTime::GetSecond() const { Parts p; return GetParts(p) ? p.second : -1; }
int COleDateTime::GetDayOfWeek() const { Parts p; return GetParts(p) ? p.dayOfWeek : -1; }

bool COleDateTime::GetAsUnixTime(int64_t& out) const {
  Parts p;
  if (!GetParts(p)) return false;
  tm local{};
  local.tm_year = p.year - 1900;
  local.tm_mon = p.month - 1;
  local.tm_mday = p.day;
  local.tm_hour = p.hour;
  local.tm_min = p.minute;
  local.tm_sec = p.second;
  // A negative value makes mktime work out itself whether daylight saving time applies.
  local.tm_isdst = -1;
  const time_t t = mktime(&local);
  if (t == static_cast<time_t>(-1) && !(p.year == 1969 && p.month == 12 && p.day == 31)) return false;
  out = static_cast<int64_t>(t);
  return true;
}

std::string COleDateTime::Format() const {
  if (m_status == null) return {};
  Parts p;
  if (!GetParts(p)) return "Invalid DateTime";
  char buf[32];
  const bool midnight = p.hour == 0 && p.minute == 0 && p.second == 0;
  const bool dayZero = p.year == 1899 && p.month == 12 && p.day == 30;
  // Midnight prints the date alone and day 0 the time alone, so 1.0 gives 1899-12-31 and 0.0 gives
  // 00:00:00.
  if (midnight && !dayZero) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  } else if (dayZero) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second);
  }
  return buf;
}

namespace {
// DATE values below 0 are not linear (-1.25 is 1899-12-29 06:00); arithmetic goes through a
// linear day count.
double ToLinear(double dt) {
  if (dt >= 0) return dt;
  // For -1.25 the day is -1 and the result -1 + 0.25 = -0.75.
  const double day = std::ceil(dt);
  return day + (day - dt);
}
double FromLinear(double lin) {
  if (lin >= 0) return lin;
  // Undoes ToLinear: -0.75 has day -1 and frac 0.25, giving -1.25 again.
  const double day = std::floor(lin);
  const double frac = lin - day;
  return frac == 0.0 ? day : day - frac;
}
}  // namespace

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const {
  // A null or invalid time comes back unchanged, status included.
  if (m_status != valid) return *this;
  return COleDateTime(FromLinear(ToLinear(m_dt) + span.m_span), valid);
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const {
  return *this + COleDateTimeSpan(-span.m_span);
}

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const {
  // From -1.25 to 0.25 is 0.25 - (-0.75) = 1 day, where plain subtraction would give 1.5.
  return COleDateTimeSpan(ToLinear(m_dt) - ToLinear(other.m_dt));
}
