#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Guid.h"

// Settings package export and import: the two XML files of the data folder packed into one
// file, and the import steps that swap them under a running device service. Qt-free; the
// dialog (CPakrelPane) and the main window call these.

inline constexpr char kSettingsPackageExtension[] = "tvxsettings";
inline constexpr char kDeviceListsName[] = "DeviceLists.xml";
inline constexpr char kSystemSettingName[] = "SystemSetting.xml";
inline constexpr char kDataSubfolder[] = "OrlaMica";

// The name with "." and the extension appended, unless its text after the last "." is
// exactly the extension.
std::string SettingsPackage_ApplyExtension(const std::string& name);
// "Exported-YYYY-MM-DD.tvxsettings" for a date (a part that cannot be had is -1).
std::string SettingsPackage_DefaultName(int year, int month, int day);
// The same for today's local date.
std::string SettingsPackage_DefaultNameToday();

// Writes one file in place of another (DeviceLists.xml goes through its own lock).
using SettingsFileWriter = std::function<bool(const std::string& path, std::string_view data, std::string* error)>;

// Packs the data folder's DeviceLists.xml and SystemSetting.xml into `target` (0600, atomic).
bool SettingsPackage_Export(const std::string& target, std::string* error);

// The import steps in the order the dialog runs them. Each may be empty, which fails the
// import at that step.
struct CSettingsImportSteps {
  std::function<bool(GUID* backupId)> backupFiles;
  // False when the devices and labels are not all gone; `touched` (never null) says whether
  // anything was removed, so whether the old files must be loaded again.
  std::function<bool(bool* touched)> prepare;
  // False when a backup could not be put back: it is kept, and `error` names it.
  std::function<bool(const GUID* backupId, std::string* error)> restoreFiles;
  std::function<bool(const GUID* backupId, bool deleteBackups)> reload;
  // Deletes the backups of an import that changed nothing.
  std::function<void(const GUID* backupId)> discardBackups;
  // Writes DeviceLists.xml from the package; empty: a plain atomic replace.
  SettingsFileWriter deviceListsWriter;
  // After a successful import: the devices whose stored password could not be read here.
  std::function<std::vector<std::string>()> unreadablePasswords;
};

// Opens and checks the package first (a package that is refused changes nothing), then
// backs up, prepares, unpacks and reloads; a failed unpack or reload restores the backups
// and reloads them. True when the package's files are loaded. `error` says why it failed;
// `notice` (may be null) lists, after a success, the devices whose passwords must be entered
// again. A writer given here takes the place of the steps' own.
bool SettingsPackage_Import(const std::string& package, const CSettingsImportSteps& steps,
                            const SettingsFileWriter& deviceListsWriter, std::string* error,
                            std::vector<std::string>* unreadablePasswords = nullptr);

// What the main program's import steps use: the files and the device service.
struct CSettingsImportHost {
  std::string deviceListsFile;    // Path_GetDeviceListsFile()
  std::string systemSettingFile;  // Path_GetSystemSettingFile()
  // Replaces DeviceLists.xml under the device-list file's lock; empty: Disk_WriteFileAtomic.
  SettingsFileWriter deviceListsWriter;

  // Import_Prepare: queue the close of every viewer pane, remove every device, and the label
  // operation queue's push and count of waiting records.
  std::function<void()> closeAllViewers;
  std::function<int()> removeAllDevices;
  std::function<int(int opcode, const GUID* label, const char* name, int flag)> pushLabelOperate;
  std::function<int()> labelQueuedCount;
  // Labels still registered once the queue has run (empty: not checked).
  std::function<int()> labelCount;
  // How long the import waits for the label queue, and how it waits (tests replace it).
  std::chrono::milliseconds labelQueueTimeout{10000};
  std::function<void(std::chrono::milliseconds)> sleep;

  // Import_Reload: load the devices and labels of DeviceLists.xml (-1 on failure), set the
  // fast-reconnect event, and read SystemSetting.xml into the main window's values.
  std::function<int(const std::string& path)> loadDevices;
  std::function<int(const std::string& path)> loadLabels;
  std::function<void()> setFastReconnect;
  std::function<void(const std::string& path)> readSystemSettings;
  // The devices of the loaded list whose password did not decrypt (their names).
  std::function<std::vector<std::string>(const std::string& path)> unreadablePasswords;
};

// "<folder>/~<GUID text>_<name>" beside `path`.
std::string Import_BackupPath(const std::string& path, const GUID& backupId);

// Copies each existing file to its backup (0600). On failure the backups made so far are
// deleted, `backupId` is zeroed and the answer is false.
bool Import_BackupFiles(const CSettingsImportHost& host, GUID* backupId);
// Closes the viewers, removes every device, queues the removal of every label and waits until
// the label queue has run it (bounded; false on time-out, so nothing is unpacked). False, with
// nothing else done, when the device removal answers a failure; false when labels remain.
// `touched` (may be null) says whether devices or labels may have been removed.
bool Import_Prepare(const CSettingsImportHost& host, bool* touched = nullptr);
// Puts each backup back and deletes it once it is in place; a file that had no backup did not
// exist before the import and is deleted. False when a backup could not be put back: it stays,
// and `error` (may be null) names it.
bool Import_RestoreFiles(const CSettingsImportHost& host, const GUID* backupId, std::string* error = nullptr);
// Deletes both backups that exist.
void Import_DeleteBackups(const CSettingsImportHost& host, const GUID* backupId);
// Loads devices, labels and settings; false when a load failed (-1). Deletes the backups when
// asked, but only after a successful load.
bool Import_Reload(const CSettingsImportHost& host, const GUID* backupId, bool deleteBackups);

// The four steps over one host (which must outlive them).
CSettingsImportSteps Import_MakeSteps(const CSettingsImportHost& host);
