#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// Which translation of a text to read. A language file holds one language, so every caller
// passes LANGUAGE_LOCALIZED_DEFAULT (-2).
using Language_Localized_ID = int;
inline constexpr Language_Localized_ID LANGUAGE_LOCALIZED_DEFAULT = -2;

// Flags of ReadDataFromXml: what the caller uses the text for. They do not change the lookup.
enum : uint32_t {
  VERBALO_FLAG_NONE = 0,
  VERBALO_FLAG_CAPTION = 0x8,      // toolbar captions, command and result messages
  VERBALO_FLAG_TEMPLATE = 0x8000,  // texts with placeholders and long explanations
};

// One value for a placeholder of a language text: an integer fills "%d", a text fills "%s".
class CVerbaloArg {
 public:
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  CVerbaloArg(T value) : m_kind('d'), m_text(std::to_string(value)) {}
  CVerbaloArg(const char* text) : m_kind('s'), m_text(text ? text : "") {}
  CVerbaloArg(std::string_view text) : m_kind('s'), m_text(text) {}
  CVerbaloArg(const std::string& text) : m_kind('s'), m_text(text) {}

  char m_kind;         // 'd' or 's'
  std::string m_text;  // the value as it is filled in
};

// Fills the placeholders of `text` with `args`; a language text is never used as a printf
// format. "%d" and "%s" are placeholders and "%%" is "%"; every other "%" sequence ("%n",
// "%x", "%ls", a lone "%") stays as it stands. Succeeds only when the text's placeholders are
// exactly the arguments' kinds in order (one "%d" for one int, and so on); otherwise answers
// false and leaves `out` untouched.
bool Verbalo_Substitute(std::string_view text, std::initializer_list<CVerbaloArg> args,
                        std::string& out);

// Reads the texts of one deliverable's language file by key (file layout: language/README.md).
// Call sequence: InitializeObject, OpenXmlFile, ReadDataFromXml as often as needed,
// ReleaseObject. Reads may come from any thread.
class CVerbaloManager {
 public:
  // Language files are small; anything bigger is refused unread.
  static constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

  CVerbaloManager() = default;
  CVerbaloManager(const CVerbaloManager&) = delete;
  CVerbaloManager& operator=(const CVerbaloManager&) = delete;

  // Nothing to set up (no COM here); answers 0 for success like the other calls' callers expect.
  int InitializeObject();

  // Reads the file at `path`; non-zero when it was opened and is a language file. On failure
  // the manager holds no texts.
  int OpenXmlFile(const std::string& path);
  // The same from bytes in memory (tests, fuzzing).
  int OpenXmlBuffer(const void* data, size_t size);

  // The text of `key`, or the key itself when the file lacks it (so a missing text shows as
  // its key, never as an empty caption). `flags` and `id` do not change the lookup.
  std::string ReadDataFromXml(std::string_view key, uint32_t flags, Language_Localized_ID id) const;
  bool HasText(std::string_view key) const;

  // A text with placeholders: the file's text for `key` filled with `args`, or, when the key is
  // missing or its text does not have exactly the expected placeholders, `builtin` filled the
  // same way.
  std::string ReadFormattedText(std::string_view key, uint32_t flags, Language_Localized_ID id,
                                std::string_view builtin, std::initializer_list<CVerbaloArg> args) const;

  size_t GetTextCount() const;

  // Forgets the texts.
  void ReleaseObject();

 private:
  int Load(const void* data, size_t size);

  mutable std::mutex m_mutex;
  std::unordered_map<std::string, std::string> m_texts;
};
