/*
 * Checks package naming, export, and the import's sequence of backup, removal, unpacking and
 * reload, including the way back when a step fails. The fixture's host records the requested steps
 * in m_log and counts device-list writes, while loads parse the real file, so a test can compare
 * both the order of steps and the files left behind. Most import tests export a package first,
 * then replace the files on disk with older content to tell the two apart. The last test swaps in
 * the real label queue with its worker thread to check the ordering between threads.
 */
#include "periphery/SettingsPackage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "device/DeviceLists.h"
#include "device/DeviceOperateDataProcessor.h"
#include "disk/SafeFile.h"
#include "pakrel/Pakrel.h"

#include "PakrelTestFiles.h"
#include "interfaces/DeviceOperate.h"

namespace fs = std::filesystem;

namespace {

// Two devices and one label, so a successful import shows up as m_devices 2 and m_labels 1.
const char kDevices[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PROFILE NextDeviceID=\"2\" NextLabelID=\"1\">"
    "<DEVICE ID=\"0\" ADDRESS=\"10.0.0.5\" PORT=\"8000\" ALIAS=\"Yard\" ACCOUNT=\"admin\" PASSWORD=\"pw\"/>"
    "<DEVICE ID=\"1\" ADDRESS=\"10.0.0.6\" PORT=\"8000\" ALIAS=\"Gate\" ACCOUNT=\"admin\" PASSWORD=\"pw\"/>"
    "<LABEL ID=\"0\" ALIAS=\"Lobby\"><CHANNEL ID=\"0\" DEVICE_ID=\"0\" CAMERA_ID=\"2\" PREVIOUS_ALIAS=\"Door\"/></LABEL>"
    "</PROFILE>";
const char kSettings[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PROFILE><VIEW_SETTINGS>"
    "<STREAM_RESOLUTION MODE=\"1\" MULTI_VIEW=\"1\" SINGLE_VIEW=\"0\"/></VIEW_SETTINGS></PROFILE>";
// One device and no label. A device count of 1 therefore tells that the old list was loaded and
// not the package's.
const char kOldDevices[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PROFILE NextDeviceID=\"1\" NextLabelID=\"0\">"
    "<DEVICE ID=\"0\" ADDRESS=\"10.9.9.9\" PORT=\"9000\" ALIAS=\"Old\" ACCOUNT=\"admin\" PASSWORD=\"pw\"/></PROFILE>";

// Backups are recognised by a leading "~" in the file name. rfind with position 0 can only match
// at the start, so it works as a prefix test.
int CountBackups(const fs::path& folder) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind("~", 0) == 0) ++n;
  return n;
}

// A data folder of its own ($XDG_DATA_HOME/OrlaMica) and an import host whose device service
// is a record of what was asked; the loads read the real device-list file.
class SettingsPackageTest : public ::testing::Test {
 protected:
  void SetUp() override { UseDataFolder("a"); }

  // Can be called again in the middle of a test: the host then points to another data folder, as
  // if the package were taken to a different installation.
  void UseDataFolder(const std::string& name) {
    m_home.UseData(name);
    m_folder = m_home.Data();
    m_host.deviceListsFile = (m_folder / "DeviceLists.xml").string();
    m_host.systemSettingFile = (m_folder / "SystemSetting.xml").string();
    // Writes the file for real and counts the call, so a test can tell that the device list went
    // through this writer.
    m_host.deviceListsWriter = [this](const std::string& path, std::string_view data, std::string* error) {
      ++m_lockedWrites;
      return Disk_WriteFileAtomic(path, data, error);
    };
    m_host.closeAllViewers = [this] { m_log += "close;"; };
    m_host.removeAllDevices = [this] {
      m_log += "remove;";
      return 0;
    };
    m_host.pushLabelOperate = [this](int opcode, const GUID*, const char*, int flag) {
      m_log += "push " + std::to_string(opcode) + " " + std::to_string(flag) + ";";
      return int(OPERATE_CATEGORY_LABEL);
    };
    // Reports an empty queue, so the import does not wait unless a test replaces this callback.
    m_host.labelQueuedCount = [] { return 0; };
    m_host.loadDevices = [this](const std::string& path) {
      std::vector<CDeviceListsDevice> devices;
      // While m_failLoads is positive a load fails without reading the file and uses up one
      // failure. With m_failLoads at 1 the imported list fails, and the reload of the restored
      // list succeeds.
      int result = m_failLoads > 0 ? (--m_failLoads, -1) : DeviceLists_ReadDevices(path, devices);
      m_devices = devices.size();
      m_log += "devices " + std::to_string(result) + ";";
      return result;
    };
    m_host.loadLabels = [this](const std::string& path) {
      std::vector<std::unique_ptr<CLabel>> labels;
      int result = DeviceLists_ReadLabels(path, labels);
      m_labels = labels.size();
      return result;
    };
    m_host.setFastReconnect = [this] { m_log += "fast;"; };
    m_host.readSystemSettings = [this](const std::string& path) { m_settingsRead = ReadAll(path); };
  }

  // Runs the complete import with the host as it is at this moment, so callbacks must be replaced
  // before the call.
  bool Import(const fs::path& package) {
    return SettingsPackage_Import(package.string(), Import_MakeSteps(m_host), m_host.deviceListsWriter, &m_error);
  }

  // Must stay ahead of m_root, which is a reference obtained from it during member initialisation.
  CTempDataHome m_home{"settingspkg"};
  const fs::path& m_root = m_home.Root();
  fs::path m_folder;
  CSettingsImportHost m_host;
  std::string m_log, m_error, m_settingsRead;
  size_t m_devices = 0, m_labels = 0;
  int m_failLoads = 0;
  int m_lockedWrites = 0;
};

// The extension counts only at the very end and only in lower case; otherwise it is appended, even
// after a trailing dot. "backup." thus becomes "backup..tvxsettings", and a name that is nothing
// but the extension stays as it is.
TEST(SettingsPackageName, ExtensionRule) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"backup", "backup.tvxsettings"},
      {"backup.TVXSETTINGS", "backup.TVXSETTINGS.tvxsettings"},
      {"backup.tvxsettings.zip", "backup.tvxsettings.zip.tvxsettings"},
      {"backup.tvxsettings", "backup.tvxsettings"},
      {"a.b.tvxsettings", "a.b.tvxsettings"},
      {"backup.tvxsettingsx", "backup.tvxsettingsx.tvxsettings"},
      {"backup.", "backup..tvxsettings"},
      {".tvxsettings", ".tvxsettings"},
  };
  for (const Case& c : cases) EXPECT_EQ(SettingsPackage_ApplyExtension(c.name), c.expected) << c.name;
}

TEST(SettingsPackageName, DefaultName) {
  EXPECT_EQ(SettingsPackage_DefaultName(2026, 3, 7), "Exported-2026-03-07.tvxsettings");
  // Values are padded, not checked. The year is four characters wide including its sign, so -1
  // gives -001, and the month and day give -1.
  EXPECT_EQ(SettingsPackage_DefaultName(-1, -1, -1), "Exported--001--1--1.tvxsettings");
  EXPECT_EQ(SettingsPackage_DefaultNameToday().rfind("Exported-20", 0), 0u);
}

TEST_F(SettingsPackageTest, ExportThenImportIntoAFreshDataFolder) {
  WriteAll(m_folder / "DeviceLists.xml", kDevices);
  WriteAll(m_folder / "SystemSetting.xml", kSettings);
  fs::path package = m_root / "Exported.tvxsettings";
  ASSERT_TRUE(SettingsPackage_Export(package.string(), &m_error)) << m_error;
  EXPECT_EQ(FileMode(package), 0600u);

  // Neither file exists in the new folder, so whatever is found there afterwards came from the
  // package, and there was nothing to back up.
  UseDataFolder("fresh");
  ASSERT_TRUE(Import(package)) << m_error;
  EXPECT_EQ(ReadAll(m_folder / "DeviceLists.xml"), kDevices);
  EXPECT_EQ(ReadAll(m_folder / "SystemSetting.xml"), kSettings);
  EXPECT_EQ(m_devices, 2u);
  EXPECT_EQ(m_labels, 1u);
  EXPECT_EQ(m_settingsRead, kSettings);
  // The label removal is pushed with flag 1 and followed by a second push of opcode 0, both after
  // the devices are removed and before the new list is loaded. The fast reconnect comes only after
  // the load.
  EXPECT_EQ(m_log, "close;remove;push " + std::to_string(OPERATE_DELETE_ALL) + " 1;push 0 0;devices 2;fast;");
  // The package holds two files, but only the device list goes through the counting writer.
  EXPECT_EQ(m_lockedWrites, 1);
  EXPECT_EQ(CountBackups(m_folder), 0);
}

// Covers a file that is no archive and a path that does not exist. Both must be refused before the
// first step runs.
TEST_F(SettingsPackageTest, RefusedPackageChangesNothing) {
  WriteAll(m_folder / "DeviceLists.xml", kOldDevices);
  fs::path package = m_root / "bad.tvxsettings";
  WriteAll(package, "PK not really");
  EXPECT_FALSE(Import(package));
  EXPECT_FALSE(m_error.empty());
  EXPECT_EQ(m_log, "");  // no pane closed, no device or label removed
  EXPECT_EQ(ReadAll(m_folder / "DeviceLists.xml"), kOldDevices);
  EXPECT_FALSE(Import(m_root / "missing.tvxsettings"));
  EXPECT_EQ(m_log, "");
}

// Crafted packages never get past the check: no viewer is closed, no device or label removed,
// the old files stay, and nothing appears outside the data folder.
TEST_F(SettingsPackageTest, CraftedPackagesLeaveEverythingAsItWas) {
  // Both files exist beforehand with known content, so any write by a refused package would show.
  WriteAll(m_folder / "DeviceLists.xml", kOldDevices);
  WriteAll(m_folder / "SystemSetting.xml", kSettings);
  const std::string tags = "ORLAMica1010";
  const std::string wrongTags = "ORLAMica1011";
  // Padding of spaces keeps the document well formed, so its size is the only ground for refusing
  // it.
  const std::string big(kPakrelMaxEntryBytes + 16, ' ');
  // Each case breaks one rule: the entry name, the number of entries, the size, the tags or the
  // XML content. The name is printed with a failure to tell which one it was.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"parent path", MakeZip({{"../x", kDevices}}, &tags)},
      {"folder", MakeZip({{"OrlaMica/DeviceLists.xml", kDevices}}, &tags)},
      {"third file", MakeZip({{"DeviceLists.xml", kDevices}, {"SystemSetting.xml", kSettings}, {"x", kSettings}}, &tags)},
      {"over the size cap", MakeZip({{"DeviceLists.xml", "<PROFILE>" + big + "</PROFILE>"}}, &tags)},
      {"wrong tags", MakeZip({{"DeviceLists.xml", kDevices}}, &wrongTags)},
      {"DeviceLists.xml does not parse", MakeZip({{"DeviceLists.xml", "<PROFILE><DEVICE ID="}}, &tags)},
      {"DeviceLists.xml without PROFILE", MakeZip({{"DeviceLists.xml", "<DEVICES/>"}}, &tags)},
  };
  for (const Case& c : cases) {
    fs::path package = m_root / "crafted.tvxsettings";
    WriteAll(package, c.bytes);
    EXPECT_FALSE(Import(package)) << c.what;
    EXPECT_EQ(m_log, "") << c.what;
    EXPECT_EQ(ReadAll(m_folder / "DeviceLists.xml"), kOldDevices) << c.what;
    EXPECT_EQ(ReadAll(m_folder / "SystemSetting.xml"), kSettings) << c.what;
    EXPECT_EQ(CountBackups(m_folder), 0) << c.what;
    // The places where the "../x" entry could land, and below them the subfolder that the
    // "OrlaMica/" entry would create.
    EXPECT_FALSE(fs::exists(m_root / "a" / "x")) << c.what;
    EXPECT_FALSE(fs::exists(m_root / "x")) << c.what;
    EXPECT_FALSE(fs::exists(m_folder / "OrlaMica")) << c.what;
  }
}

TEST_F(SettingsPackageTest, BackupsAreOwnerOnlyAndNamedByTheImport) {
  WriteAll(m_folder / "DeviceLists.xml", kOldDevices);
  GUID id{};
  // Fills in the id that ties the backups of one import together; the same id is needed to find
  // them again for a restore or for deletion.
  ASSERT_TRUE(Import_BackupFiles(m_host, &id));
  ASSERT_NE(id, GUID_NULL);
  fs::path backup = m_folder / ("~" + Guid_ToString(id) + "_DeviceLists.xml");
  EXPECT_EQ(Import_BackupPath(m_host.deviceListsFile, id), backup.string());
  EXPECT_EQ(ReadAll(backup), kOldDevices);
  // A backup holds the same accounts and passwords as the device list, so it gets the same
  // restricted mode.
  EXPECT_EQ(FileMode(backup), 0600u);
  EXPECT_EQ(CountBackups(m_folder), 1);  // SystemSetting.xml did not exist: no backup
}

// The package brings both files, but only the device list existed before. Going back therefore
// means restoring one file and deleting the other.
TEST_F(SettingsPackageTest, FailedReloadRestoresAndDeletesAFileThatHadNoBackup) {
  WriteAll(m_folder / "DeviceLists.xml", kDevices);
  WriteAll(m_folder / "SystemSetting.xml", kSettings);
  fs::path package = m_root / "p.tvxsettings";
  ASSERT_TRUE(SettingsPackage_Export(package.string(), &m_error));
  fs::remove(m_folder / "SystemSetting.xml");
  WriteAll(m_folder / "DeviceLists.xml", kOldDevices);

  m_failLoads = 1;  // the imported device list loads as broken
  EXPECT_FALSE(Import(package));
  EXPECT_EQ(ReadAll(m_folder / "DeviceLists.xml"), kOldDevices);
  EXPECT_FALSE(fs::exists(m_folder / "SystemSetting.xml"));
  EXPECT_EQ(CountBackups(m_folder), 0);
  EXPECT_EQ(m_devices, 1u);  // the old device is loaded again
  // The first and last match coincide, so the failed load appears no more than once: the restored
  // list must not run into the failure again.
  EXPECT_EQ(m_log.find("devices -1;"), m_log.rfind("devices -1;"));
  EXPECT_NE(m_log.find("devices 1;"), std::string::npos) << m_log;
}

// The writer passed to the import fails, so the device list cannot be unpacked. The writer's error
// text must reach the caller, and both files must have their earlier content again.
TEST_F(SettingsPackageTest, FailedUnpackRestoresTheOldFiles) {
  WriteAll(m_folder / "DeviceLists.xml", kDevices);
  WriteAll(m_folder / "SystemSetting.xml", kSettings);
  fs::path package = m_root / "p.tvxsettings";
  ASSERT_TRUE(SettingsPackage_Export(package.string(), &m_error));
  WriteAll(m_folder / "DeviceLists.xml", kOldDevices);
  WriteAll(m_folder / "SystemSetting.xml", "<PROFILE/>");

  auto steps = Import_MakeSteps(m_host);
  EXPECT_FALSE(SettingsPackage_Import(
      package.string(), steps,
      [](const std::string&, std::string_view, std::string* error) {
        if (error) *error = "disk full";
        return false;
      },
      &m_error));
  EXPECT_EQ(m_error, "disk full");
  EXPECT_EQ(ReadAll(m_folder / "DeviceLists.xml"), kOldDevices);
  EXPECT_EQ(ReadAll(m_folder / "SystemSetting.xml"), "<PROFILE/>");
  EXPECT_EQ(CountBackups(m_folder), 0);
}

// The backup is a copy of the same broken file. A failed reload has to keep it, because it may
// still be needed, and only the later successful reload deletes it.
TEST_F(SettingsPackageTest, ReloadFailsOnABrokenLoadAndKeepsTheBackups) {
  WriteAll(m_folder / "DeviceLists.xml", "<PROFILE><DEVICE");
  GUID id{};
  ASSERT_TRUE(Import_BackupFiles(m_host, &id));
  EXPECT_FALSE(Import_Reload(m_host, &id, true));
  EXPECT_EQ(CountBackups(m_folder), 1);
  WriteAll(m_folder / "DeviceLists.xml", kOldDevices);
  EXPECT_TRUE(Import_Reload(m_host, &id, true));
  EXPECT_EQ(CountBackups(m_folder), 0);
}

// A removal the device service refuses, or labels still registered after the queue ran, stop
// the import before the package is unpacked; only a removal that happened asks for a reload.
TEST_F(SettingsPackageTest, PrepareFailsWhenTheRemovalDidNotTakeEffect) {
  // touched tells the caller whether devices were really removed and so need loading again. A
  // refused removal (-4) leaves it false and stops before any label operation is pushed; with one
  // label left over the devices are already gone, so it is true.
  struct Case {
    const char* what;
    int removeAnswer;
    int labelsLeft;
    bool touched;
    const char* log;
  } cases[] = {
      {"device removal refused", -4, 0, false, "close;remove;"},
      {"labels still there", 0, 1, true, "close;remove;push 65544 1;push 0 0;"},
  };
  for (const Case& c : cases) {
    m_log.clear();
    m_host.removeAllDevices = [this, &c] {
      m_log += "remove;";
      return c.removeAnswer;
    };
    m_host.labelCount = [&c] { return c.labelsLeft; };
    // Starts with the opposite of the expected value, so a call that never sets it fails the test.
    bool touched = !c.touched;
    EXPECT_FALSE(Import_Prepare(m_host, &touched)) << c.what;
    EXPECT_EQ(touched, c.touched) << c.what;
    EXPECT_EQ(m_log, c.log) << c.what;
  }

  WriteAll(m_folder / "DeviceLists.xml", kDevices);
  fs::path package = m_root / "p.tvxsettings";
  ASSERT_TRUE(SettingsPackage_Export(package.string(), &m_error));
  WriteAll(m_folder / "DeviceLists.xml", kOldDevices);
  // The same refusal seen through a whole import: the old list must survive and no backup may
  // remain.
  m_host.removeAllDevices = [this] {
    m_log += "remove;";
    return -4;
  };
  m_log.clear();
  EXPECT_FALSE(Import(package));
  EXPECT_EQ(m_log, "close;remove;");  // nothing was removed, so nothing is loaded again
  EXPECT_EQ(ReadAll(m_folder / "DeviceLists.xml"), kOldDevices);
  EXPECT_EQ(CountBackups(m_folder), 0);
}

TEST_F(SettingsPackageTest, PrepareTimesOutWhenTheLabelQueueNeverRuns) {
  m_host.labelQueuedCount = [] { return 1; };
  m_host.labelQueueTimeout = std::chrono::milliseconds(50);
  std::chrono::milliseconds slept{0};
  // Adds up the requested pauses instead of sleeping, so the test takes no real time and can
  // expect the sum to be exactly the 50 ms timeout.
  m_host.sleep = [&](std::chrono::milliseconds d) { slept += d; };
  EXPECT_FALSE(Import_Prepare(m_host));
  EXPECT_EQ(slept, std::chrono::milliseconds(50));

  WriteAll(m_folder / "DeviceLists.xml", kDevices);
  fs::path package = m_root / "p.tvxsettings";
  ASSERT_TRUE(SettingsPackage_Export(package.string(), &m_error));
  WriteAll(m_folder / "DeviceLists.xml", kOldDevices);
  // The devices were removed before the wait for the queue timed out, so this failure has to load
  // the old list again, unlike a refused removal.
  EXPECT_FALSE(Import(package));
  EXPECT_EQ(ReadAll(m_folder / "DeviceLists.xml"), kOldDevices);  // nothing unpacked
  EXPECT_EQ(m_devices, 1u);                                        // the old devices come back
  EXPECT_EQ(CountBackups(m_folder), 0);
}

// The real label operation queue: a label removal that is still queued (and slow) when the
// import starts runs to its end before the package's files are written, so it cannot delete
// the imported labels.
class SlowLabelTarget : public ILabelOperationTarget {
 public:
  explicit SlowLabelTarget(std::string path) : m_path(std::move(path)) {}
  // The other operations only report success; removing labels is the one that does any work here.
  bool CreateLabel(const std::string&, int) override { return true; }
  bool RenameLabel(const GUID*, const std::string&, int) override { return true; }
  bool DeleteLabels(const GUID*, int) override {
    // The pause comes before the file is read. If the import did not wait, it could write its list
    // in this time, and the removal would then read that list and strip its labels.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // What the registry's removal does to the file: every LABEL goes.
    std::string text = ReadAll(m_path);
    // Each round erases from "<LABEL" to the end of the next "</LABEL>", which is 8 characters
    // long. It relies on labels having a closing tag, as they do in kDevices.
    for (size_t at; (at = text.find("<LABEL")) != std::string::npos;)
      text.erase(at, text.find("</LABEL>", at) + 8 - at);
    Disk_WriteFileAtomic(m_path, text, nullptr);
    ++m_deletes;
    return true;
  }
  bool AddLabelChannel(const GUID*, const GUID*, int, int, int, int, int*) override { return true; }
  bool ModifyLabel(const GUID*, const GUID*, int, const std::string&) override { return true; }
  bool DeleteLabelChannels(const GUID*, int, int) override { return true; }

  std::string m_path;
  // Atomic because the queue's worker increments it while the test's thread reads it.
  std::atomic<int> m_deletes{0};
};

TEST_F(SettingsPackageTest, QueuedLabelRemovalDoesNotDeleteTheImportedLabels) {
  WriteAll(m_folder / "DeviceLists.xml", kDevices);
  fs::path package = m_root / "p.tvxsettings";
  ASSERT_TRUE(SettingsPackage_Export(package.string(), &m_error));
  WriteAll(m_folder / "DeviceLists.xml", kOldDevices);

  // Declared before the queue so that it is destroyed after it; the worker calls into this object
  // through a pointer.
  SlowLabelTarget target(m_host.deviceListsFile);
  CDeviceOperateDataProcessor queue(&target);
  queue.StartThread();
  // A removal the operator asked for just before the import, still waiting.
  queue.PushLabelOperate(OPERATE_DELETE_ALL, nullptr, 0, &GUID_NULL, nullptr, 0);
  // The import now pushes to the real queue and waits on its real count, in place of the recording
  // callbacks.
  m_host.pushLabelOperate = [&](int opcode, const GUID* label, const char* name, int flag) {
    return queue.PushLabelOperate(opcode, nullptr, 0, label, name, flag);
  };
  m_host.labelQueuedCount = [&] { return queue.GetQueuedCount(); };

  ASSERT_TRUE(Import(package)) << m_error;
  // One removal was waiting before the import and the import pushed another. Both must have
  // finished by the time Import returns.
  EXPECT_EQ(target.m_deletes.load(), 2);
  // Stops the worker before the files are compared, so no label operation can change the list
  // during the check.
  queue.Stop();
  // The list must match the package exactly, its label included; a removal that ran late would
  // have cut that label out.
  EXPECT_EQ(ReadAll(m_folder / "DeviceLists.xml"), kDevices);
  EXPECT_EQ(m_labels, 1u);
}

}  // namespace
