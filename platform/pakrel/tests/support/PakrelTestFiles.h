#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Files for the tests of the settings package and its users.

std::string ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const std::string& data);
// The permission bits of a file (0 when it is missing).
unsigned FileMode(const std::filesystem::path& path);

// A zip archive made with libzip itself, so a test can make packages the export never writes.
// A null comment leaves the archive without one.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries, const std::string* comment);

// A private folder under /tmp, removed at the end; Data() is its "data/OrlaMica/" with
// $XDG_DATA_HOME pointing at "data" until the object goes (UseData switches to another).
class CTempDataHome {
 public:
  explicit CTempDataHome(const char* prefix);
  ~CTempDataHome();
  CTempDataHome(const CTempDataHome&) = delete;
  CTempDataHome& operator=(const CTempDataHome&) = delete;

  // Points $XDG_DATA_HOME at Root()/name, with its OrlaMica folder made.
  void UseData(const std::string& name);
  const std::filesystem::path& Root() const { return m_root; }
  const std::filesystem::path& Data() const { return m_data; }

 private:
  std::filesystem::path m_root;
  std::filesystem::path m_data;
  std::string m_oldData;
  bool m_hadData = false;
};
