#pragma once

#include <cstdint>
#include <string>

// Span between two date-times, in days (the DATE unit).
class COleDateTimeSpan {
 public:
  constexpr COleDateTimeSpan() = default;
  constexpr explicit COleDateTimeSpan(double days) : m_span(days) {}
  constexpr COleDateTimeSpan(long days, int hours, int minutes, int seconds)
      : m_span(days + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0) {}

  constexpr double GetTotalDays() const { return m_span; }
  constexpr double GetTotalSeconds() const { return m_span * 86400.0; }

  double m_span = 0.0;
};

// A local date-time as a DATE (days since 1899-12-30 00:00, time of day as the fraction;
// before that day the fraction still counts forward from midnight) plus a status.
class COleDateTime {
 public:
  using DATE = double;
  enum DateTimeStatus { error = -1, valid = 0, invalid = 1, null = 2 };

  struct Parts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int dayOfWeek = 0;  // 1 = Sunday .. 7 = Saturday
  };

  constexpr COleDateTime() = default;
  constexpr COleDateTime(DATE dt, DateTimeStatus status) : m_dt(dt), m_status(status) {}
  explicit constexpr COleDateTime(DATE dt) : m_dt(dt) {}
  // Invalid (and DATE 0) when a field is out of range; years 100..9999.
  COleDateTime(int year, int month, int day, int hour, int minute, int second);

  // Local time of a Unix time; invalid when the platform cannot convert it.
  static COleDateTime FromUnixTime(int64_t t);
  // The current local time in whole seconds.
  static COleDateTime GetCurrentTime();
  // The shared "no time" value: the local time of Unix time 0.
  static COleDateTime NoTime();

  // Returns 0 on success, 1 (and status invalid) when out of range.
  int SetDateTime(int year, int month, int day, int hour, int minute, int second);
  void SetStatus(DateTimeStatus status) { m_status = status; }
  DateTimeStatus GetStatus() const { return m_status; }
  bool IsValid() const { return m_status == valid; }

  // Broken-down fields rounded to the nearest second; false for a non-valid value.
  bool GetParts(Parts& out) const;
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;

  // The Unix time of this local date-time (mktime); false when not valid.
  bool GetAsUnixTime(int64_t& out) const;

  // "YYYY-MM-DD HH:MM:SS"; a value of exactly midnight gives the date alone and one on day 0
  // (1899-12-30) the time alone; empty for null, "Invalid DateTime" otherwise.
  std::string Format() const;

  COleDateTime operator+(const COleDateTimeSpan& span) const;
  COleDateTime operator-(const COleDateTimeSpan& span) const;
  COleDateTimeSpan operator-(const COleDateTime& other) const;
  bool operator==(const COleDateTime& o) const { return m_status == o.m_status && m_dt == o.m_dt; }
  bool operator<(const COleDateTime& o) const { return m_dt < o.m_dt; }
  bool operator>(const COleDateTime& o) const { return m_dt > o.m_dt; }
  bool operator<=(const COleDateTime& o) const { return m_dt <= o.m_dt; }
  bool operator>=(const COleDateTime& o) const { return m_dt >= o.m_dt; }

  DATE m_dt = 0.0;
  DateTimeStatus m_status = valid;
};

// Conversions between a DATE and broken-down fields, without time zones.
bool DateTime_DateFromParts(int year, int month, int day, int hour, int minute, int second,
                            COleDateTime::DATE& out);
bool DateTime_PartsFromDate(COleDateTime::DATE dt, COleDateTime::Parts& out);
