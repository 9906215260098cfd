#pragma once

#include <cstdint>
#include <string>

// Folder locations, directory creation and removal, file tests. Paths are UTF-8 with "/"
// separators. Every call answers synchronously and keeps no state.

// The folder of the running program (from /proc/self/exe), ending in "/" when `withSeparator`
// is true. Empty when it cannot be found.
std::string Disk_GetSystemLocation(bool withSeparator);

// The user's data location: $XDG_DATA_HOME, else $HOME/.local/share; ending in "/" when
// `withSeparator` is true. A relative $XDG_DATA_HOME is ignored (as the XDG rules say); with no
// absolute base at all the answer is empty, and callers must refuse to go on rather than write
// relative to the working folder.
std::string Disk_GetAppDataLocation(bool withSeparator);

// Creates the folder and any missing parent; what it creates gets mode 0700 (existing folders
// are left as they are). True when the folder exists afterwards. A trailing "/" is accepted.
bool Disk_CreateDirectory(const std::string& path);

// Flags of Disk_RemoveLocation.
enum : uint32_t {
  DISK_REMOVE_CONTENTS_ONLY = 0x1,  // keep the folder itself, remove what is in it
};

// Removes a file, or a folder with everything in it (symbolic links are removed, never
// followed). Refuses an empty, relative or root path. True when nothing is left to remove.
bool Disk_RemoveLocation(const std::string& path, uint32_t flags);

// True when something other than a folder exists at the path (a file to read or overwrite).
bool File_CheckFileExist(const std::string& path);

// File attribute bits callers may set or clear. Only the read-only bit has a meaning here: it
// is the owner's write permission. The others are accepted and ignored.
enum : uint32_t {
  FILE_ATTRIBUTE_READONLY = 0x01,
  FILE_ATTRIBUTE_HIDDEN = 0x02,
  FILE_ATTRIBUTE_SYSTEM = 0x04,
  FILE_ATTRIBUTE_ARCHIVE = 0x20,
};

// Sets the attribute bits selected by `mask` to their values in `value`; (0xFF, 0) clears them
// all, making the file writable for its owner. False when the file is missing or cannot be
// changed.
bool File_SetAttribute(const std::string& path, uint32_t mask, uint32_t value);
