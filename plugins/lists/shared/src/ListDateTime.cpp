/*
 * Formats a date and time by a pattern of letter fields and quoted text. ListDateTime_Format deals
 * with null and invalid values first, then ListDateTime_FormatParts walks the pattern from left to
 * right, taking names, digits and AM/PM texts from the format. ListDateTime_DropTimeZone works on
 * the pattern alone and takes out the time zone field before it is used.
 */
#include "lists/ListDateTime.h"

#include <algorithm>

namespace {

// Padding happens in plain digits before each one is swapped for its entry in f.digits, so the
// added zeros are swapped too. The sign doesn't count towards the width: -5 at width 2 gives
// "-05".
std::string Digits(int value, int width, const CListDateTimeFormat& f) {
  std::string plain = std::to_string(value < 0 ? -value : value);
  while (static_cast<int>(plain.size()) < width) plain.insert(plain.begin(), '0');
  std::string out = value < 0 ? "-" : "";
  for (char c : plain) out += f.digits[c - '0'];
  return out;
}

bool HasAmPm(std::string_view pattern) {
  bool quoted = false;
  for (char c : pattern) {
    // A doubled quote flips the state twice and so leaves it as it was.
    if (c == '\'') quoted = !quoted;
    if (!quoted && (c == 'A' || c == 'a')) return true;
  }
  return false;
}

}  // namespace

std::string ListDateTime_FormatParts(const COleDateTime::Parts& p, const CListDateTimeFormat& f) {
  const std::string_view pattern = f.pattern;
  // Settled for the whole pattern beforehand, because the hour field can stand before the AM/PM
  // field that changes its meaning.
  const bool twelve = HasAmPm(pattern);
  // Day of week of the parts: 1 = Sunday .. 7 = Saturday; the names start with Monday.
  const int weekday = (p.dayOfWeek + 5) % 7;
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\'') {
      // '' is a quote; otherwise text up to the closing quote is literal.
      if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      ++i;
      while (i < pattern.size()) {
        if (pattern[i] == '\'') {
          if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
            out += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        out += pattern[i++];
      }
      continue;
    }
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    // The number of characters this field consumes; the rest of a run starts a new field. "ddddd"
    // gives the long day name followed by the day number.
    size_t used = 1;
    switch (c) {
      case 'd':
        used = std::min<size_t>(run, 4);
        if (used == 4) out += f.dayLong[weekday];
        else if (used == 3) out += f.dayShort[weekday];
        else out += Digits(p.day, static_cast<int>(used), f);
        break;
      case 'M':
        used = std::min<size_t>(run, 4);
        // Month names are indexed from 0, so the parts must hold a month from 1 to 12.
        if (used == 4) out += f.monthLong[p.month - 1];
        else if (used == 3) out += f.monthShort[p.month - 1];
        else out += Digits(p.month, static_cast<int>(used), f);
        break;
      case 'y':
        // Three letters are read as "yy" and a lone "y", which is copied as it stands: "yyy" for
        // 2026 gives "26y".
        if (run >= 4) {
          used = 4;
          out += Digits(p.year, 4, f);
        } else if (run >= 2) {
          used = 2;
          out += Digits(p.year % 100, 2, f);
        } else {
          out += c;
        }
        break;
      case 'h':
      case 'H': {
        used = std::min<size_t>(run, 2);
        int hour = p.hour;
        if (c == 'h' && twelve) {
          // Hour 0 becomes 12, 12 stays 12 and 13 becomes 1. 'H' keeps the 24-hour value even when
          // the pattern has an AM/PM field.
          hour %= 12;
          if (hour == 0) hour = 12;
        }
        out += Digits(hour, static_cast<int>(used), f);
        break;
      }
      case 'm':
        used = std::min<size_t>(run, 2);
        out += Digits(p.minute, static_cast<int>(used), f);
        break;
      case 's':
        used = std::min<size_t>(run, 2);
        out += Digits(p.second, static_cast<int>(used), f);
        break;
      case 'z':
        used = run >= 3 ? 3 : 1;
        // The fraction of a second is written as zeros: "zzz" gives "000".
        out += Digits(0, static_cast<int>(used), f);
        break;
      case 'A':
      case 'a': {
        const bool upper = c == 'A';
        used = 1;
        bool natural = false;
        if (i + 1 < pattern.size() && (pattern[i + 1] == 'P' || pattern[i + 1] == 'p')) {
          used = 2;
          // Mixed case, "Ap" or "aP", selects the natural texts; "AP" gives the upper and "ap" the
          // lower ones. A lone letter goes by its own case.
          natural = (pattern[i + 1] == 'P') != upper;
        }
        const bool morning = p.hour < 12;
        if (natural) {
          out += morning ? f.amNatural : f.pmNatural;
        } else {
          out += upper ? (morning ? f.am : f.pm) : (morning ? f.amLower : f.pmLower);
        }
        break;
      }
      case 't':
        // The time zone prints nothing, but a blank before it remains unless
        // ListDateTime_DropTimeZone was applied to the pattern.
        used = run;
        break;
      default:
        out += c;
        break;
    }
    i += used;
  }
  return out;
}

std::string ListDateTime_Format(const COleDateTime& value, const CListDateTimeFormat& format) {
  // Null must be caught before the validity check, so that an unset time gives an empty cell and
  // not the error text.
  if (value.GetStatus() == COleDateTime::null) return {};
  COleDateTime::Parts parts;
  if (!value.IsValid() || !value.GetParts(parts)) return "Invalid DateTime";
  return ListDateTime_FormatParts(parts, format);
}

std::string ListDateTime_DropTimeZone(std::string_view pattern) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == 't') {
      // The field and one blank before it.
      if (!out.empty() && out.back() == ' ') out.pop_back();
      continue;
    }
    out += c;
  }
  // Trims blanks at both ends, since a leading field leaves one behind: "t HH:mm" becomes " HH:mm"
  // and then "HH:mm".
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of(' ');
  return out.substr(first, last - first + 1);
}
