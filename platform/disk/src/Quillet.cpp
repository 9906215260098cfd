/*
 * Converts between numbers and text and between UTF-8 and UTF-16. The three number readers share
 * one strict template that accepts a text only as a whole. The two Unicode directions each decode
 * one code point at a time, put U+FFFD in place of malformed input, and pass the result to an
 * append helper for the other encoding.
 */
#include "disk/Quillet.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace {
// std::from_chars skips no spaces, takes no "+", and takes "-" only for signed types. It reports
// overflow for the type of `value`, so 65536 fails for uint16_t.
template <class T>
bool ParseDecimal(std::string_view text, T& out) {
  if (text.empty()) return false;
  T value{};
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, ec] = std::from_chars(first, last, value, 10);
  // "12ab" parses as 12 with `end` at the "a"; the second test rejects it, and `out` is written
  // only after both pass.
  if (ec != std::errc() || end != last) return false;
  out = value;
  return true;
}
}  // namespace

bool ConvertToUInt32(std::string_view text, uint32_t& out) { return ParseDecimal(text, out); }
bool ConvertToUInt16(std::string_view text, uint16_t& out) { return ParseDecimal(text, out); }
bool ConvertToInt32(std::string_view text, int32_t& out) { return ParseDecimal(text, out); }

std::string ConvertToString(int32_t value, bool hex) {
  char buf[16];
  if (hex) {
    // Negative values show their two's complement bits: -1 gives FFFFFFFF.
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(value));
  } else {
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
  }
  return buf;
}

std::string ConvertToString(uint32_t value, bool hex) {
  char buf[16];
  std::snprintf(buf, sizeof buf, hex ? "%X" : "%u", static_cast<unsigned>(value));
  return buf;
}

namespace {
constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Expects a valid code point up to U+10FFFF. U+1F600 less 0x10000 is 0xF600; its upper ten bits
// 0x3D give D83D and its lower ten 0x200 give DE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// The first byte's high bits tell the length and each further byte carries six bits: U+20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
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
}  // namespace

std::u16string ConvertToStringW(std::string_view in) {
  std::u16string out;
  // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<uint8_t>(in[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    // Stays 0 for bytes that cannot start a sequence: 80 to C1 and F5 to FF.
    size_t len = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length. E0 80 AF decodes to 0x2F, below 0x800, and
    // is rejected as overlong.
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    }
    // The length test must come first, because the loop below reads up to `len` bytes without
    // checking the end again.
    bool ok = len != 0 && i + len <= in.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<uint8_t>(in[i + k]);
      if ((b & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = cp << 6 | (b & 0x3F);
      }
    }
    // Overlong forms, surrogate code points and values above U+10FFFF are malformed too.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      AppendUtf16(out, cp);
      i += len;
    } else {
      out.push_back(static_cast<char16_t>(kReplacement));
      // Only one byte is skipped, so the following ones are examined afresh: E2 82 41 gives two
      // U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

std::string ConvertToStringA(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char16_t c = in[i];
    // A high surrogate at the very end has no partner to read and falls to the replacement branch.
    if (IsHighSurrogate(c) && i + 1 < in.size() && IsLowSurrogate(in[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment then steps over
      // the low half, which would otherwise be replaced as unpaired.
      AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(in[i + 1]) - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}
