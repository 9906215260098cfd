#pragma once

#include <string>

// Where the program keeps its files. Each call builds a new path and keeps no state; folders
// end in "/".
//
// The data folder holds the device list (with account data), the stream-buffer folder the
// viewers' frames: both are created owner-only (0700). Without an absolute data location
// (Disk_GetAppDataLocation) the data paths are empty, and callers must fail rather than write
// relative to the working folder. A folder that cannot be created is not reported here; the
// failure shows when a file in it cannot be written. A data folder that is not a folder, belongs
// to another user or that others may change gives empty paths too (traced once).

// <program folder>/language/
std::string Path_GetLanguageFolder();
// <data location>/OrlaMica/, created.
std::string Path_GetDataFolder();
// <data location>/OrlaMica/StreamBuffer/, created (with the data folder).
std::string Path_GetStreamBufferFolder();
// Path_GetDataFolder() + "DeviceLists.xml".
std::string Path_GetDeviceListsFile();
// Path_GetDataFolder() + "SystemSetting.xml".
std::string Path_GetSystemSettingFile();
