/*
 * Looks texts up by key and copes with a null manager: the plain lookup then falls back to the key
 * itself, the formatted one to the caller's built-in text.
 */
#include "periphery/Texts.h"

std::string Periphery_Text(const CVerbaloManager* texts, std::string_view key, bool caption) {
  std::string text = texts ? texts->ReadDataFromXml(key, caption ? VERBALO_FLAG_CAPTION : VERBALO_FLAG_NONE,
                                                    LANGUAGE_LOCALIZED_DEFAULT)
                           : std::string(key);
  // Without a line break find returns npos, which keeps the whole text.
  if (caption) text = text.substr(0, text.find('\n'));
  return text;
}

std::string Periphery_FormattedText(const CVerbaloManager* texts, std::string_view key, uint32_t flags,
                                    std::string_view builtin, std::initializer_list<CVerbaloArg> args) {
  if (texts) return texts->ReadFormattedText(key, flags, LANGUAGE_LOCALIZED_DEFAULT, builtin, args);
  std::string text;
  Verbalo_Substitute(builtin, args, text);
  return text;
}
