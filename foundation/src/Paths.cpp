/*
 * Builds the paths of the program's language folder, data folder, stream buffer folder and
 * settings files. An empty result means that the base location is unknown.
 */
#include "foundation/Paths.h"

#include "disk/Dorvik.h"

namespace {
constexpr const char* kProgramName = "OrlaMica";

std::string DataFolderWithoutSeparator() {
  const std::string base = Disk_GetAppDataLocation(true);
  if (base.empty()) return {};
  // The name is appended directly, so base has to end with a separator.
  return base + kProgramName;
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
  // The outcome is not checked: the path is returned even if the folder could not be created.
  Disk_CreateDirectory(folder);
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
