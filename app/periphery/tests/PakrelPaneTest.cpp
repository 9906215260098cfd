/*
 * Operates the export and import dialog through its controls and checks what it writes, asks and
 * reports. Message boxes, pickers and opened folders go through m_prompts, which records them or
 * answers from m_answer and m_picked, so no real dialog blocks a test. Import steps are built from
 * m_host, whose callbacks append to m_log and so show which steps ran and in what order. Files
 * live in a temporary data home, where a test puts its device list before exporting.
 */
#include "periphery/PakrelPane.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "PakrelTestFiles.h"
#include "disk/Dorvik.h"
#include "verbalo/VerbaloManager.h"

namespace fs = std::filesystem;

namespace {

const char kDevices[] = "<?xml version=\"1.0\"?><PROFILE><DEVICE ID=\"0\" ADDRESS=\"10.0.0.5\" PORT=\"1\"/></PROFILE>";

// One message box as the dialog asked for it. The tests count these, and a confirmation question
// takes an entry just like a result does.
struct Shown {
  QString caption, text;
  QMessageBox::Icon icon;
};

class PakrelPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = m_home.Root();
    m_data = m_home.Data();
    // Only these five keys have texts. A key that is absent is shown as its own name, which is why
    // some tests expect strings such as FILE_NOT_EXIST. The toolbar text has two lines because the
    // window title uses only the first.
    const char file[] =
        "<LANGUAGE><TEXT key=\"APP_NAME\">OrlaMica</TEXT>"
        "<TEXT key=\"MAINFRAME_TOOLBAR_EXPORT_OPERATION\">Export and import\nSettings package</TEXT>"
        "<TEXT key=\"SETTINGS_PACKAGE_EXPORT_SUCCESS\">Exported to %s</TEXT>"
        "<TEXT key=\"SETTINGS_PACKAGE_IMPORT_FAILURE\">Import from %s failed</TEXT>"
        "<TEXT key=\"SETTINGS_PACKAGE_IMPORT_SUCCESS\">Imported %s</TEXT></LANGUAGE>";
    // The array size includes the terminating null, which is not part of the XML.
    ASSERT_NE(m_texts.OpenXmlBuffer(file, sizeof(file) - 1), 0);

    // The answer is read when the box is shown, so a test can change m_answer between two clicks
    // on the same dialog.
    m_prompts.messageBox = [this](QWidget*, const QString& caption, const QString& text, QMessageBox::Icon icon,
                                  QMessageBox::StandardButtons) {
      m_shown.push_back({caption, text, icon});
      return m_answer;
    };
    m_prompts.pickFolder = [this](QWidget*, const QString&) { return m_picked; };
    m_prompts.pickFile = [this](QWidget*, const QString&) { return m_picked; };
    m_prompts.openUrl = [this](const QUrl& url) {
      m_opened.push_back(url);
      return true;
    };

    // These paths name the same data folder that the export packs, so an imported file lands where
    // loadDevices reads it.
    m_host.deviceListsFile = (m_data / "DeviceLists.xml").string();
    m_host.systemSettingFile = (m_data / "SystemSetting.xml").string();
    m_host.closeAllViewers = [this] { m_log += "close;"; };
    m_host.removeAllDevices = [this] {
      m_log += "remove;";
      return 0;
    };
    m_host.pushLabelOperate = [](int, const GUID*, const char*, int) { return 1; };
    // An empty label queue means the import has nothing to wait for.
    m_host.labelQueuedCount = [] { return 0; };
    // Logs the content of the file at the moment of loading, which proves that the package had
    // been unpacked before the reload.
    m_host.loadDevices = [this](const std::string& path) {
      m_log += "load " + ReadAll(path) + ";";
      return 0;
    };
    m_host.loadLabels = [](const std::string&) { return 0; };
  }
  // The cast is unchecked, so the id must belong to a line edit: 1052 for the package name, 1053
  // for the export folder or 1054 for the package to import.
  QLineEdit* Edit(CPakrelPane& pane, int id) { return static_cast<QLineEdit*>(pane.Control(id)); }

  CTempDataHome m_home{"pakrelpane"};
  fs::path m_root, m_data;
  CVerbaloManager m_texts;
  CPeripheryPrompts m_prompts;
  std::vector<Shown> m_shown;
  QMessageBox::StandardButton m_answer = QMessageBox::Yes;
  QString m_picked;
  std::vector<QUrl> m_opened;
  CSettingsImportHost m_host;
  std::string m_log;
};

// Radio button 1047 selects export and 1048 import. In export mode the import controls 1054, 1056
// and 1058 are disabled, and an empty package name also disables the export button 1057.
TEST_F(PakrelPaneTest, OpensInExportModeWithTheDefaults) {
  CPakrelPane pane(nullptr, &m_texts, m_prompts);
  EXPECT_EQ(pane.windowTitle(), "Export and import");
  EXPECT_TRUE(static_cast<QRadioButton*>(pane.Control(1047))->isChecked());
  EXPECT_EQ(Edit(pane, 1052)->maxLength(), 248);
  EXPECT_EQ(Edit(pane, 1053)->maxLength(), 260);
  EXPECT_EQ(Edit(pane, 1054)->maxLength(), 260);
  EXPECT_EQ(Edit(pane, 1052)->text().toStdString(), SettingsPackage_DefaultNameToday());
  // The user's documents folder: an installed program's own folder is not writable.
  EXPECT_EQ(Edit(pane, 1053)->text(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  EXPECT_NE(Edit(pane, 1053)->text().toStdString(), Disk_GetSystemLocation(true));
  EXPECT_TRUE(pane.Control(1057)->isEnabled());
  for (int id : {1054, 1056, 1058}) EXPECT_FALSE(pane.Control(id)->isEnabled()) << id;
  Edit(pane, 1052)->clear();
  EXPECT_FALSE(pane.Control(1057)->isEnabled());
}

TEST_F(PakrelPaneTest, ImportButtonWaitsForAnExistingFile) {
  CPakrelPane pane(nullptr, &m_texts, m_prompts);
  static_cast<QRadioButton*>(pane.Control(1048))->setChecked(true);
  for (int id : {1052, 1053, 1055, 1057}) EXPECT_FALSE(pane.Control(id)->isEnabled()) << id;
  EXPECT_TRUE(pane.Control(1054)->isEnabled());
  EXPECT_FALSE(pane.Control(1058)->isEnabled());
  fs::path package = m_root / "p.tvxsettings";
  // A path alone is not enough: the file does not exist yet, so the import button stays disabled.
  Edit(pane, 1054)->setText(QString::fromStdString(package.string()));
  EXPECT_FALSE(pane.Control(1058)->isEnabled());
  std::ofstream(package) << "x";
  m_picked = QString::fromStdString(package.string());
  // Creating the file raises no event in the dialog. Picking the same path through the browse
  // button makes it check again.
  QTest::mouseClick(pane.Control(1056), Qt::LeftButton);
  EXPECT_TRUE(pane.Control(1058)->isEnabled());
}

TEST_F(PakrelPaneTest, ExportWritesThePackageAndShowsTheFolder) {
  std::ofstream(m_data / "DeviceLists.xml") << kDevices;
  CPakrelPane pane(nullptr, &m_texts, m_prompts);
  // The folder does not exist beforehand, so the export has to create it. Its name holds format
  // specifiers to prove that the path is inserted into the message and never interpreted as a
  // format.
  fs::path folder = m_root / "out %s %n";
  // Typed without the extension; the file is expected as backup.tvxsettings.
  Edit(pane, 1052)->setText("backup");
  m_picked = QString::fromStdString(folder.string());
  QTest::mouseClick(pane.Control(1055), Qt::LeftButton);
  EXPECT_EQ(Edit(pane, 1053)->text(), m_picked);
  QTest::mouseClick(pane.Control(1057), Qt::LeftButton);
  fs::path target = folder / "backup.tvxsettings";
  ASSERT_TRUE(fs::exists(target));
  // Readable and writable by the owner only, since a device list can carry accounts and passwords.
  EXPECT_EQ(FileMode(target), 0600u);
  ASSERT_EQ(m_shown.size(), 1u);
  EXPECT_EQ(m_shown[0].caption, "OrlaMica");
  EXPECT_EQ(m_shown[0].text.toStdString(), "Exported to " + target.string());  // the path is data
  EXPECT_EQ(m_shown[0].icon, QMessageBox::Information);
  ASSERT_EQ(m_opened.size(), 1u);
  // The folder is opened, not the package, and the expected URL ends in a slash.
  EXPECT_EQ(m_opened[0], QUrl::fromLocalFile(QString::fromStdString(folder.string() + "/")));
  EXPECT_EQ(pane.result(), QDialog::Accepted);
}

TEST_F(PakrelPaneTest, ExportOverAnExistingFileAsksFirst) {
  std::ofstream(m_data / "DeviceLists.xml") << kDevices;
  fs::path target = m_root / "b.tvxsettings";
  std::ofstream(target) << "keep";
  CPakrelPane pane(nullptr, &m_texts, m_prompts);
  // The name already has the extension, so it must not be added twice; otherwise the existing file
  // would not be met and no question asked.
  Edit(pane, 1052)->setText("b.tvxsettings");
  Edit(pane, 1053)->setText(QString::fromStdString(m_root.string()));
  // Answering No has to leave the old file untouched and must not open the folder either.
  m_answer = QMessageBox::No;
  pane.OnExport();
  EXPECT_EQ(ReadAll(target), "keep");
  ASSERT_EQ(m_shown.size(), 1u);
  EXPECT_EQ(m_shown[0].text, "FILE_EXIST_AND_OVERWRITE");
  EXPECT_TRUE(m_opened.empty());
  m_answer = QMessageBox::Yes;
  pane.OnExport();
  EXPECT_NE(ReadAll(target), "keep");
}

// The data folder is empty, so the export fails after the button was usable. The result stays
// other than Accepted, which leaves the operator in the dialog to try again.
TEST_F(PakrelPaneTest, ExportFailureKeepsTheDialog) {
  CPakrelPane pane(nullptr, &m_texts, m_prompts);  // no files to pack
  Edit(pane, 1053)->setText(QString::fromStdString(m_root.string()));
  pane.OnExport();
  ASSERT_EQ(m_shown.size(), 1u);
  EXPECT_EQ(m_shown[0].icon, QMessageBox::Warning);
  EXPECT_NE(m_shown[0].text.indexOf("could not be exported"), -1);
  EXPECT_NE(pane.result(), QDialog::Accepted);
}

TEST_F(PakrelPaneTest, ImportAsksAndRunsTheSteps) {
  std::ofstream(m_data / "DeviceLists.xml") << kDevices;
  fs::path package = m_root / "p.tvxsettings";
  std::string error;
  ASSERT_TRUE(SettingsPackage_Export(package.string(), &error));
  // The current list is overwritten after the export, so the devices seen in the log can only have
  // come from the package.
  std::ofstream(m_data / "DeviceLists.xml", std::ios::trunc) << "<PROFILE/>";

  CPakrelPane pane(nullptr, &m_texts, m_prompts);
  pane.SetImportSteps(Import_MakeSteps(m_host));
  static_cast<QRadioButton*>(pane.Control(1048))->setChecked(true);
  Edit(pane, 1054)->setText(QString::fromStdString(package.string()));
  // Declining must stop the import before the first step, hence the empty log.
  m_answer = QMessageBox::No;
  QTest::mouseClick(pane.Control(1058), Qt::LeftButton);
  EXPECT_EQ(m_log, "");
  ASSERT_EQ(m_shown.size(), 1u);
  EXPECT_EQ(m_shown[0].text, "SETTINGS_PACKAGE_RUN_IMPORT");

  m_answer = QMessageBox::Yes;
  QTest::mouseClick(pane.Control(1058), Qt::LeftButton);
  // Viewers close before the devices are removed, and loading comes last. The label steps are not
  // logged by this host.
  EXPECT_EQ(m_log, std::string("close;remove;load ") + kDevices + ";");
  // The first question, the second question and the success message make three boxes, so the
  // result is at index 2.
  ASSERT_EQ(m_shown.size(), 3u);
  EXPECT_EQ(m_shown[2].text.toStdString(), "Imported " + package.string());
  EXPECT_EQ(pane.result(), QDialog::Accepted);
}

TEST_F(PakrelPaneTest, ImportOfAMissingOrBadPackage) {
  CPakrelPane pane(nullptr, &m_texts, m_prompts);
  pane.SetImportSteps(Import_MakeSteps(m_host));
  static_cast<QRadioButton*>(pane.Control(1048))->setChecked(true);
  fs::path package = m_root / "bad.tvxsettings";
  Edit(pane, 1054)->setText(QString::fromStdString(package.string()));
  // Called directly because the button is disabled while the file is missing. This attempt shows
  // one box and no question; the second shows a question and then the failure, which makes three
  // in all.
  pane.OnImport();
  ASSERT_EQ(m_shown.size(), 1u);
  EXPECT_EQ(m_shown[0].text, "FILE_NOT_EXIST");
  std::ofstream(package) << "not a package";
  pane.OnImport();
  ASSERT_EQ(m_shown.size(), 3u);
  EXPECT_EQ(m_shown[2].text.toStdString(), "Import from " + package.string() + " failed\n\nnot a package");
  EXPECT_EQ(m_shown[2].icon, QMessageBox::Warning);
  EXPECT_EQ(m_log, "");  // refused at open: nothing closed or removed
  EXPECT_NE(pane.result(), QDialog::Accepted);
}

// The operator learns why a package was refused.
TEST_F(PakrelPaneTest, ARefusedPackageShowsItsReason) {
  // The archives carry tags that pass, so the refusal comes from the check of the entries and not
  // from the tags.
  const std::string tags = "ORLAMica1010";
  struct Case {
    std::string bytes;
    const char* reason;
  } cases[] = {
      {MakeZip({{"DeviceLists.xml", kDevices}, {"SystemSetting.xml", "<PROFILE/>"}, {"x", "<PROFILE/>"}}, &tags),
       "wrong number of entries"},
      {MakeZip({{"DeviceLists.xml", "<LIST/>"}}, &tags), "entry is not a settings document: DeviceLists.xml"},
  };
  CPakrelPane pane(nullptr, &m_texts, m_prompts);
  pane.SetImportSteps(Import_MakeSteps(m_host));
  static_cast<QRadioButton*>(pane.Control(1048))->setChecked(true);
  fs::path package = m_root / "crafted.tvxsettings";
  WriteAll(package, "");  // the button waits for an existing file
  Edit(pane, 1054)->setText(QString::fromStdString(package.string()));
  for (const Case& c : cases) {
    WriteAll(package, c.bytes);
    // Cleared for each case, so entry 0 is the question and entry 1 the refusal.
    m_shown.clear();
    QTest::mouseClick(pane.Control(1058), Qt::LeftButton);
    ASSERT_EQ(m_shown.size(), 2u) << c.reason;
    EXPECT_EQ(m_shown[1].text.toStdString(), "Import from " + package.string() + " failed\n\n" + c.reason);
  }
  EXPECT_EQ(m_log, "");
}

// A package from another key store loads, but its passwords do not open here: the operator is
// told which devices need theirs again.
TEST_F(PakrelPaneTest, ImportNamesTheDevicesWhosePasswordsMustBeEnteredAgain) {
  std::ofstream(m_data / "DeviceLists.xml") << kDevices;
  fs::path package = m_root / "p.tvxsettings";
  std::string error;
  ASSERT_TRUE(SettingsPackage_Export(package.string(), &error));
  // Answers with fixed names whatever the file holds. The test is about the message, which joins
  // them with a comma, and not about how unreadable passwords are detected.
  m_host.unreadablePasswords = [](const std::string&) { return std::vector<std::string>{"Yard", "10.0.0.6:80"}; };
  CPakrelPane pane(nullptr, &m_texts, m_prompts);
  pane.SetImportSteps(Import_MakeSteps(m_host));
  static_cast<QRadioButton*>(pane.Control(1048))->setChecked(true);
  Edit(pane, 1054)->setText(QString::fromStdString(package.string()));
  QTest::mouseClick(pane.Control(1058), Qt::LeftButton);
  ASSERT_EQ(m_shown.size(), 2u);
  EXPECT_EQ(m_shown[1].text.toStdString(),
            "Imported " + package.string() +
                "\n\nThe passwords of these devices could not be read here and must be entered again: Yard, "
                "10.0.0.6:80");
  // The import itself succeeded, so the box stays informational although passwords have to be
  // typed again.
  EXPECT_EQ(m_shown[1].icon, QMessageBox::Information);
}

}  // namespace
