#pragma once

#include <QString>

#include <map>
#include <string>
#include <utility>
#include <vector>

// A host profile for the list tests: the host callbacks have no context pointer, so one
// process-wide store records every write and answers reads like the real host (copies at most
// `length` characters without a terminator, answers the full length).
struct ProfileHost {
  std::map<std::pair<std::u16string, std::u16string>, std::u16string> values;
  std::vector<std::tuple<std::u16string, std::u16string, std::u16string>> writes;

  static ProfileHost& Get() {
    static ProfileHost host;
    return host;
  }
  static void Reset() {
    Get().values.clear();
    Get().writes.clear();
  }
  static unsigned Read(const char16_t* section, const char16_t* key, char16_t* buffer, unsigned length) {
    const auto it = Get().values.find({section, key});
    const std::u16string value = it == Get().values.end() ? std::u16string() : it->second;
    if (buffer != nullptr) {
      for (unsigned i = 0; i < length && i < value.size(); ++i) buffer[i] = value[i];
    }
    return static_cast<unsigned>(value.size());
  }
  static bool Write(const char16_t* section, const char16_t* key, const char16_t* value) {
    Get().writes.emplace_back(section, key, value);
    Get().values[{section, key}] = value;
    return true;
  }
  static void Set(const QString& section, const QString& key, const QString& value) {
    Get().values[{section.toStdU16String(), key.toStdU16String()}] = value.toStdU16String();
  }
  static QString Value(const QString& section, const QString& key) {
    const auto it = Get().values.find({section.toStdU16String(), key.toStdU16String()});
    return it == Get().values.end() ? QString() : QString::fromStdU16String(it->second);
  }
  static size_t WriteCount() { return Get().writes.size(); }
};
