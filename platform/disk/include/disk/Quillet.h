#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Number and text conversions. A text converts only when all of it is a decimal number in the
// target's range: empty, non-numeric ("abc"), partly numeric ("12ab", " 12", "1.5") and
// out-of-range texts answer false and leave `out` untouched, so a caller never mistakes a bad
// text for 0. A leading "-" is accepted by the signed conversion only; "+" nowhere.
bool ConvertToUInt32(std::string_view text, uint32_t& out);
bool ConvertToUInt16(std::string_view text, uint16_t& out);
bool ConvertToInt32(std::string_view text, int32_t& out);

// Plain decimal text (or upper-case hex digits without prefix when `hex` is true), which the
// conversions above read back to the same value.
std::string ConvertToString(int32_t value, bool hex = false);
std::string ConvertToString(uint32_t value, bool hex = false);

// UTF-16 -> UTF-8 (the core's 8-bit text) and back. Malformed input never fails: each bad
// UTF-8 byte or unpaired surrogate becomes U+FFFD.
std::string ConvertToStringA(std::u16string_view text);
std::u16string ConvertToStringW(std::string_view text);
