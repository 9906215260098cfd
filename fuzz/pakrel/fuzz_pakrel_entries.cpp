// Well-formed zip archives with fuzzed tags, entry names and contents, for the settings package
// check: raw bytes seldom get past the zip structure, these reach the checks of names, sizes
// and documents. Whatever the check accepts must be what a package may hold.
#include <fuzzer/FuzzedDataProvider.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "pakrel/Pakrel.h"

namespace {

const char* const kKnown[] = {"DeviceLists.xml", "SystemSetting.xml"};

IPakrelPackageOperation* Operation() {
  static IPakrelPackageOperation* op = [] {
    setenv("XDG_DATA_HOME", "/tmp/fuzz-pakrel-unused", 1);  // never written to: only checks run
    IPakrelPackageOperation* made = CreatePackageOperation(0);
    made->Begin();
    for (const char* name : kKnown) made->AddFile(name, PAKREL_FOLDER_APPDATA, "OrlaMica");
    return made;
  }();
  return op;
}

std::string Name(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return kKnown[0];
    case 1: return kKnown[1];
    case 2: return std::string("../") + kKnown[in.ConsumeBool() ? 0 : 1];
    case 3: return std::string("OrlaMica/") + kKnown[in.ConsumeBool() ? 0 : 1];
    case 4: return std::string(kKnown[in.ConsumeBool() ? 0 : 1]) + in.ConsumeRandomLengthString(8);
    default: return in.ConsumeRandomLengthString(64);
  }
}

std::string Content(FuzzedDataProvider& in) {
  std::string body = in.ConsumeRandomLengthString(4096);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: return "<?xml version=\"1.0\"?><PROFILE>" + body + "</PROFILE>";
    case 1: return "<PROFILE " + body;
    default: return body;
  }
}

// The archive in memory; empty when libzip refuses what was asked of it.
std::vector<uint8_t> Archive(const std::string& comment, const std::vector<std::pair<std::string, std::string>>& entries,
                             bool compress) {
  std::vector<uint8_t> out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
  zip_error_fini(&error);
  if (!archive) {
    if (buffer) zip_source_free(buffer);
    return out;
  }
  zip_source_keep(buffer);
  bool ok = true;
  for (const auto& [name, data] : entries) {
    zip_source_t* entry = zip_source_buffer(archive, data.data(), data.size(), 0);
    const zip_int64_t index = entry ? zip_file_add(archive, name.c_str(), entry, ZIP_FL_ENC_RAW) : -1;
    if (index < 0) {
      if (entry) zip_source_free(entry);
      ok = false;
      break;
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
  }
  ok = ok && zip_set_archive_comment(archive, comment.data(), static_cast<zip_uint16_t>(comment.size())) == 0;
  if (!ok || zip_close(archive) != 0) {
    zip_discard(archive);
    zip_source_free(buffer);
    return out;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(buffer) == 0) {
    out.resize(st.size);
    if (zip_source_read(buffer, out.data(), st.size) != static_cast<zip_int64_t>(st.size)) out.clear();
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string rightTags = "ORLAMica1010";
  const std::string tags = in.ConsumeBool() ? rightTags : in.ConsumeRandomLengthString(16);
  const bool compress = in.ConsumeBool();
  std::vector<std::pair<std::string, std::string>> entries;
  const int count = in.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < count; ++i) {
    std::string name = Name(in);
    name.resize(std::strlen(name.c_str()));  // libzip takes the name up to its first NUL
    entries.emplace_back(std::move(name), Content(in));
  }
  const std::vector<uint8_t> package = Archive(tags, entries, compress);
  if (package.empty()) return 0;

  if (Operation()->OpenPackageBuffer(package.data(), package.size(), PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3) == 0) {
    // Accepted: the right tags, one or two entries, each a known plain name, once.
    if (tags != rightTags || entries.empty() || entries.size() > 2) std::abort();
    std::set<std::string> seen;
    for (const auto& [name, content] : entries) {
      if (name != kKnown[0] && name != kKnown[1]) std::abort();
      if (!seen.insert(name).second) std::abort();
    }
  }
  return 0;
}
