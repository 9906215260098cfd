#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Writing files so that a crash or a full disk never leaves half a file behind. Every call
// answers synchronously, may block on the disk, keeps no state and is safe from any thread.
// On failure the calls answer false and, when `error` is not null, fill it with a sentence
// naming the path and the system's reason.

// Writes all `size` bytes to `fd`, going on after interrupted (EINTR) and short writes. False
// on any other write error (errno tells which).
bool Disk_WriteAll(int fd, const void* data, size_t size);

// Creates the folder and every missing parent with mode 0700; existing folders are left as
// they are. True when the path is a folder afterwards. A trailing "/" is accepted.
bool Disk_MakeFolders(const std::string& path, std::string* error);

// Replaces (or creates) the file at `path` with `data`: a 0600 temporary file in the same
// folder is written, flushed to disk and renamed over the target, then the folder is flushed.
// Readers see the old content or the new one, never a mix. The folder must exist; a failed
// call removes its temporary file and leaves the target as it was.
bool Disk_WriteFileAtomic(const std::string& path, std::string_view data, std::string* error);

// Creates the file at `path` with `data` only when nothing exists there yet (the temporary
// file is linked into place, so an existing file is never replaced and readers never see a
// partial one). True when a file exists at `path` afterwards; `created` (may be null) tells
// whether it is this call's content or one that was already there.
bool Disk_WriteFileIfAbsent(const std::string& path, std::string_view data, bool* created, std::string* error);
