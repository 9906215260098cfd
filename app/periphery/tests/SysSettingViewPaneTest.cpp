/*
 * Opens the view settings dialog on a temporary settings file and checks that file's three numbers
 * against the controls, in both directions. The constructor reads the path, the controls change
 * the values, and closing the dialog writes them back, after which SystemSetting_Read fetches them
 * independently of the pane. In these arrays the order is mode, multi-view stream, single-view
 * stream.
 */
#include "periphery/SysSettingViewPane.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "PakrelTestFiles.h"
#include "periphery/SystemSetting.h"
#include "verbalo/VerbaloManager.h"

namespace fs = std::filesystem;

namespace {

class SysSettingViewPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = m_home.Root();
    // Only the path is set; the file itself is not created, so a test that wants one writes it
    // before constructing the pane.
    m_path = (m_folder / "SystemSetting.xml").string();
    // Labels without an entry here show their key, and the title takes the first line of its text.
    const char file[] =
        "<LANGUAGE><TEXT key=\"MAINFRAME_TOOLBAR_SYSTEM_SETTINGS\">System Settings\nmore</TEXT>"
        "<TEXT key=\"STREAM_ID\">Stream %d</TEXT><TEXT key=\"DLG_EXIT\">Exit</TEXT></LANGUAGE>";
    ASSERT_NE(m_texts.OpenXmlBuffer(file, sizeof(file) - 1), 0);
  }

  // Unchecked casts, so the id must fit the type: 1014 is the multi-view list and 1013 the
  // single-view list; 1011 is the button for mode 0 and 1012 for mode 1.
  QComboBox* Combo(CSysSettingViewPane& pane, int id) { return static_cast<QComboBox*>(pane.Control(id)); }
  QRadioButton* Radio(CSysSettingViewPane& pane, int id) { return static_cast<QRadioButton*>(pane.Control(id)); }

  CTempDataHome m_home{"syssettingpane"};
  fs::path m_folder;
  std::string m_path;
  CVerbaloManager m_texts;
};

TEST_F(SysSettingViewPaneTest, WithoutAFileShowsTheDefaults) {
  CSysSettingViewPane pane(nullptr, &m_texts, m_path);
  EXPECT_EQ(pane.windowTitle(), "System Settings");
  EXPECT_EQ(static_cast<QGroupBox*>(pane.Control(1017))->title(), "SYS_SETTINGS_VIEW_RESOLUTIO");
  EXPECT_EQ(static_cast<QLabel*>(pane.Control(1016))->text(), "SYS_SETTINGS_VIEW_MULTIPE_VIEW");
  EXPECT_EQ(static_cast<QPushButton*>(pane.Control(1))->text(), "Exit");
  EXPECT_TRUE(Radio(pane, 1011)->isChecked());
  EXPECT_FALSE(Radio(pane, 1012)->isChecked());
  ASSERT_EQ(Combo(pane, 1014)->count(), 2);
  // Stream numbers shown to the user start at 1 while the stored index starts at 0.
  EXPECT_EQ(Combo(pane, 1014)->itemText(0), "Stream 1");
  EXPECT_EQ(Combo(pane, 1013)->itemText(1), "Stream 2");
  EXPECT_EQ(Combo(pane, 1014)->currentIndex(), 0);
  EXPECT_EQ(Combo(pane, 1013)->currentIndex(), 1);
  // Opening the dialog only reads; the missing file must not appear until it is closed.
  EXPECT_FALSE(fs::exists(m_path));
}

TEST_F(SysSettingViewPaneTest, FirstCloseCreatesTheFileWithTheChoices) {
  {
    CSysSettingViewPane pane(nullptr, &m_texts, m_path);
    QTest::mouseClick(Radio(pane, 1012), Qt::LeftButton);
    EXPECT_FALSE(Radio(pane, 1011)->isChecked());
    QTest::mouseClick(pane.Control(1), Qt::LeftButton);
  }
  std::string text = ReadAll(m_path);
  EXPECT_EQ(text.find("Comment"), std::string::npos) << text;
  int values[3] = {};
  SystemSetting_Read(m_path, values);
  // Mode 1 from the click, with the streams left at their defaults 0 and 1.
  EXPECT_EQ(std::vector<int>(values, values + 3), (std::vector<int>{1, 0, 1}));
}

TEST_F(SysSettingViewPaneTest, TheTwoListsNeverNameTheSameStream) {
  CSysSettingViewPane pane(nullptr, &m_texts, m_path);
  QComboBox* multi = Combo(pane, 1014);
  QComboBox* single = Combo(pane, 1013);
  multi->setCurrentIndex(1);
  // setCurrentIndex does not emit activated, which Qt reserves for a choice by the user, so the
  // test emits it by hand to trigger the pane's reaction.
  emit multi->activated(1);
  EXPECT_EQ(single->currentIndex(), 0);
  single->setCurrentIndex(1);
  emit single->activated(1);
  EXPECT_EQ(multi->currentIndex(), 0);
  // With two streams, taking one for a list pushes the other list to the remaining one: single
  // view on 0 moves multi view to 1, which gives the 0, 1, 0 read back below.
  single->setCurrentIndex(0);
  emit single->activated(0);
  EXPECT_EQ(multi->currentIndex(), 1);
  pane.reject();  // closing by Escape writes too
  int values[3] = {};
  SystemSetting_Read(m_path, values);
  EXPECT_EQ(std::vector<int>(values, values + 3), (std::vector<int>{0, 1, 0}));
}

TEST_F(SysSettingViewPaneTest, ReadsTheFirstElementAndUpdatesAFileWithoutViewSettings) {
  // The two elements hold opposite values, so the controls reveal which one was read.
  std::ofstream(m_path) << "<PROFILE><VIEW_SETTINGS><STREAM_RESOLUTION MODE=\"1\" MULTI_VIEW=\"1\" SINGLE_VIEW=\"0\"/>"
                           "<STREAM_RESOLUTION MODE=\"0\" MULTI_VIEW=\"0\" SINGLE_VIEW=\"1\"/></VIEW_SETTINGS></PROFILE>";
  {
    CSysSettingViewPane pane(nullptr, &m_texts, m_path);
    EXPECT_TRUE(Radio(pane, 1012)->isChecked());
    EXPECT_EQ(Combo(pane, 1014)->currentIndex(), 1);
    EXPECT_EQ(Combo(pane, 1013)->currentIndex(), 0);
  }
  // A valid file without the section gives the defaults again, and closing has to add the missing
  // elements instead of giving up.
  std::ofstream(m_path, std::ios::trunc) << "<PROFILE/>";
  {
    CSysSettingViewPane pane(nullptr, &m_texts, m_path);
    QTest::mouseClick(Radio(pane, 1012), Qt::LeftButton);
    pane.accept();
  }
  int values[3] = {};
  SystemSetting_Read(m_path, values);
  EXPECT_EQ(std::vector<int>(values, values + 3), (std::vector<int>{1, 0, 1}));
}

TEST_F(SysSettingViewPaneTest, UnknownModeLeavesBothCleared) {
  std::ofstream(m_path) << "<PROFILE><VIEW_SETTINGS><STREAM_RESOLUTION MODE=\"-1\" MULTI_VIEW=\"-1\" "
                           "SINGLE_VIEW=\"-1\"/></VIEW_SETTINGS></PROFILE>";
  CSysSettingViewPane pane(nullptr, &m_texts, m_path);
  EXPECT_FALSE(Radio(pane, 1011)->isChecked());
  EXPECT_FALSE(Radio(pane, 1012)->isChecked());
  // An index of -1 is Qt's empty selection, so the stored -1 appears as a blank list.
  EXPECT_EQ(Combo(pane, 1014)->currentIndex(), -1);
  pane.accept();
  // Closing without a choice keeps -1 in the three values; they are not replaced by defaults.
  EXPECT_EQ(std::vector<int>(pane.Values(), pane.Values() + 3), (std::vector<int>{-1, -1, -1}));
}

}  // namespace
