#pragma once

#include <cstddef>
#include <string>
#include <vector>

// SystemSetting.xml: how the live view picks a recorder's stream.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <PROFILE><VIEW_SETTINGS><STREAM_RESOLUTION MODE="0" MULTI_VIEW="0" SINGLE_VIEW="1"/></VIEW_SETTINGS></PROFILE>
//
// The three values, in this order: MODE (0 automatic, 1 manual, -1 none), MULTI_VIEW and
// SINGLE_VIEW (stream index 0 or 1, -1 none). Only the first STREAM_RESOLUTION element counts,
// for reading and for writing. Every write replaces the file atomically (a 0600 file). Qt-free.

inline constexpr int kSystemSettingValueCount = 3;
inline constexpr int kSystemSettingDefaults[kSystemSettingValueCount] = {0, 0, 1};

// Operations of SystemSetting_Write.
enum : int {
  SYSTEMSETTING_CREATE = 0,  // append a new STREAM_RESOLUTION element
  SYSTEMSETTING_UPDATE = 1,  // set the first one, creating VIEW_SETTINGS and it when missing
};

// Fills `names` with "MODE", "MULTI_VIEW", "SINGLE_VIEW"; answers 3.
int SystemSetting_GetAttributeNames(std::vector<std::string>& names);

// Creates the file with the declaration and an empty PROFILE carrying the sample Comment,
// only when nothing is there. True when this call created it.
bool SystemSetting_CreateFile(const std::string& path);

// Reads the first STREAM_RESOLUTION into `values` (three ints). A missing file answers 0 and
// leaves the values alone; a file that does not parse answers -1. With a PROFILE root the
// values start from the defaults and each attribute present and numeric replaces its value.
int SystemSetting_Read(const std::string& path, int* values);
// The same on file contents in memory (fuzzing).
int SystemSetting_ReadBuffer(const void* data, size_t size, int* values);

// Writes the three values (see the operations); creates the file first when it is missing.
// Removes the root's Comment. Answers 1 when written, 0 when refused or the save failed, -1
// when the file does not parse.
int SystemSetting_Write(const std::string& path, int operation, const int* values);
