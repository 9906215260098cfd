/*
 * Keeps the view settings as attributes of one XML element, STREAM_RESOLUTION inside VIEW_SETTINGS
 * inside PROFILE, and reads them from a file or a buffer. A read fills in the defaults first and
 * then overwrites those that parse, so a missing or bad attribute does not fail it. A write loads
 * the document, changes that element and replaces the file atomically, which keeps the other
 * elements.
 */
#include "periphery/SystemSetting.h"

#include <cstring>
#include <pugixml.hpp>
#include <sstream>

#include "disk/Dorvik.h"
#include "disk/Quillet.h"
#include "disk/SafeFile.h"

namespace {

// The index of a name here is the index of its value in the arrays passed in and out, so the order
// has to match kSystemSettingDefaults.
const char* const kNames[kSystemSettingValueCount] = {"MODE", "MULTI_VIEW", "SINGLE_VIEW"};
// The sample text every new file carries until its first write.
const char kComment[] = "\xE3\x82\xB3\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x88, "
                        "\xE0\xB8\x84\xE0\xB8\xA7\xE0\xB8\xB2\xE0\xB8\xA1\xE0\xB9\x80\xE0\xB8\xAB\xE0\xB9\x87\xE0\xB8\x99";
// A settings file is a few hundred bytes; anything far bigger is not ours.
constexpr size_t kMaxFileBytes = 1024 * 1024;

std::string Serialize(const pugi::xml_document& document) {
  std::ostringstream out;
  document.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

pugi::xml_parse_result Load(pugi::xml_document& document, const std::string& path) {
  pugi::xml_parse_result result;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    result.status = pugi::status_file_not_found;
    return result;
  }
  std::string data;
  char buffer[4096];
  size_t n;
  // The loop can run up to one buffer past the limit; the size check below then refuses the file
  // instead of parsing a cut-off document.
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0 && data.size() <= kMaxFileBytes)
    data.append(buffer, n);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed || data.size() > kMaxFileBytes) {
    result.status = pugi::status_io_error;
    return result;
  }
  // load_buffer parses a private copy, so data may go out of scope while the document lives on.
  return document.load_buffer(data.data(), data.size());
}

// Returns 0 in each case: without a PROFILE root values stays untouched, and without the element
// it holds the defaults.
int ReadDocument(const pugi::xml_document& document, int* values) {
  pugi::xml_node root = document.child("PROFILE");
  if (!root || values == nullptr) return 0;
  for (int i = 0; i < kSystemSettingValueCount; ++i) values[i] = kSystemSettingDefaults[i];
  pugi::xml_node element = root.child("VIEW_SETTINGS").child("STREAM_RESOLUTION");
  if (!element) return 0;
  for (int i = 0; i < kSystemSettingValueCount; ++i) {
    pugi::xml_attribute attribute = element.attribute(kNames[i]);
    int32_t value = 0;
    if (attribute && ConvertToInt32(attribute.value(), value)) values[i] = value;
  }
  return 0;
}

bool SetValues(pugi::xml_node element, const int* values) {
  bool ok = true;
  for (int i = 0; i < kSystemSettingValueCount; ++i) {
    pugi::xml_attribute attribute = element.attribute(kNames[i]);
    if (!attribute) attribute = element.append_attribute(kNames[i]);
    // ok stands last so that one failed attribute does not keep the later ones from being set.
    ok = attribute && attribute.set_value(ConvertToString(int32_t(values[i])).c_str()) && ok;
  }
  return ok;
}

}  // namespace

int SystemSetting_GetAttributeNames(std::vector<std::string>& names) {
  names.assign(std::begin(kNames), std::end(kNames));
  return kSystemSettingValueCount;
}

// True means that this call made the file; one that appears between the check and the write is
// left alone and gives false.
bool SystemSetting_CreateFile(const std::string& path) {
  if (path.empty() || File_CheckFileExist(path)) return false;
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  document.append_child("PROFILE").append_attribute("Comment") = kComment;
  bool created = false;
  return Disk_WriteFileIfAbsent(path, Serialize(document), &created, nullptr) && created;
}

int SystemSetting_Read(const std::string& path, int* values) {
  if (!File_CheckFileExist(path)) return 0;
  pugi::xml_document document;
  if (!Load(document, path)) return -1;
  return ReadDocument(document, values);
}

int SystemSetting_ReadBuffer(const void* data, size_t size, int* values) {
  pugi::xml_document document;
  if (size > kMaxFileBytes || !document.load_buffer(data, size)) return -1;
  return ReadDocument(document, values);
}

// Returns 1 when the file was written, -1 when it could not be loaded and 0 otherwise. A missing
// file is created first, even if values is null and nothing more is written.
int SystemSetting_Write(const std::string& path, int operation, const int* values) {
  if (operation != SYSTEMSETTING_CREATE && operation != SYSTEMSETTING_UPDATE) return 0;
  SystemSetting_CreateFile(path);
  if (!File_CheckFileExist(path) || values == nullptr) return 0;
  pugi::xml_document document;
  if (!Load(document, path)) return -1;
  pugi::xml_node root = document.child("PROFILE");
  if (!root) return 0;
  root.remove_attribute("Comment");

  bool ok = true;
  pugi::xml_node view = root.child("VIEW_SETTINGS");
  if (!view) ok = bool(view = root.append_child("VIEW_SETTINGS"));
  if (!ok) return 0;
  pugi::xml_node element = view.child("STREAM_RESOLUTION");
  if (operation == SYSTEMSETTING_CREATE || !element) ok = bool(element = view.append_child("STREAM_RESOLUTION"));
  if (!ok || !SetValues(element, values)) return 0;
  return Disk_WriteFileAtomic(path, Serialize(document), nullptr) ? 1 : 0;
}
