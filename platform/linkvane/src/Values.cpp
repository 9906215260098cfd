/*
 * Converts text between wide or UTF-16 forms and the stored string, checks and splits local times,
 * and bounds-checks channel lookup. Both ways of making a DateTime set m_time and m_valid before
 * Split, which derives the calendar fields from them; rejected input returns before that.
 */
#include <ctime>

#include "disk/Quillet.h"
#include "linkvane/Linkvane.h"

namespace linkvane {

String::String(const char16_t* utf16) {
  if (utf16) m_text = ConvertToStringA(std::u16string_view(utf16));
}

String::String(const std::u16string& utf16) : m_text(ConvertToStringA(utf16)) {}

String::String(const wchar_t* wide) {
  if (!wide) return;
  std::u16string utf16;
  for (; *wide; ++wide) {
    const auto cp = static_cast<uint32_t>(*wide);
    if (sizeof(wchar_t) == 4 && cp >= 0x10000 && cp <= 0x10FFFF) {
      // For example, 0x1F600 less 0x10000 is 0xF600, which gives the pair 0xD83D, 0xDE00.
      utf16.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      utf16.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      const bool single = cp <= 0xFFFF && (cp < 0xD800 || cp > 0xDFFF);
      utf16.push_back(single ? static_cast<char16_t>(cp) : u'\uFFFD');
    }
  }
  m_text = ConvertToStringA(utf16);
}

std::u16string String::ToUtf16() const { return ConvertToStringW(m_text); }

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, const Peer*) {
  if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59)
    return;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // mktime rolls impossible dates over: 31 February 2023 comes back as 3 March, so the day no
  // longer matches.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != day || tm.tm_mon != month - 1) return;  // 31 Feb etc.
  m_time = static_cast<int64_t>(t);
  m_valid = t >= 0;
  // The fields are read back from m_time, so an hour skipped by a clock change shows as the hour
  // mktime chose.
  Split();
}

DateTime DateTime::FromTime(int64_t secondsSince1970) {
  DateTime d;
  if (secondsSince1970 < 0 || secondsSince1970 > 253402300799) return d;
  d.m_time = secondsSince1970;
  d.m_valid = true;
  d.Split();
  return d;
}

void DateTime::Split() {
  if (!m_valid) return;
  std::time_t t = static_cast<std::time_t>(m_time);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return;
  m_fields[0] = tm.tm_year + 1900;
  m_fields[1] = tm.tm_mon + 1;
  m_fields[2] = tm.tm_mday;
  m_fields[3] = tm.tm_hour;
  m_fields[4] = tm.tm_min;
  m_fields[5] = tm.tm_sec;
}


PeerChannel& ChannelCollection::operator[](int i) {
  // A bad index, negative ones included, yields a reference to m_none instead of reading outside
  // m_channels.
  if (i < 0 || i >= Count()) return m_none;
  return m_channels[static_cast<size_t>(i)];
}

}  // namespace linkvane
