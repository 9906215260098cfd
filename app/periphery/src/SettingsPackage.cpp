/*
 * Exports the two settings files to a package and imports them again, with a way back when a step
 * fails. An import opens the package, backs up the current files, removes the current devices and
 * labels, unpacks and reloads; once something may have been removed, a failure goes through
 * RollBack. ImportPackage knows only the callbacks in CSettingsImportSteps, and Import_MakeSteps
 * builds these from the Import_ functions and a host. One backup id links the steps, as the
 * backups are found again by the id in their names.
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
#include "foundation/Trace.h"
#include "interfaces/DeviceOperate.h"
#include "pakrel/Pakrel.h"

namespace {

// An opcode the label queue takes off and ignores: once it is taken, every operation queued
// before it has finished.
constexpr int kLabelQueueMarker = 0;
// Ties what can be backed up to the largest entry a package may hold.
constexpr size_t kMaxSettingsFileBytes = kPakrelMaxEntryBytes;

// Owns the operation and releases it on every way out of the scope.
struct PackageOperation {
  IPakrelPackageOperation* op = CreatePackageOperation(0);
  ~PackageOperation() {
    if (op) op->Release();
  }
};

// Export and import register the same two names, so an import looks for exactly what an export
// wrote.
void AddSettingsFiles(IPakrelPackageOperation* op) {
  op->Begin();
  op->AddFile(kDeviceListsName, PAKREL_FOLDER_APPDATA, kDataSubfolder);
  op->AddFile(kSystemSettingName, PAKREL_FOLDER_APPDATA, kDataSubfolder);
}

// Succeeds only when the end of the file is reached within the size limit; after a failure `out`
// may hold a part of the file.
bool ReadWholeFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    // Covers three cases: 0 is the end of the file and succeeds, a negative count is an error, and
    // a positive count that would pass the limit fails before it is appended.
    if (n <= 0 || out.size() + size_t(n) > kMaxSettingsFileBytes) {
      ::close(fd);
      return n == 0;
    }
    out.append(buffer, size_t(n));
  }
}

// Only the device list goes through the host's own writer, if there is one; the other file is
// replaced atomically.
bool WriteFile(const CSettingsImportHost& host, const std::string& path, std::string_view data) {
  if (path == host.deviceListsFile && host.deviceListsWriter) return host.deviceListsWriter(path, data, nullptr);
  return Disk_WriteFileAtomic(path, data, nullptr);
}

void RemoveFile(const std::string& path) {
  if (File_CheckFileExist(path)) ::unlink(path.c_str());
}


// Puts the old files back and loads them again after a step that may have removed devices.
// A backup that could not be put back stays, and what is on disk is loaded without deleting
// anything.
void RollBack(const CSettingsImportSteps& steps, GUID* backupId, std::string& why) {
  std::string kept;
  const bool restored = steps.restoreFiles(backupId, &kept);
  steps.reload(backupId, restored);
  if (!restored) why += "; " + kept;
}

bool ImportPackage(const std::string& path, const CSettingsImportSteps& steps, const SettingsFileWriter& writer,
                   std::string& why) {
  // Checked before anything is changed: a step found missing halfway could leave devices removed
  // with no means to bring them back.
  if (!steps.backupFiles || !steps.prepare || !steps.restoreFiles || !steps.reload || !steps.discardBackups) {
    why = "import steps missing";
    return false;
  }
  PackageOperation package;
  AddSettingsFiles(package.op);
  // A writer given by the caller goes before the one in the steps.
  if (const SettingsFileWriter& chosen = writer ? writer : steps.deviceListsWriter; chosen)
    package.op->SetFileWriter(kDeviceListsName, chosen);
  // Opened ahead of the backup and the removal, so a package that cannot be opened costs nothing.
  if (package.op->OpenPackage(path, PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3) != 0) {
    why = package.op->GetLastError();
    return false;
  }

  GUID backupId{};
  if (!steps.backupFiles(&backupId)) {
    why = "the current settings could not be backed up";
    return false;
  }
  // Tells the two failures of `prepare` apart: when devices may be gone, the old files must be
  // loaded again; otherwise only the backups have to be removed.
  bool touched = false;
  if (!steps.prepare(&touched)) {
    why = "the current devices and labels could not be removed";
    // The files are untouched; only what was removed needs loading again.
    if (touched)
      RollBack(steps, &backupId, why);
    else
      steps.discardBackups(&backupId);
    return false;
  }
  // A failed unpack may already have replaced one of the files, so both are put back.
  if (package.op->Unpack(1) != 0) {
    why = package.op->GetLastError();
    RollBack(steps, &backupId, why);
    return false;
  }
  if (steps.reload(&backupId, true)) return true;
  why = "the imported files could not be loaded";
  // Whatever the failed load added goes before the old files come back.
  bool ignored = false;
  // The result does not matter here: the old files are restored whether or not this removal
  // succeeds.
  steps.prepare(&ignored);
  RollBack(steps, &backupId, why);
  return false;
}

}  // namespace

// Compares the last extension exactly, case included. A name with another extension keeps it and
// gets the right one added: "a.b" becomes "a.b." plus the package extension.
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
  // Without a usable clock all three numbers are -1 and the name starts with
  // "Exported--001--1--1", still a valid file name.
  if (now == std::time_t(-1) || localtime_r(&now, &local) == nullptr) return SettingsPackage_DefaultName(-1, -1, -1);
  // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 is month 3 and prints as "03".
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
                            const SettingsFileWriter& deviceListsWriter, std::string* error,
                            std::vector<std::string>* unreadablePasswords) {
  std::string why;
  const bool imported = ImportPackage(path, steps, deviceListsWriter, why);
  if (!imported) {
    Trace_Format("[Settings import] %s: %s\n", path.c_str(), why.c_str());
    if (error) *error = why;
    return false;
  }
  // The list is replaced only after a successful import; on failure the caller's vector is left as
  // it was.
  if (unreadablePasswords) {
    unreadablePasswords->clear();
    if (steps.unreadablePasswords) *unreadablePasswords = steps.unreadablePasswords();
  }
  return true;
}

// The backup lies beside its file: "/d/a.x" gives "/d/~ID_a.x", with the id's text for ID. A path
// without a slash gives a name without a folder.
std::string Import_BackupPath(const std::string& path, const GUID& backupId) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "~" + Guid_ToString(backupId) + "_" + name;
}

// A file that does not exist is skipped and is no failure; its missing backup later tells
// Import_RestoreFiles to delete whatever the import created in its place.
bool Import_BackupFiles(const CSettingsImportHost& host, GUID* backupId) {
  if (backupId == nullptr) return false;
  *backupId = Guid_NewRandom();
  // GUID_NULL means "no backups" to the restore and delete functions, so it cannot serve as an id.
  if (*backupId == GUID_NULL) return false;
  std::vector<std::string> made;
  for (const std::string* file : {&host.deviceListsFile, &host.systemSettingFile}) {
    if (file->empty() || !File_CheckFileExist(*file)) continue;
    std::string data;
    std::string backup = Import_BackupPath(*file, *backupId);
    if (!ReadWholeFile(*file, data) || !Disk_WriteFileAtomic(backup, data, nullptr)) {
      // All or nothing: the backups already made are removed and the id is reset.
      for (const std::string& done : made) RemoveFile(done);
      *backupId = GUID_NULL;
      return false;
    }
    made.push_back(backup);
  }
  return true;
}

bool Import_Prepare(const CSettingsImportHost& host, bool* touched) {
  if (touched) *touched = false;
  if (!host.closeAllViewers || !host.removeAllDevices || !host.pushLabelOperate || !host.labelQueuedCount)
    return false;
  host.closeAllViewers();
  // A refused removal (an unreadable device list, for one) removed nothing: the import stops
  // here, or the old devices would stay connected beside the imported ones.
  if (host.removeAllDevices() < 0) return false;
  // Set only once the devices have been removed; from here on a failure obliges the caller to load
  // the old files again.
  if (touched) *touched = true;
  if (host.pushLabelOperate(OPERATE_DELETE_ALL, &GUID_NULL, nullptr, 1) == 0) return false;
  // Queued behind the deletion, so that an empty queue means the deletion has been carried out and
  // not merely taken off.
  if (host.pushLabelOperate(kLabelQueueMarker, &GUID_NULL, nullptr, 0) == 0) return false;
  const auto step = std::chrono::milliseconds(5);
  // Counts the pauses, not the clock: a timeout of 100 ms allows 20 pauses of 5 ms. The loop
  // therefore ends after the same number of turns when host.sleep returns at once.
  for (auto waited = std::chrono::milliseconds(0); host.labelQueuedCount() > 0; waited += step) {
    if (waited >= host.labelQueueTimeout) return false;
    if (host.sleep)
      host.sleep(step);
    else
      std::this_thread::sleep_for(step);
  }
  // The queue ran the removal, but its write may have failed and kept the labels.
  return !host.labelCount || host.labelCount() == 0;
}

// Call this once per id. Restored backups are deleted, so a second call would find none, conclude
// that the files had not existed and remove them. A failure with one file does not keep the other
// from being restored.
bool Import_RestoreFiles(const CSettingsImportHost& host, const GUID* backupId, std::string* error) {
  if (backupId == nullptr || *backupId == GUID_NULL) return true;
  bool restored = true;
  for (const std::string* file : {&host.deviceListsFile, &host.systemSettingFile}) {
    if (file->empty()) continue;
    std::string backup = Import_BackupPath(*file, *backupId);
    std::string data;
    if (!File_CheckFileExist(backup)) {
      RemoveFile(*file);  // it did not exist before the import
      continue;
    }
    // The backup goes only after its content has been written back, so one good copy remains at
    // any time.
    if (ReadWholeFile(backup, data) && WriteFile(host, *file, data)) {
      RemoveFile(backup);
      continue;
    }
    // The first failure opens the sentence and a second adds ", " and its path, so one message
    // lists all the backups kept.
    if (error) *error += (restored ? "the previous file is kept in " : ", ") + backup;
    restored = false;
  }
  return restored;
}

void Import_DeleteBackups(const CSettingsImportHost& host, const GUID* backupId) {
  if (backupId == nullptr || *backupId == GUID_NULL) return;
  for (const std::string* file : {&host.deviceListsFile, &host.systemSettingFile})
    if (!file->empty()) RemoveFile(Import_BackupPath(*file, *backupId));
}

// Devices are loaded before labels, both from the device list file. The backups are deleted last,
// so each earlier return leaves them for a rollback. The fast reconnect and system settings
// callbacks are optional.
bool Import_Reload(const CSettingsImportHost& host, const GUID* backupId, bool deleteBackups) {
  if (!host.loadDevices || !host.loadLabels) return false;
  int devices = host.loadDevices(host.deviceListsFile);
  if (devices < 0) return false;
  if (host.setFastReconnect) host.setFastReconnect();
  if (host.loadLabels(host.deviceListsFile) < 0) return false;
  if (host.readSystemSettings) host.readSystemSettings(host.systemSettingFile);
  if (deleteBackups) Import_DeleteBackups(host, backupId);
  return true;
}

// The steps keep a pointer to `host`, which must outlive them and stay in place. Later changes to
// the host are seen by the steps, except for deviceListsWriter, which is copied here, and the
// presence of unreadablePasswords, which is tested here.
CSettingsImportSteps Import_MakeSteps(const CSettingsImportHost& host) {
  const CSettingsImportHost* h = &host;
  CSettingsImportSteps steps;
  steps.backupFiles = [h](GUID* id) { return Import_BackupFiles(*h, id); };
  steps.prepare = [h](bool* touched) { return Import_Prepare(*h, touched); };
  steps.restoreFiles = [h](const GUID* id, std::string* error) { return Import_RestoreFiles(*h, id, error); };
  steps.reload = [h](const GUID* id, bool deleteBackups) { return Import_Reload(*h, id, deleteBackups); };
  steps.discardBackups = [h](const GUID* id) { Import_DeleteBackups(*h, id); };
  steps.deviceListsWriter = h->deviceListsWriter;
  if (h->unreadablePasswords)
    steps.unreadablePasswords = [h] { return h->unreadablePasswords(h->deviceListsFile); };
  return steps;
}
