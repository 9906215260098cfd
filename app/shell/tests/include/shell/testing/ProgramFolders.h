#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

// A private home for one run of the whole program in a test: a fresh temporary folder, the data
// and configuration folders pointed into it, the program's data folder and an instance folder
// made. Removed with all it holds when destroyed; Dir() is empty when the folder could not be made.
class CTestProgramFolders {
 public:
  explicit CTestProgramFolders(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    m_dir = pattern;
    setenv("XDG_DATA_HOME", (m_dir + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
    std::filesystem::create_directories(DataFolder());
    std::filesystem::create_directories(InstanceFolder());
  }
  ~CTestProgramFolders() {
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  CTestProgramFolders(const CTestProgramFolders&) = delete;
  CTestProgramFolders& operator=(const CTestProgramFolders&) = delete;

  const std::string& Dir() const { return m_dir; }
  std::string DataFolder() const { return m_dir + "/data/OrlaMica"; }
  std::string InstanceFolder() const { return m_dir + "/runtime"; }

 private:
  std::string m_dir;
};
