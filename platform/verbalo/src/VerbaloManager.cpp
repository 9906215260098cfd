/*
 * Turns a language file into a map from key to text and answers lookups from that map. OpenXmlFile
 * and OpenXmlBuffer both hand acceptable bytes to Load, which parses outside the lock and then
 * replaces the whole map under m_mutex, so a concurrent reader sees the old texts or the new ones,
 * never a mix. ReadFormattedText passes a found text through Verbalo_Substitute and turns to the
 * caller's built-in text when that refuses.
 */
#include "verbalo/VerbaloManager.h"

#include <fstream>
#include <vector>

#include <pugixml.hpp>

#include "disk/Quillet.h"

bool Verbalo_Substitute(std::string_view text, std::initializer_list<CVerbaloArg> args,
                        std::string& out) {
  std::string result;
  result.reserve(text.size() + 16);
  auto next = args.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A "%" as the last character has no partner and is copied like ordinary text, which also
    // keeps text[i + 1] in range.
    if (c != '%' || i + 1 >= text.size()) {
      result.push_back(c);
      continue;
    }
    const char spec = text[i + 1];
    if (spec == '%') {
      result.push_back('%');
      ++i;
    } else if (spec == 'd' || spec == 's') {
      if (next == args.end() || next->m_kind != spec) return false;
      result += next->m_text;
      ++next;
      ++i;
    } else {
      result.push_back(c);  // not ours: kept literally, the next character follows as text
    }
  }
  // Arguments left over also refuse the text: for "%ld" with 4, the "%", "l" and "d" are copied as
  // text and the 4 is never used.
  if (next != args.end()) return false;
  out = std::move(result);
  return true;
}

int CVerbaloManager::InitializeObject() { return 0; }

int CVerbaloManager::OpenXmlFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes;
  if (in) {
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // The size is checked before the buffer is allocated; tellg answers -1 on failure, which the
    // first condition catches.
    if (size >= 0 && static_cast<uint64_t>(size) <= kMaxFileBytes) {
      bytes.resize(static_cast<size_t>(size));
      if (!in.read(bytes.data(), size)) bytes.clear(), in.setstate(std::ios::failbit);
    } else {
      in.setstate(std::ios::failbit);
    }
  }
  if (!in) {
    ReleaseObject();
    return 0;
  }
  return Load(bytes.data(), bytes.size());
}

int CVerbaloManager::OpenXmlBuffer(const void* data, size_t size) {
  if (data == nullptr || size > kMaxFileBytes) {
    ReleaseObject();
    return 0;
  }
  return Load(data, size);
}

int CVerbaloManager::Load(const void* data, size_t size) {
  std::unordered_map<std::string, std::string> texts;
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(data, size, pugi::parse_default, pugi::encoding_utf8);
  const pugi::xml_node root = doc.child("LANGUAGE");
  // The last comparison refuses a document whose first element is something else, such as an OTHER
  // element followed by LANGUAGE.
  bool ok = parsed && root && doc.document_element() == root;
  if (ok) {
    for (const pugi::xml_node node : root.children("TEXT")) {
      const char* key = node.attribute("key").value();
      if (key[0] == '\0') continue;
      // Bytes that are not UTF-8 become U+FFFD, so every text handed out is valid UTF-8.
      std::string value = ConvertToStringA(ConvertToStringW(node.text().get()));
      texts.try_emplace(key, std::move(value));  // the first text of a key counts
    }
  }
  std::lock_guard lock(m_mutex);
  // A failed parse stores an empty map, so texts from an earlier open do not linger.
  m_texts = ok ? std::move(texts) : decltype(texts)();
  return ok ? 1 : 0;
}

std::string CVerbaloManager::ReadDataFromXml(std::string_view key, uint32_t, Language_Localized_ID) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_texts.find(std::string(key));
  return it != m_texts.end() ? it->second : std::string(key);
}

bool CVerbaloManager::HasText(std::string_view key) const {
  std::lock_guard lock(m_mutex);
  return m_texts.count(std::string(key)) != 0;
}

std::string CVerbaloManager::ReadFormattedText(std::string_view key, uint32_t, Language_Localized_ID,
                                               std::string_view builtin,
                                               std::initializer_list<CVerbaloArg> args) const {
  std::string out;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_texts.find(std::string(key));
    // The lock stays held while filling, because it->second belongs to the map and a reopen would
    // destroy it.
    if (it != m_texts.end() && Verbalo_Substitute(it->second, args, out)) return out;
  }
  if (Verbalo_Substitute(builtin, args, out)) return out;
  return std::string(builtin);  // our own text disagrees with its call: show it unfilled
}

size_t CVerbaloManager::GetTextCount() const {
  std::lock_guard lock(m_mutex);
  return m_texts.size();
}

void CVerbaloManager::ReleaseObject() {
  std::lock_guard lock(m_mutex);
  m_texts.clear();
}
