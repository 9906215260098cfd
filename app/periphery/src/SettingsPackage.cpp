/*
 * Packs the device list and system setting files into one package, and imports such a package with
 * a way back. An import opens the package, backs up the current files, removes devices and labels,
 * unpacks and loads the result; when a step after the backup fails, the old files are restored and
 * loaded again. The steps are callbacks, which the Import_ functions implement on top of a host's
 * hooks. They share one backup id, from which the backup names are derived.
 */
#include "periphery/SettingsPackage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "disk/Dorvik.h"
#include "disk/SafeFile.h"
#include "interfaces/DeviceOperate.h"
#include "pakrel/Pakrel.h"

namespace {

// An opcode the label queue takes off and ignores: once it is taken, every operation queued
// before it has finished.
constexpr int kLabelQueueMarker = 0;
constexpr size_t kMaxSettingsFileBytes = kPakrelMaxEntryBytes;

// Releases the operation on every way out of a function. Not to be copied, since both copies would
// release the same object.
struct PackageOperation {
  IPakrelPackageOperation* op = CreatePackageOperation(0);
  ~PackageOperation() {
    if (op) op->Release();
  }
};

void AddSettingsFiles(IPakrelPackageOperation* op) {
  op->Begin();
  op->AddFile(kDeviceListsName, PAKREL_FOLDER_APPDATA, kDataSubfolder);
  op->AddFile(kSystemSettingName, PAKREL_FOLDER_APPDATA, kDataSubfolder);
}

// Returns true only when read reports the end of the file. A read error or a file above the limit
// gives false and may leave part of the data in out.
bool ReadWholeFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || out.size() + size_t(n) > kMaxSettingsFileBytes) {
      ::close(fd);
      return n == 0;
    }
    out.append(buffer, size_t(n));
  }
}

bool WriteFile(const CSettingsImportHost& host, const std::string& path, std::string_view data) {
  if (path == host.deviceListsFile && host.deviceListsWriter) return host.deviceListsWriter(path, data, nullptr);
  return Disk_WriteFileAtomic(path, data, nullptr);
}

void RemoveFile(const std::string& path) {
  if (File_CheckFileExist(path)) ::unlink(path.c_str());
}

}  // namespace

// Compares the text after the last dot, with case, and appends rather than replaces: a.txt keeps
// its .txt and gets the package extension behind it.
std::string SettingsPackage_ApplyExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.compare(dot + 1, std::string::npos, kSettingsPackageExtension) == 0)
    return name;
  return name + "." + kSettingsPackageExtension;
}

std::string SettingsPackage_DefaultName(int year, int month, int day) {
  char text[96];
  std::snprintf(text, sizeof(text), "Exported-%04d-%02d-%02d.%s", year, month, day, kSettingsPackageExtension);
  return text;
}

std::string SettingsPackage_DefaultNameToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Without a usable time the fields are -1, which the padded format turns into
  // Exported--001--1--1 plus the extension, so a name still comes back.
  if (now == std::time_t(-1) || localtime_r(&now, &local) == nullptr) return SettingsPackage_DefaultName(-1, -1, -1);
  return SettingsPackage_DefaultName(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

bool SettingsPackage_Export(const std::string& target, std::string* error) {
  PackageOperation package;
  AddSettingsFiles(package.op);
  if (package.op->WritePackage(target, PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3) == 0) return true;
  if (error) *error = package.op->GetLastError();
  return false;
}

bool SettingsPackage_Import(const std::string& path, const CSettingsImportSteps& steps,
                            const SettingsFileWriter& deviceListsWriter, std::string* error) {
  // An empty std::function throws when called, so all four are checked before the first step
  // changes anything.
  if (!steps.backupFiles || !steps.prepare || !steps.restoreFiles || !steps.reload) {
    if (error) *error = "import steps missing";
    return false;
  }
  PackageOperation package;
  AddSettingsFiles(package.op);
  if (deviceListsWriter) package.op->SetFileWriter(kDeviceListsName, deviceListsWriter);
  // Opened before the backup, so a package that cannot be opened ends the import with devices and
  // files as they were.
  if (package.op->OpenPackage(path, PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3) != 0) {
    if (error) *error = package.op->GetLastError();
    return false;
  }

  GUID backupId{};
  if (!steps.backupFiles(&backupId)) {
    if (error) *error = "the current settings could not be backed up";
    return false;
  }
  if (!steps.prepare()) {
    // Devices may be gone already; the files are untouched, so load them again.
    steps.restoreFiles(&backupId);
    steps.reload(&backupId, true);
    if (error) *error = "the devices and labels could not be removed in time";
    return false;
  }
  if (package.op->Unpack(1) != 0) {
    if (error) *error = package.op->GetLastError();
    steps.restoreFiles(&backupId);
    steps.reload(&backupId, true);
    return false;
  }
  // With Import_Reload, success also removes the backups, while a failure leaves them for the
  // restore below.
  if (steps.reload(&backupId, true)) return true;
  // Whatever the failed load added goes before the old files come back.
  steps.prepare();
  steps.restoreFiles(&backupId);
  steps.reload(&backupId, true);
  if (error) *error = "the imported files could not be loaded";
  return false;
}

// Puts the backup beside the original: /x/a.xml becomes /x/~ID_a.xml and a bare a.xml becomes
// ~ID_a.xml, where ID is the text of backupId.
std::string Import_BackupPath(const std::string& path, const GUID& backupId) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "~" + Guid_ToString(backupId) + "_" + name;
}

// A file that does not exist is skipped without failing; Import_RestoreFiles later takes the
// missing backup as the sign to delete the imported file. On failure the copies already made are
// removed and the id becomes GUID_NULL, which a restore ignores.
bool Import_BackupFiles(const CSettingsImportHost& host, GUID* backupId) {
  if (backupId == nullptr) return false;
  *backupId = Guid_NewRandom();
  if (*backupId == GUID_NULL) return false;
  std::vector<std::string> made;
  for (const std::string* file : {&host.deviceListsFile, &host.systemSettingFile}) {
    if (file->empty() || !File_CheckFileExist(*file)) continue;
    std::string data;
    std::string backup = Import_BackupPath(*file, *backupId);
    if (!ReadWholeFile(*file, data) || !Disk_WriteFileAtomic(backup, data, nullptr)) {
      for (const std::string& done : made) RemoveFile(done);
      *backupId = GUID_NULL;
      return false;
    }
    made.push_back(backup);
  }
  return true;
}

// Returns true once the queue count is 0: the marker has then been taken, so the deletion queued
// before it is done.
bool Import_Prepare(const CSettingsImportHost& host) {
  if (!host.closeAllViewers || !host.removeAllDevices || !host.pushLabelOperate || !host.labelQueuedCount)
    return false;
  host.closeAllViewers();
  host.removeAllDevices();
  if (host.pushLabelOperate(OPERATE_DELETE_ALL, &GUID_NULL, nullptr, 1) == 0) return false;
  if (host.pushLabelOperate(kLabelQueueMarker, &GUID_NULL, nullptr, 0) == 0) return false;
  const auto step = std::chrono::milliseconds(5);
  // waited adds up the requested sleeps, not the time that really passed. With a timeout of 20 ms
  // the count is read at 0, 5, 10, 15 and 20 ms, and a fifth positive count fails the call.
  for (auto waited = std::chrono::milliseconds(0); host.labelQueuedCount() > 0; waited += step) {
    if (waited >= host.labelQueueTimeout) return false;
    if (host.sleep)
      host.sleep(step);
    else
      std::this_thread::sleep_for(step);
  }
  return true;
}

// Call it once for an id: a successful restore removes the backup, and a second call would take
// its absence to mean that the file is new and delete it.
void Import_RestoreFiles(const CSettingsImportHost& host, const GUID* backupId) {
  if (backupId == nullptr || *backupId == GUID_NULL) return;
  for (const std::string* file : {&host.deviceListsFile, &host.systemSettingFile}) {
    if (file->empty()) continue;
    std::string backup = Import_BackupPath(*file, *backupId);
    std::string data;
    if (!File_CheckFileExist(backup)) {
      RemoveFile(*file);  // it did not exist before the import
      continue;
    }
    if (ReadWholeFile(backup, data) && WriteFile(host, *file, data)) RemoveFile(backup);
  }
}

// Devices and labels both come from the device list file, devices first. A negative result is a
// failure, while 0 passes. The backups are deleted last, so an earlier failure leaves them for
// Import_RestoreFiles.
bool Import_Reload(const CSettingsImportHost& host, const GUID* backupId, bool deleteBackups) {
  if (!host.loadDevices || !host.loadLabels) return false;
  int devices = host.loadDevices(host.deviceListsFile);
  if (devices < 0) return false;
  if (host.setFastReconnect) host.setFastReconnect();
  if (host.loadLabels(host.deviceListsFile) < 0) return false;
  if (host.readSystemSettings) host.readSystemSettings(host.systemSettingFile);
  if (deleteBackups && backupId != nullptr && *backupId != GUID_NULL)
    for (const std::string* file : {&host.deviceListsFile, &host.systemSettingFile})
      if (!file->empty()) RemoveFile(Import_BackupPath(*file, *backupId));
  return true;
}

// The steps keep a pointer to host, not a copy, so host must outlive them.
CSettingsImportSteps Import_MakeSteps(const CSettingsImportHost& host) {
  const CSettingsImportHost* h = &host;
  return {[h](GUID* id) { return Import_BackupFiles(*h, id); }, [h] { return Import_Prepare(*h); },
          [h](const GUID* id) { Import_RestoreFiles(*h, id); },
          [h](const GUID* id, bool deleteBackups) { return Import_Reload(*h, id, deleteBackups); }};
}
