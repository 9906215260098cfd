/*
 * Checks how the settings XML file is read, created and written, by comparing the returned codes,
 * the three values and the file's text. The fixture points m_path at a file in a temporary data
 * home, and the file is absent until a test or the tested call creates it. Values travel as an
 * int[3] in the order MODE, MULTI_VIEW, SINGLE_VIEW. Write tests mostly read the result back
 * through SystemSetting_Read, so a break in reading also shows up there.
 */
#include "PakrelTestFiles.h"
#include "periphery/SystemSetting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class SystemSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = m_home.Root();
    m_path = (m_folder / "SystemSetting.xml").string();
  }
  // Replaces the whole file. Binary mode keeps the bytes as given, so ReadAll can be compared with
  // them exactly, and the temporary stream closes at the end of the statement, before the tested
  // call opens the file.
  void Write(const std::string& text) { std::ofstream(m_path, std::ios::binary) << text; }

  CTempDataHome m_home{"syssetting"};
  fs::path m_folder;
  std::string m_path;
};

TEST_F(SystemSettingTest, AttributeNames) {
  // The "x" put in beforehand shows that the vector is replaced, not appended to.
  std::vector<std::string> names{"x"};
  EXPECT_EQ(SystemSetting_GetAttributeNames(names), 3);
  EXPECT_EQ(names, (std::vector<std::string>{"MODE", "MULTI_VIEW", "SINGLE_VIEW"}));
}

TEST_F(SystemSettingTest, ReadTable) {
  const char* head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // An answer of 0 alone does not tell whether values were delivered: a missing file and a foreign
  // root also give 0. The expected values tell them apart: 7, 8, 9 means the array was left alone,
  // 0, 0, 1 means the defaults were filled in. In the last row MODE "x" is no number and
  // MULTI_VIEW is absent, so both stay 0, while "-1" is taken as it is.
  struct Case {
    const char* what;
    const char* content;  // null: no file
    int answer;
    int values[3];
  } cases[] = {
      {"no file", nullptr, 0, {7, 8, 9}},
      {"does not parse", "<PROFILE><VIEW_SETTINGS>", -1, {7, 8, 9}},
      {"other root", "<OTHER/>", 0, {7, 8, 9}},
      {"empty profile", "<PROFILE/>", 0, {0, 0, 1}},
      {"values", "<PROFILE><VIEW_SETTINGS><STREAM_RESOLUTION MODE=\"1\" MULTI_VIEW=\"1\" SINGLE_VIEW=\"0\"/>"
                 "</VIEW_SETTINGS></PROFILE>",
       0, {1, 1, 0}},
      {"first of two", "<PROFILE><VIEW_SETTINGS><STREAM_RESOLUTION MODE=\"1\" MULTI_VIEW=\"1\" SINGLE_VIEW=\"0\"/>"
                       "<STREAM_RESOLUTION MODE=\"0\" MULTI_VIEW=\"0\" SINGLE_VIEW=\"1\"/></VIEW_SETTINGS></PROFILE>",
       0, {1, 1, 0}},
      {"missing and bad attributes keep the defaults",
       "<PROFILE><VIEW_SETTINGS><STREAM_RESOLUTION MODE=\"x\" SINGLE_VIEW=\"-1\"/></VIEW_SETTINGS></PROFILE>", 0,
       {0, 0, -1}},
  };
  for (const Case& c : cases) {
    // Clears what the previous row left, so the "no file" row does not depend on its place in the
    // table.
    fs::remove(m_path);
    if (c.content) Write(std::string(head) + c.content);
    int values[3] = {7, 8, 9};
    EXPECT_EQ(SystemSetting_Read(m_path, values), c.answer) << c.what;
    EXPECT_EQ(std::vector<int>(values, values + 3), std::vector<int>(c.values, c.values + 3)) << c.what;
  }
}

TEST_F(SystemSettingTest, CreateFileOnlyWhenMissing) {
  EXPECT_TRUE(SystemSetting_CreateFile(m_path));
  std::string text = ReadAll(m_path);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
  // The escapes spell out the UTF-8 bytes, so the check does not depend on how this source is
  // encoded.
  EXPECT_NE(text.find("<PROFILE Comment=\"\xE3\x82\xB3\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x88, "), std::string::npos)
      << text;
  // Only the owner may read or write the file.
  EXPECT_EQ(FileMode(m_path), 0600u);
  EXPECT_FALSE(SystemSetting_CreateFile(m_path));
  EXPECT_EQ(ReadAll(m_path), text);
}

// Even an update starts a missing file, but unlike SystemSetting_CreateFile it leaves no Comment
// attribute on the root.
TEST_F(SystemSettingTest, FirstWriteCreatesTheFileWithoutComment) {
  int values[3] = {1, 1, 0};
  EXPECT_EQ(SystemSetting_Write(m_path, SYSTEMSETTING_UPDATE, values), 1);
  std::string text = ReadAll(m_path);
  EXPECT_EQ(text.find("Comment"), std::string::npos) << text;
  EXPECT_NE(text.find("<PROFILE><VIEW_SETTINGS><STREAM_RESOLUTION MODE=\"1\" MULTI_VIEW=\"1\" SINGLE_VIEW=\"0\"/>"),
            std::string::npos)
      << text;
  int read[3] = {};
  EXPECT_EQ(SystemSetting_Read(m_path, read), 0);
  EXPECT_EQ(std::vector<int>(read, read + 3), (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(FileMode(m_path), 0600u);
}

TEST_F(SystemSettingTest, UpdateWritesTheFirstOfTwoElementsAndReadSeesIt) {
  // Both elements start out identical, so the text after the write shows which of them was
  // changed.
  Write("<PROFILE><VIEW_SETTINGS><STREAM_RESOLUTION MODE=\"0\" MULTI_VIEW=\"0\" SINGLE_VIEW=\"1\"/>"
        "<STREAM_RESOLUTION MODE=\"0\" MULTI_VIEW=\"0\" SINGLE_VIEW=\"1\"/></VIEW_SETTINGS></PROFILE>");
  int values[3] = {1, 1, 0};
  EXPECT_EQ(SystemSetting_Write(m_path, SYSTEMSETTING_UPDATE, values), 1);
  int read[3] = {};
  SystemSetting_Read(m_path, read);
  EXPECT_EQ(std::vector<int>(read, read + 3), (std::vector<int>{1, 1, 0}));
  std::string text = ReadAll(m_path);
  // The two literals join into one search string: the first element carries the new values and the
  // second, right behind it, still has the old ones.
  EXPECT_NE(text.find("<STREAM_RESOLUTION MODE=\"1\" MULTI_VIEW=\"1\" SINGLE_VIEW=\"0\"/>"
                      "<STREAM_RESOLUTION MODE=\"0\" MULTI_VIEW=\"0\" SINGLE_VIEW=\"1\"/>"),
            std::string::npos)
      << text;
}

TEST_F(SystemSettingTest, UpdateCreatesWhatIsMissing) {
  struct Case {
    const char* what;
    const char* content;
  } cases[] = {
      {"no VIEW_SETTINGS (imported or left by a first write)", "<PROFILE Comment=\"c\"/>"},
      {"no STREAM_RESOLUTION", "<PROFILE><VIEW_SETTINGS/></PROFILE>"},
      {"element without attributes", "<PROFILE><VIEW_SETTINGS><STREAM_RESOLUTION/></VIEW_SETTINGS></PROFILE>"},
  };
  for (const Case& c : cases) {
    Write(c.content);
    int values[3] = {1, 0, 1};
    EXPECT_EQ(SystemSetting_Write(m_path, SYSTEMSETTING_UPDATE, values), 1) << c.what;
    // The 9s are neither defaults nor written values, so a read that delivers nothing cannot pass.
    int read[3] = {9, 9, 9};
    SystemSetting_Read(m_path, read);
    EXPECT_EQ(std::vector<int>(read, read + 3), (std::vector<int>{1, 0, 1})) << c.what;
    std::string text = ReadAll(m_path);
    // Matters for the first row, whose root starts with a Comment attribute: the update drops it.
    EXPECT_EQ(text.find("Comment"), std::string::npos) << c.what;
    // First and last occurrence coincide only if the name stands in the text once, so the update
    // neither duplicates the element nor writes a separate closing tag.
    EXPECT_EQ(text.find("STREAM_RESOLUTION"), text.rfind("STREAM_RESOLUTION")) << c.what << ": one element";
  }
}

TEST_F(SystemSettingTest, RefusedWritesLeaveTheFile) {
  struct Case {
    const char* what;
    const char* content;
    int operation;
    int answer;
  } cases[] = {
      {"does not parse", "<PROFILE", SYSTEMSETTING_UPDATE, -1},
      {"no PROFILE root", "<OTHER/>", SYSTEMSETTING_UPDATE, 0},
      {"unknown operation", "<PROFILE/>", 7, 0},
  };
  for (const Case& c : cases) {
    Write(c.content);
    int values[3] = {1, 1, 0};
    EXPECT_EQ(SystemSetting_Write(m_path, c.operation, values), c.answer) << c.what;
    // A refused write must leave the file byte for byte as it was, whether it answers -1 or 0.
    EXPECT_EQ(ReadAll(m_path), c.content) << c.what;
  }
  // With neither a file nor values there is nothing to store, and the call answers 0.
  fs::remove(m_path);
  EXPECT_EQ(SystemSetting_Write(m_path, SYSTEMSETTING_UPDATE, nullptr), 0);
}

TEST_F(SystemSettingTest, CreateAppendsAnElement) {
  int values[3] = {0, 1, 0};
  EXPECT_EQ(SystemSetting_Write(m_path, SYSTEMSETTING_CREATE, values), 1);
  int read[3] = {};
  SystemSetting_Read(m_path, read);
  EXPECT_EQ(std::vector<int>(read, read + 3), (std::vector<int>{0, 1, 0}));
}

// The parent folder is not created on demand; the write answers 0, not the -1 used for text that
// does not parse.
TEST_F(SystemSettingTest, WriteIntoMissingFolderFails) {
  int values[3] = {0, 0, 1};
  EXPECT_EQ(SystemSetting_Write((m_folder / "none" / "SystemSetting.xml").string(), SYSTEMSETTING_UPDATE, values), 0);
}

}  // namespace
