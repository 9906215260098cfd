/*
 * Converts between UTF-8 and UTF-16 and moves text into and out of fixed-size UTF-16 fields.
 */
#include "foundation/Text.h"

#include <algorithm>

#include "disk/Quillet.h"

namespace {
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
}  // namespace

std::u16string Text_Utf8ToUtf16(std::string_view utf8) { return ConvertToStringW(utf8); }
std::string Text_Utf16ToUtf8(std::u16string_view utf16) { return ConvertToStringA(utf16); }

// Returns false if text was cut: "abcde" in a field of 4 leaves "abc". A null or zero-sized field
// succeeds only for empty text.
bool Text_CopyToField(char16_t* field, size_t capacity, std::u16string_view text) {
  if (field == nullptr || capacity == 0) return text.empty();
  // Clearing the whole field supplies the terminator and removes remains of longer text.
  std::fill(field, field + capacity, u'\0');
  size_t n = std::min(text.size(), capacity - 1);
  // Keep a surrogate pair whole: drop a high surrogate whose partner would be cut off.
  if (n < text.size() && n > 0 && IsHighSurrogate(text[n - 1]) && IsLowSurrogate(text[n])) --n;
  // With capacity 3, "a" plus a surrogate pair would cut after the high half, so n drops from 2 to
  // 1.
  std::copy_n(text.data(), n, field);
  return n == text.size();
}

bool Text_CopyToField(char16_t* field, size_t capacity, const char* utf8) {
  if (utf8 == nullptr) return Text_CopyToField(field, capacity, std::u16string_view());
  return Text_CopyToField(field, capacity, Text_Utf8ToUtf16(utf8));
}

// Stops at capacity, so a full field needs no terminator. The view borrows the field's memory.
std::u16string_view Text_FieldView(const char16_t* field, size_t capacity) {
  if (field == nullptr) return {};
  size_t n = 0;
  while (n < capacity && field[n] != u'\0') ++n;
  return {field, n};
}
