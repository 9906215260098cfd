#include <ctime>

#include "linkvane/Linkvane.h"

namespace linkvane {

namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string FromUtf16(const char16_t* p, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = p[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

String::String(const char16_t* utf16) {
  if (!utf16) return;
  size_t n = 0;
  while (utf16[n]) ++n;
  m_text = FromUtf16(utf16, n);
}

String::String(const std::u16string& utf16) : m_text(FromUtf16(utf16.data(), utf16.size())) {}

String::String(const wchar_t* wide) {
  if (!wide) return;
  for (; *wide; ++wide) {
    if constexpr (sizeof(wchar_t) == 4) {
      AppendUtf8(m_text, static_cast<uint32_t>(*wide));
    } else {
      AppendUtf8(m_text, static_cast<uint16_t>(*wide));
    }
  }
}

std::u16string String::ToUtf16() const {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(m_text.data());
  size_t n = m_text.size(), i = 0;
  while (i < n) {
    uint32_t c = p[i];
    size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
    if (extra == 9 || (extra > 0 && i + extra >= n)) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    bool bad = false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) bad = true;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    if (bad) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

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
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != day || tm.tm_mon != month - 1) return;  // 31 Feb etc.
  m_time = static_cast<int64_t>(t);
  m_valid = t >= 0;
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
  if (i < 0 || i >= Count()) return m_none;
  return m_channels[static_cast<size_t>(i)];
}

}  // namespace linkvane
