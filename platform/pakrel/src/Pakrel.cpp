/*
 * Packs settings files into a zip archive held in memory, and checks and unpacks such an archive.
 * AddFile builds the list that both directions depend on: it says what is read when packing and
 * which entries are accepted, and where they go, when unpacking. Opening copies the entries into a
 * local map that becomes m_opened only when all of them have passed, so Unpack never sees a
 * half-checked package. Failures return -1 and leave a sentence in m_error, and a refused AddFile
 * blocks packing and opening until Begin.
 */
#include "pakrel/Pakrel.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <vector>

#include "disk/Dorvik.h"
#include "disk/SafeFile.h"
#include "disk/XmlDepth.h"

namespace {

struct AddedFile {
  std::string name;  // plain file name, the entry name in the archive
  std::string path;  // where it is read from and unpacked to
};

// Turns the tags into the 12 bytes of the archive comment, lowest byte first. This undoes
// PakrelTag: "ORLA" is 0x414C524F, whose lowest byte 0x4F gives the "O" back first.
std::string TagText(uint32_t tag1, uint32_t tag2, uint32_t tag3) {
  std::string text;
  for (uint32_t tag : {tag1, tag2, tag3})
    for (int i = 0; i < 4; ++i) text.push_back(char((tag >> (8 * i)) & 0xFF));
  return text;
}

// Guards every name that becomes part of a path. The backslash is refused along with the slash,
// and so is an embedded zero byte, which would end the path early in C calls.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Reads a whole regular file of at most `limit` bytes. Answers false when it is missing,
// not a regular file, too big or unreadable. A symbolic link is followed only when asked (the
// package the operator chose); the regular-file check applies to what it leads to.
bool ReadFileCapped(const std::string& path, size_t limit, std::string& out, std::string& error,
                    bool followLink = false) {
  // Non-blocking, so that a FIFO or device in place of a package is refused, not waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Checked on the open descriptor, not the path, so the file that was checked is the one that is
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    ::close(fd);
    return false;
  }
  out.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    // Counted while reading rather than taken from st_size, so a file that grows meanwhile still
    // cannot pass the limit. Exactly `limit` bytes are accepted.
    if (out.size() + size_t(n) > limit) {
      error = path + ": larger than " + std::to_string(limit) + " bytes";
      ::close(fd);
      return false;
    }
    out.append(buffer, size_t(n));
  }
  ::close(fd);
  return true;
}

// Both settings files nest three elements deep (PROFILE > DEVICE or LABEL > CHANNEL,
// PROFILE > VIEW_SETTINGS > STREAM_RESOLUTION); a deeper document is not one of them.
constexpr int kMaxElementDepth = 3;

// Accepts only well-formed XML with the root PROFILE. The depth is checked as well, so a document
// with the right root but deeper nesting than the settings files use is refused.
bool IsProfileDocument(const std::string& data) {
  pugi::xml_document document;
  if (!document.load_buffer(data.data(), data.size())) return false;
  if (Xml_NestsDeeperThan(document, kMaxElementDepth)) return false;
  return document.document_element() && std::strcmp(document.document_element().name(), "PROFILE") == 0;
}

class CSettingsPackage final : public IPakrelPackageOperation {
 public:
  void Release() override { delete this; }

  void Begin() override {
    m_added.clear();
    m_opened.clear();
    m_refused = false;
    m_error.clear();
  }

  bool AddFile(const std::string& name, int folderId, const std::string& subfolder) override {
    std::string base = folderId == PAKREL_FOLDER_APPDATA ? Disk_GetAppDataLocation(true) : std::string();
    // A name that was already added and a ninth file are refused too. Unique names let Find map an
    // entry to exactly one path.
    if (base.empty() || !IsPlainName(name) || !IsPlainName(subfolder) || Find(name) != nullptr ||
        int(m_added.size()) >= kPakrelMaxFiles) {
      // Stays set until Begin, so a caller that ignores the false here cannot go on with an
      // incomplete list.
      m_refused = true;
      m_error = "file refused: " + name;
      return false;
    }
    // The base is joined without a separator, so it has to end in a slash already.
    m_added.push_back({name, base + subfolder + "/" + name});
    return true;
  }

  int WritePackage(const std::string& path, uint32_t tag1, uint32_t tag2, uint32_t tag3) override {
    m_error.clear();
    if (m_refused || m_added.empty() || path.empty()) return Fail("nothing to pack");
    std::vector<std::pair<std::string, std::string>> contents;
    for (const AddedFile& file : m_added) {
      // A file that does not exist yet is left out of the package. One that exists but cannot be
      // read, is a symbolic link or is too big fails the whole operation instead.
      if (!File_CheckFileExist(file.path)) continue;
      std::string data;
      if (!ReadFileCapped(file.path, kPakrelMaxEntryBytes, data, m_error)) return -1;
      contents.emplace_back(file.name, std::move(data));
    }
    if (contents.empty()) return Fail("none of the files exists");

    std::string archive;
    if (!BuildArchive(contents, TagText(tag1, tag2, tag3), archive)) return -1;
    if (!Disk_WriteFileAtomic(path, archive, &m_error)) return -1;
    return 0;
  }

  int OpenPackage(const std::string& path, uint32_t tag1, uint32_t tag2, uint32_t tag3) override {
    m_opened.clear();
    m_error.clear();
    std::string data;
    if (!ReadFileCapped(path, kPakrelMaxPackageBytes, data, m_error, true)) return -1;
    // The local buffer may go away afterwards, because the entries are copied out and the archive
    // is closed before this returns.
    return OpenPackageBuffer(data.data(), data.size(), tag1, tag2, tag3);
  }

  int OpenPackageBuffer(const void* data, size_t size, uint32_t tag1, uint32_t tag2, uint32_t tag3) override {
    // Dropped before any check, so after a failed open Unpack has nothing to write, not even from
    // an earlier package.
    m_opened.clear();
    m_error.clear();
    if (m_refused || m_added.empty()) return Fail("no files to accept");
    if (size == 0 || size > kPakrelMaxPackageBytes) return Fail("package size out of range");

    zip_error_t zerror;
    zip_error_init(&zerror);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &zerror);
    if (source == nullptr) {
      zip_error_fini(&zerror);
      return Fail("cannot read the package");
    }
    // ZIP_CHECKCONS makes libzip compare the archive's headers with each other and refuse it if
    // they disagree. The archive takes over the source only on success, hence the separate free
    // below.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &zerror);
    zip_error_fini(&zerror);
    if (archive == nullptr) {
      zip_source_free(source);
      return Fail("not a package");
    }
    std::map<std::string, std::string> entries;
    int result = ReadEntries(archive, TagText(tag1, tag2, tag3), entries);
    zip_discard(archive);  // frees the source too
    if (result != 0) return result;
    m_opened = std::move(entries);
    return 0;
  }

  // Writes in name order, the order of the map. Files written before a failure stay written;
  // nothing is rolled back here.
  int Unpack(int /*mode*/) override {
    m_error.clear();
    if (m_opened.empty()) return Fail("no package opened");
    // Stops at the first failure: the caller restores its backups, so less written is better.
    for (const auto& [name, content] : m_opened) {
      const AddedFile* file = Find(name);
      if (file == nullptr) return Fail("entry not added: " + name);  // cannot happen after a check
      // Keeps the trailing slash: "/data/OrlaMica/a.xml" gives "/data/OrlaMica/". AddFile put a
      // slash into every path, so rfind finds one.
      std::string folder = file->path.substr(0, file->path.rfind('/') + 1);
      std::string error;
      if (!Disk_MakeFolders(folder, &error)) return Fail(error);
      // An empty writer counts as none, since calling an empty std::function would throw.
      auto writer = m_writers.find(name);
      bool written = writer != m_writers.end() && writer->second ? writer->second(file->path, content, &error)
                                                                 : Disk_WriteFileAtomic(file->path, content, &error);
      if (!written) return Fail(error);
    }
    return 0;
  }

  void SetFileWriter(const std::string& name, PakrelFileWriter writer) override {
    m_writers[name] = std::move(writer);
  }

  std::string GetLastError() const override { return m_error; }

 private:
  const AddedFile* Find(const std::string& name) const {
    for (const AddedFile& file : m_added)
      if (file.name == name) return &file;
    return nullptr;
  }

  int Fail(std::string error) {
    m_error = std::move(error);
    return -1;
  }

  int ReadEntries(zip_t* archive, const std::string& tags, std::map<std::string, std::string>& entries) {
    int commentLength = 0;
    const char* comment = zip_get_archive_comment(archive, &commentLength, ZIP_FL_ENC_RAW);
    // Built with the length because a tag may contain zero bytes. The comparison is exact, so
    // extra bytes after the tags are refused as well.
    if (comment == nullptr || std::string(comment, size_t(commentLength)) != tags) return Fail("wrong tags");

    zip_int64_t count = zip_get_num_entries(archive, 0);
    // Names must be unique and on the added list, so a package with more entries than that list
    // cannot be valid.
    if (count <= 0 || count > zip_int64_t(m_added.size())) return Fail("wrong number of entries");
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
      const char* rawName = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
      if (rawName == nullptr) return Fail("entry without a name");
      std::string name(rawName);
      if (!IsPlainName(name) || Find(name) == nullptr) return Fail("unexpected entry: " + name);
      if (entries.count(name) != 0) return Fail("entry twice: " + name);

      zip_stat_t st;
      zip_stat_init(&st);
      // The stated size is checked before it decides how much memory is allocated below.
      if (zip_stat_index(archive, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
          st.size > kPakrelMaxEntryBytes)
        return Fail("entry too big: " + name);

      zip_file_t* file = zip_fopen_index(archive, i, 0);
      if (file == nullptr) return Fail("cannot read entry: " + name);
      // Read one byte more than allowed so a size that the header understates is caught.
      std::string content(size_t(st.size) + 1, '\0');
      zip_int64_t total = 0;
      for (;;) {
        zip_int64_t n = zip_fread(file, content.data() + total, content.size() - size_t(total));
        if (n < 0) {
          zip_fclose(file);
          return Fail("cannot read entry: " + name);
        }
        if (n == 0) break;
        total += n;
        if (size_t(total) == content.size()) break;
      }
      zip_fclose(file);
      // For a stated size of 10 the buffer holds 11 bytes: an entry that really has more fills all
      // 11 and fails here, and a shorter one ends early and fails too.
      if (zip_uint64_t(total) != st.size) return Fail("entry size mismatch: " + name);
      content.resize(size_t(total));
      if (!IsProfileDocument(content)) return Fail("entry is not a settings document: " + name);
      entries.emplace(std::move(name), std::move(content));
    }
    return 0;
  }

  // Builds the archive in a growing memory source, so the target file is not touched until the
  // archive is complete.
  bool BuildArchive(const std::vector<std::pair<std::string, std::string>>& contents, const std::string& tags,
                    std::string& out) {
    zip_error_t zerror;
    zip_error_init(&zerror);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &zerror);
    zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &zerror) : nullptr;
    zip_error_fini(&zerror);
    if (archive == nullptr) {
      if (buffer) zip_source_free(buffer);
      m_error = "cannot create the package";
      return false;
    }
    // zip_close and zip_discard each give up the archive's reference to the source. This extra one
    // keeps the bytes readable afterwards, and each path below must free it.
    zip_source_keep(buffer);
    bool ok = true;
    for (const auto& [name, data] : contents) {
      // libzip does not copy the data and reads it only in zip_close, so `contents` has to stay
      // alive and unchanged until then.
      zip_source_t* entry = zip_source_buffer(archive, data.data(), data.size(), 0);
      if (entry == nullptr || zip_file_add(archive, name.c_str(), entry, ZIP_FL_ENC_UTF_8) < 0) {
        // zip_file_add takes ownership only when it succeeds.
        if (entry) zip_source_free(entry);
        ok = false;
        break;
      }
    }
    ok = ok && zip_set_archive_comment(archive, tags.data(), zip_uint16_t(tags.size())) == 0;
    if (!ok) {
      zip_discard(archive);
      zip_source_free(buffer);
      m_error = "cannot add the files to the package";
      return false;
    }
    // The entries are compressed and written here. A failed close leaves the archive open, so it
    // still has to be discarded.
    if (zip_close(archive) != 0) {
      zip_discard(archive);
      zip_source_free(buffer);
      m_error = "cannot finish the package";
      return false;
    }
    ok = false;
    zip_stat_t st;
    zip_stat_init(&st);
    // The source holds the finished archive only after zip_close, so its size is asked for now.
    if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(buffer) == 0) {
      out.assign(size_t(st.size), '\0');
      ok = zip_source_read(buffer, out.data(), st.size) == zip_int64_t(st.size);
      zip_source_close(buffer);
    }
    zip_source_free(buffer);
    if (!ok) m_error = "cannot finish the package";
    return ok;
  }

  std::vector<AddedFile> m_added;
  bool m_refused = false;
  std::map<std::string, std::string> m_opened;  // checked entries by name
  // Kept by name apart from m_added: a writer may be set before its file is added, and Begin
  // leaves it in place.
  std::map<std::string, PakrelFileWriter> m_writers;
  std::string m_error;
};

}  // namespace

IPakrelPackageOperation* CreatePackageOperation(int kind) {
  return kind == 0 ? new CSettingsPackage() : nullptr;
}
