#include "foundation/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "disk/Dorvik.h"
#include "foundation/Trace.h"

namespace {
constexpr const char* kProgramName = "OrlaMica";

// The data folder holds account data and the certificate pins: one that another user owns or
// may change is not used. Answers the reason, or empty when the folder may be used.
std::string RefusalOf(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return {};  // not there: writes into it fail later
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (st.st_uid != ::geteuid()) return "it belongs to another user";
  if ((st.st_mode & 022) != 0) return "other users may change it (its mode must be 0700)";
  return {};
}

std::string DataFolderWithoutSeparator() {
  const std::string base = Disk_GetAppDataLocation(true);
  if (base.empty()) return {};
  const std::string folder = base + kProgramName;
  Disk_CreateDirectory(folder);
  if (const std::string why = RefusalOf(folder); !why.empty()) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) Trace_Format("[OrlaMica] the data folder %s is not used: %s\n", folder.c_str(), why.c_str());
    return {};
  }
  return folder;
}
}  // namespace

std::string Path_GetLanguageFolder() {
  const std::string program = Disk_GetSystemLocation(true);
  if (program.empty()) return {};
  return program + "language/";
}

std::string Path_GetDataFolder() {
  const std::string folder = DataFolderWithoutSeparator();
  if (folder.empty()) return {};
  return folder + "/";
}

std::string Path_GetStreamBufferFolder() {
  const std::string data = DataFolderWithoutSeparator();
  if (data.empty()) return {};
  const std::string folder = data + "/StreamBuffer";
  Disk_CreateDirectory(folder);
  return folder + "/";
}

std::string Path_GetDeviceListsFile() {
  // Asking for the file's path also creates the data folder, though not the file.
  const std::string folder = Path_GetDataFolder();
  return folder.empty() ? std::string() : folder + "DeviceLists.xml";
}

std::string Path_GetSystemSettingFile() {
  const std::string folder = Path_GetDataFolder();
  return folder.empty() ? std::string() : folder + "SystemSetting.xml";
}
