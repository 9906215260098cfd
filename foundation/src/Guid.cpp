/*
 * Converts GUIDs to and from their 36-character text form, makes random ones and hashes them for
 * use as container keys. Text puts the most significant byte of Data1, Data2 and Data3 first,
 * whatever the byte order in memory, so parsing undoes formatting.
 */
#include "foundation/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string Guid_ToString(const GUID& g) {
  // The text takes 36 characters and a NUL, which fits in 40.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// Accepts upper or lower case digits but no braces. out is written only after the whole text has
// parsed, so a failure leaves it unchanged.
bool Guid_FromString(const std::string& text, GUID& out) {
  if (text.size() != 36) return false;
  uint8_t bytes[16];
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    const int hi = HexValue(text[i]);
    // The groups have 8, 4, 4, 4 and 12 digits, all even, so a pair never straddles a dash and i +
    // 1 reaches 35 at most.
    const int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[n++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  GUID g;
  g.Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  g.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  g.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(g.Data4, bytes + 8, 8);
  out = g;
  return true;
}

GUID Guid_NewRandom() {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t r = getrandom(bytes + got, sizeof bytes - got, 0);
    if (r < 0) {
      // A signal before any byte arrived is retried; another error yields GUID_NULL, which callers
      // must check for.
      if (errno == EINTR) continue;
      return GUID_NULL;
    }
    got += static_cast<size_t>(r);
  }
  GUID g;
  std::memcpy(&g.Data1, bytes, 4);
  std::memcpy(&g.Data2, bytes + 4, 2);
  std::memcpy(&g.Data3, bytes + 6, 2);
  std::memcpy(g.Data4, bytes + 8, 8);
  // Sets the top four bits, for example 0xABCD becomes 0x4BCD.
  g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);  // version 4
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

size_t GuidHash::operator()(const GUID& g) const noexcept {
  uint64_t a;
  uint64_t b;
  std::memcpy(&a, &g, 8);
  std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
  // The odd multiplier treats the halves differently; a plain XOR would give 0 for any GUID whose
  // halves are equal.
  return std::hash<uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
}
