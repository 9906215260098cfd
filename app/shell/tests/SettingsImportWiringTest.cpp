// The settings import as the main window wires it: its own host, the real device manager and
// label queue, the device-list file's lock, with faults injected into the file's loads and saves.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ShellTestSupport.h"
#include "device/DeviceLists.h"
#include "periphery/SettingsPackage.h"

namespace fs = std::filesystem;

namespace {

const char kImported[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PROFILE NextDeviceID=\"1\" NextLabelID=\"0\">"
    "<DEVICE ID=\"0\" ADDRESS=\"127.0.0.1\" PORT=\"1\" ALIAS=\"Imported\" ACCOUNT=\"admin\" PASSWORD=\"pw\"/>"
    "</PROFILE>";
const char kOldWithoutLabels[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PROFILE NextDeviceID=\"1\" NextLabelID=\"0\">"
    "<DEVICE ID=\"0\" ADDRESS=\"127.0.0.1\" PORT=\"2\" ALIAS=\"Old\" ACCOUNT=\"admin\" PASSWORD=\"pw\"/></PROFILE>";
const char kOld[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PROFILE NextDeviceID=\"1\" NextLabelID=\"1\">"
    "<DEVICE ID=\"0\" ADDRESS=\"127.0.0.1\" PORT=\"2\" ALIAS=\"Old\" ACCOUNT=\"admin\" PASSWORD=\"pw\"/>"
    "<LABEL ID=\"0\" ALIAS=\"Lobby\"><CHANNEL ID=\"0\" DEVICE_ID=\"0\" CAMERA_ID=\"1\" PREVIOUS_ALIAS=\"\"/></LABEL>"
    "</PROFILE>";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class SettingsImportWiringTest : public ShellFrameTest {
 protected:
  void TearDown() override {
    DeviceLists_SetFault(nullptr);
    ShellFrameTest::TearDown();
  }

  // A package of `devices` (and no SystemSetting.xml), then `current` as the device list the
  // frame starts with.
  void Prepare(const std::string& devices, const std::string& current) {
    WriteText(m_listsPath, devices);
    m_package = (fs::path(m_dir) / "settings.tvxsettings").string();
    std::string error;
    ASSERT_TRUE(SettingsPackage_Export(m_package, &error)) << error;
    WriteText(m_listsPath, current);
    MakeFrame();
  }

  bool Import(CSettingsImportHost& host) {
    return SettingsPackage_Import(m_package, Import_MakeSteps(host), {}, &m_error, &m_unreadable);
  }

  int Devices() { return m_frame->DeviceManager()->GetDeviceCount(true); }
  int Labels() { return m_frame->DeviceManager()->Labels()->GetLabelCount(); }
  std::vector<fs::path> Backups() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(m_dataFolder))
      if (entry.path().filename().string().rfind("~", 0) == 0) found.push_back(entry.path());
    return found;
  }

  std::string m_package, m_error;
  std::vector<std::string> m_unreadable;
};

// The list on disk is broken (the very case a restore is for): the removal of the devices is
// refused, so the import must stop before the imported list joins the old device.
TEST_F(SettingsImportWiringTest, AnUnreadableListFailsTheImportAndKeepsTheOldDevice) {
  for (const char* old : {kOldWithoutLabels, kOld}) {
    SCOPED_TRACE(old);
    Prepare(kImported, old);
    ASSERT_EQ(Devices(), 1);
    const int labels = Labels();
    const std::string lists = m_listsPath;
    DeviceLists_SetFault([lists](int stage, const std::string& path) {
      return stage == DEVICELISTS_STAGE_LOAD && path == lists && ReadText(path).find("\"Old\"") != std::string::npos;
    });
    CSettingsImportHost host = m_frame->MakeImportHost();
    EXPECT_FALSE(Import(host));
    EXPECT_FALSE(m_error.empty());
    EXPECT_EQ(Devices(), 1);  // the old device only, never beside the imported one
    EXPECT_EQ(Labels(), labels);
    EXPECT_EQ(ReadText(m_listsPath), old);
    EXPECT_TRUE(Backups().empty());
    DeviceLists_SetFault(nullptr);
    m_frame.reset();
  }
}

TEST_F(SettingsImportWiringTest, TheImportedListIsWrittenUnderTheFileLock) {
  Prepare(kImported, kOld);
  CSettingsImportHost host = m_frame->MakeImportHost();
  // Once the devices and labels are gone, the next save of the list fails, once: the import's
  // write meets it only if it goes through the list's own writer.
  std::mutex lock;
  bool armed = false, fired = false;
  const auto queued = host.labelQueuedCount;
  host.labelQueuedCount = [&, queued] {
    const int n = queued();
    std::lock_guard hold(lock);
    if (n == 0 && !fired) armed = true;
    return n;
  };
  const std::string lists = m_listsPath;
  DeviceLists_SetFault([&, lists](int stage, const std::string& path) {
    std::lock_guard hold(lock);
    if (stage != DEVICELISTS_STAGE_SAVE || path != lists || !armed) return false;
    armed = false;
    fired = true;
    return true;
  });
  EXPECT_FALSE(Import(host));
  EXPECT_TRUE(fired);
  EXPECT_NE(m_error.find("could not be saved"), std::string::npos) << m_error;
  EXPECT_EQ(ReadText(m_listsPath), kOld);
  EXPECT_EQ(Devices(), 1);  // the old device is loaded again
  EXPECT_TRUE(Backups().empty());
}

TEST_F(SettingsImportWiringTest, ABackupThatCannotBePutBackIsKeptAndNamed) {
  Prepare(kImported, kOld);
  CSettingsImportHost host = m_frame->MakeImportHost();
  // The imported list does not load, and from then on no save of the list succeeds.
  std::mutex lock;
  bool broken = false;
  const std::string lists = m_listsPath;
  DeviceLists_SetFault([&, lists](int stage, const std::string& path) {
    if (path != lists) return false;
    std::lock_guard hold(lock);
    if (stage == DEVICELISTS_STAGE_LOAD && ReadText(path).find("Imported") != std::string::npos) broken = true;
    return broken;
  });
  EXPECT_FALSE(Import(host));
  const std::vector<fs::path> backups = Backups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(ReadText(backups[0]), kOld);
  EXPECT_NE(m_error.find(backups[0].string()), std::string::npos) << m_error;
  EXPECT_EQ(ReadText(m_listsPath), kImported);
}

TEST_F(SettingsImportWiringTest, DevicesWhosePasswordsCannotBeReadAreNamed) {
  std::string foreign = kImported;
  foreign.replace(foreign.find("PASSWORD=\"pw\""), 13, "PASSWORD=\"enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"");
  foreign.replace(foreign.find("</PROFILE>"), 0,
                  "<DEVICE ID=\"1\" ADDRESS=\"127.0.0.1\" PORT=\"3\" ALIAS=\"\" ACCOUNT=\"admin\" "
                  "PASSWORD=\"enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"/>"
                  "<DEVICE ID=\"2\" ADDRESS=\"127.0.0.1\" PORT=\"4\" ALIAS=\"Plain\" ACCOUNT=\"admin\" PASSWORD=\"pw\"/>");
  Prepare(foreign, kOld);
  CSettingsImportHost host = m_frame->MakeImportHost();
  ASSERT_TRUE(Import(host)) << m_error;
  EXPECT_EQ(Devices(), 3);
  EXPECT_EQ(Labels(), 0);
  EXPECT_EQ(m_unreadable, (std::vector<std::string>{"Imported", "127.0.0.1:3"}));
  EXPECT_TRUE(Backups().empty());
}

}  // namespace
