/*
 * Makes the temporary data folder, file contents and zip archives that tests start from.
 * CTempDataHome saves XDG_DATA_HOME, points it into a fresh folder through UseData and puts it
 * back on destruction, so objects alive at the same time must be destroyed in reverse order.
 * MakeZip builds its archive in memory and returns the bytes.
 */
#include "PakrelTestFiles.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

unsigned FileMode(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries, const std::string* comment) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  // zip_close gives up the archive's reference to the buffer; this extra one keeps the finished
  // bytes readable until zip_source_free below.
  zip_source_keep(buffer);
  for (const auto& [name, data] : entries) {
    // libzip does not copy the data here and reads it during zip_close, so `entries` must live
    // until then.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(source);
  }
  if (comment) zip_set_archive_comment(archive, comment->data(), zip_uint16_t(comment->size()));
  zip_close(archive);
  zip_stat_t st;
  zip_stat_init(&st);
  zip_source_stat(buffer, &st);
  std::string out(size_t(st.size), '\0');
  zip_source_open(buffer);
  zip_source_read(buffer, out.data(), st.size);
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

CTempDataHome::CTempDataHome(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_root = pattern;
  const char* old = std::getenv("XDG_DATA_HOME");
  // Tells an unset variable from one set to "", which the destructor restores differently.
  m_hadData = old != nullptr;
  if (old) m_oldData = old;
  UseData("data");
}

CTempDataHome::~CTempDataHome() {
  if (m_hadData)
    setenv("XDG_DATA_HOME", m_oldData.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(m_root, ignored);
}

void CTempDataHome::UseData(const std::string& name) {
  fs::create_directories(m_root / name / "OrlaMica");
  setenv("XDG_DATA_HOME", (m_root / name).c_str(), 1);
  m_data = m_root / name / "OrlaMica";
}
