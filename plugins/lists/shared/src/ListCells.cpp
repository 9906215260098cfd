/*
 * Text helpers shared by the list cells, with a reader that loads numbered texts into a vector
 * indexed by key number.
 */
#include "lists/ListCells.h"

#include "verbalo/VerbaloManager.h"

std::string ListCell_TimeText(const COleDateTime& time, int timeFlag, const CListDateTimeFormat& format) {
  std::string text = ListDateTime_Format(time, format);
  if (timeFlag == 0) return "[" + text + "]";
  return text;
}

std::string ListCell_TypeText(int type, const std::vector<std::string>& texts) {
  // A type outside the table shows its number: with 10 texts, type 10 gives "10".
  if (type < 0 || static_cast<size_t>(type) >= texts.size()) return std::to_string(type);
  return texts[static_cast<size_t>(type)];
}

std::string ListCell_ChannelText(int channel, int base) {
  // Only -1 means no channel; channel 0 with base 1 shows "1".
  if (channel == -1) return {};
  return std::to_string(channel + base);
}

std::vector<std::string> ListTexts_ReadByKey(const CVerbaloManager& texts, std::string_view prefix, int keys,
                                             bool keepAll) {
  std::vector<std::string> out;
  size_t used = 0;
  for (int n = 0; n < keys; ++n) {
    const std::string key = std::string(prefix) + std::to_string(n);
    if (texts.HasText(key)) {
      out.push_back(texts.ReadDataFromXml(key, VERBALO_FLAG_NONE, LANGUAGE_LOCALIZED_DEFAULT));
      // One past the last key found. With keys 0 to 9 present except 3, the list is cut to 10
      // entries and entry 3 stays empty, which keeps index and key equal.
      used = out.size();
    } else {
      out.emplace_back();
    }
  }
  if (!keepAll) out.resize(used);
  return out;
}
