#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 (the core's texts) <-> UTF-16 (fixed wide-text record fields). Malformed input never
// fails a conversion: each bad UTF-8 byte or unpaired surrogate becomes U+FFFD.
std::u16string Text_Utf8ToUtf16(std::string_view utf8);
std::string Text_Utf16ToUtf8(std::u16string_view utf16);

// Copies a text into a fixed field of `capacity` code units: the whole field is zeroed first
// (no stale tail), then at most capacity-1 units are copied and the field stays terminated.
// A cut never splits a surrogate pair. Returns false when the text was cut. A null or empty
// text leaves the field all zero.
bool Text_CopyToField(char16_t* field, size_t capacity, std::u16string_view text);
bool Text_CopyToField(char16_t* field, size_t capacity, const char* utf8);

template <size_t N>
bool Text_CopyToField(char16_t (&field)[N], std::u16string_view text) {
  return Text_CopyToField(field, N, text);
}
template <size_t N>
bool Text_CopyToField(char16_t (&field)[N], const char* utf8) {
  return Text_CopyToField(field, N, utf8);
}
template <size_t N>
bool Text_CopyToField(char16_t (&field)[N], const std::string& utf8) {
  return Text_CopyToField(field, N, utf8.c_str());
}

// The text of a field up to its terminator, or all `capacity` units when it has none.
std::u16string_view Text_FieldView(const char16_t* field, size_t capacity);
template <size_t N>
std::string Text_FieldToUtf8(const char16_t (&field)[N]) {
  return Text_Utf16ToUtf8(Text_FieldView(field, N));
}
