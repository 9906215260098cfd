#pragma once

#include <string>
#include <string_view>

#include "foundation/DateTime.h"

// How a list cell writes a date-time: an explicit pattern in the Qt date-time pattern
// language (d dd ddd dddd, M MM MMM MMMM, yy yyyy, h hh H HH, m mm, s ss, z zzz, AP ap A a,
// Ap aP, quoted literals; t is left out) and the locale's names and digits. Filled from the UI
// locale by the Qt side; plain data, so cells are built on any thread.
struct CListDateTimeFormat {
  std::string pattern = "yyyy-MM-dd HH:mm:ss";
  std::string monthLong[12];
  std::string monthShort[12];
  std::string dayLong[7];  // Monday first
  std::string dayShort[7];
  std::string am = "AM";
  std::string pm = "PM";
  std::string amLower = "am";
  std::string pmLower = "pm";
  std::string amNatural = "AM";  // "Ap" and "aP": the locale's own case
  std::string pmNatural = "PM";
  std::string digits[10] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
};

// The text of a date-time cell. The pattern always holds the time, so midnight shows as
// 00:00:00 in the locale's own form (whatever its time separator) instead of a bare date.
// A null date-time gives an empty text, any other non-valid one "Invalid DateTime".
std::string ListDateTime_Format(const COleDateTime& value, const CListDateTimeFormat& format);

// Formats broken-down fields with the pattern (what ListDateTime_Format does for a valid value).
std::string ListDateTime_FormatParts(const COleDateTime::Parts& parts, const CListDateTimeFormat& format);

// The pattern without its time-zone fields ("t"), which a list cell does not show; spaces left
// at either end are trimmed.
std::string ListDateTime_DropTimeZone(std::string_view pattern);
