#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Pakrel: the settings package, a zip archive that carries the program's XML files.
//
// Packing reads the added files and writes the archive in one atomic replace (a 0600 file).
// Opening reads the whole package into memory and checks all of it before anything is
// written: the three tags (kept as the archive comment), that every entry is one of the added
// files by its plain name (no folders, no "..", no duplicates, nothing else), the size of the
// package and of each entry, and that each entry is an XML document whose root is PROFILE.
// Unpacking then writes only the checked entries, each to the place of the added file of that
// name, by atomic replace. A file that was added but is not in the package is left alone.

// Folder id of AddFile: the user's application-data location (its subfolder is the program's
// data folder). No other folder is known.
inline constexpr int PAKREL_FOLDER_APPDATA = 26;

// The tags the program packs and expects: little-endian "ORLA", "Mica", "1010".
inline constexpr uint32_t PakrelTag(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
         uint32_t(uint8_t(text[3])) << 24;
}
inline constexpr uint32_t PAKREL_TAG_1 = PakrelTag("ORLA");
inline constexpr uint32_t PAKREL_TAG_2 = PakrelTag("Mica");
inline constexpr uint32_t PAKREL_TAG_3 = PakrelTag("1010");

// Limits of what a package may hold.
inline constexpr size_t kPakrelMaxPackageBytes = 16 * 1024 * 1024;
inline constexpr size_t kPakrelMaxEntryBytes = 4 * 1024 * 1024;
inline constexpr int kPakrelMaxFiles = 8;

// Writes one unpacked file: answers false (with a sentence in `error`) when it failed.
using PakrelFileWriter = std::function<bool(const std::string& path, std::string_view data, std::string* error)>;

// One package operation. Use: Begin, AddFile for each file, then either WritePackage, or
// OpenPackage and Unpack; Release at the end. Not shared between threads.
class IPakrelPackageOperation {
 public:
  // Slot 0: frees the object.
  virtual void Release() = 0;
  // Slot 1: forgets the added files and any opened package.
  virtual void Begin() = 0;
  // Slot 2: adds a file by plain name in `subfolder` of the folder `folderId`. A name or
  // subfolder with a separator or "..", or an unknown folder id, is refused (false), and the
  // later write or open fails.
  virtual bool AddFile(const std::string& name, int folderId, const std::string& subfolder) = 0;
  // Slot 6: packs the added files that exist; 0 when the package was written.
  virtual int WritePackage(const std::string& path, uint32_t tag1, uint32_t tag2, uint32_t tag3) = 0;
  // Slot 7: reads and checks a package; 0 when it is accepted. Writes nothing.
  virtual int OpenPackage(const std::string& path, uint32_t tag1, uint32_t tag2, uint32_t tag3) = 0;
  // Slot 8: writes the opened package's files to their places; 0 when every file was written.
  virtual int Unpack(int mode) = 0;

  // The same check as OpenPackage on bytes in memory (tests, fuzzing).
  virtual int OpenPackageBuffer(const void* data, size_t size, uint32_t tag1, uint32_t tag2, uint32_t tag3) = 0;
  // The writer for the added file `name` (for a file with a lock of its own); by default
  // Disk_WriteFileAtomic.
  virtual void SetFileWriter(const std::string& name, PakrelFileWriter writer) = 0;
  // What the last failed call found, for traces; empty after a success.
  virtual std::string GetLastError() const = 0;

 protected:
  virtual ~IPakrelPackageOperation() = default;
};

// Kind 0 is the settings package; other kinds answer null.
IPakrelPackageOperation* CreatePackageOperation(int kind);
