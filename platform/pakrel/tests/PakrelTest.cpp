/*
 * Drives a package operation end to end against a temporary data folder that exists for one test
 * at a time. An operation is created, begun and told which files it handles, then either writes a
 * package or opens one and unpacks it, and is released at the end. Good packages must bring the
 * files back unchanged; packages built by hand with libzip must be refused without a trace on
 * disk. The fixture supplies the folders and a ready operation, and a sorted listing of the tree
 * shows whether anything was written.
 */
#include "pakrel/Pakrel.h"

#include "PakrelTestFiles.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Both texts have a PROFILE root, without which a package is refused, and differ inside it, so
// swapped contents would show.
const char kDevices[] = "<?xml version=\"1.0\"?><PROFILE NextDeviceID=\"1\"><DEVICE ID=\"0\"/></PROFILE>";
const char kSettings[] = "<?xml version=\"1.0\"?><PROFILE><VIEW_SETTINGS/></PROFILE>";

// Every regular file under `root` with its content.
std::vector<std::pair<std::string, std::string>> Snapshot(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.emplace_back(entry.path().string(), ReadAll(entry.path()));
  // Directory iteration has no defined order; sorting lets two listings be compared with ==.
  std::sort(files.begin(), files.end());
  return files;
}

// Archive comment for handmade packages. It has to agree with PAKREL_TAG_1 to PAKREL_TAG_3, or the
// tests that expect such a package to open would fail.
const std::string kTags = "ORLAMica1010";

class PakrelTest : public ::testing::Test {
 protected:
  // Hands out a begun operation with both settings files added; the caller must Release it. Adding
  // a name succeeds even when the file is not on disk, which several tests rely on.
  IPakrelPackageOperation* NewOperation() {
    IPakrelPackageOperation* op = CreatePackageOperation(0);
    op->Begin();
    EXPECT_TRUE(op->AddFile("DeviceLists.xml", PAKREL_FOLDER_APPDATA, "OrlaMica"));
    EXPECT_TRUE(op->AddFile("SystemSetting.xml", PAKREL_FOLDER_APPDATA, "OrlaMica"));
    return op;
  }

  // Must stay declared before the two references below: members are initialised in declaration
  // order, and both bind to paths held inside this object.
  CTempDataHome m_home{"pakrel"};
  const fs::path& m_root = m_home.Root();
  const fs::path& m_folder = m_home.Data();
};

TEST_F(PakrelTest, PacksAndUnpacksBothFilesAsOwnerOnly) {
  WriteAll(m_folder / "DeviceLists.xml", kDevices);
  WriteAll(m_folder / "SystemSetting.xml", kSettings);
  IPakrelPackageOperation* op = NewOperation();
  fs::path package = m_root / "out.tvxsettings";
  ASSERT_EQ(op->WritePackage(package.string(), PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3), 0) << op->GetLastError();
  op->Release();
  EXPECT_EQ(FileMode(package), 0600u);

  // One file is removed and the other overwritten, so the unpack has to both create a file and
  // replace one.
  fs::remove(m_folder / "DeviceLists.xml");
  WriteAll(m_folder / "SystemSetting.xml", "<PROFILE/>");
  op = NewOperation();
  ASSERT_EQ(op->OpenPackage(package.string(), PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3), 0) << op->GetLastError();
  ASSERT_EQ(op->Unpack(1), 0) << op->GetLastError();
  op->Release();
  EXPECT_EQ(ReadAll(m_folder / "DeviceLists.xml"), kDevices);
  EXPECT_EQ(ReadAll(m_folder / "SystemSetting.xml"), kSettings);
  EXPECT_EQ(FileMode(m_folder / "DeviceLists.xml"), 0600u);
}

TEST_F(PakrelTest, MissingFileIsLeftOutAndItsPlaceLeftAlone) {
  WriteAll(m_folder / "DeviceLists.xml", kDevices);
  IPakrelPackageOperation* op = NewOperation();
  fs::path package = m_root / "only-devices.tvxsettings";
  ASSERT_EQ(op->WritePackage(package.string(), PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3), 0);
  op->Release();

  // Written only after packing, so an unpack that deleted, emptied or replaced a file the package
  // lacks would change this content.
  WriteAll(m_folder / "SystemSetting.xml", kSettings);
  op = NewOperation();
  ASSERT_EQ(op->OpenPackage(package.string(), PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3), 0);
  ASSERT_EQ(op->Unpack(1), 0);
  op->Release();
  EXPECT_EQ(ReadAll(m_folder / "SystemSetting.xml"), kSettings);
}

TEST_F(PakrelTest, NothingToPackFails) {
  IPakrelPackageOperation* op = NewOperation();
  EXPECT_NE(op->WritePackage((m_root / "x.tvxsettings").string(), PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3), 0);
  // A failed write must not leave an empty or partial package behind.
  EXPECT_FALSE(fs::exists(m_root / "x.tvxsettings"));
  op->Release();
}

TEST_F(PakrelTest, AddFileRefusesPathsAndUnknownFolders) {
  struct Case {
    const char* name;
    int folder;
    const char* subfolder;
  } cases[] = {
      {"../x", PAKREL_FOLDER_APPDATA, "OrlaMica"}, {"a/b.xml", PAKREL_FOLDER_APPDATA, "OrlaMica"},
      {"..", PAKREL_FOLDER_APPDATA, "OrlaMica"},   {"", PAKREL_FOLDER_APPDATA, "OrlaMica"},
      {"x.xml", 5, "OrlaMica"},                   {"x.xml", PAKREL_FOLDER_APPDATA, "../etc"},
      {"x.xml", PAKREL_FOLDER_APPDATA, ""},
  };
  for (const Case& c : cases) {
    // Created directly rather than through NewOperation, so the refused name is the only one the
    // operation is given.
    IPakrelPackageOperation* op = CreatePackageOperation(0);
    op->Begin();
    EXPECT_FALSE(op->AddFile(c.name, c.folder, c.subfolder)) << c.name << " " << c.subfolder;
    op->Release();
  }
  EXPECT_EQ(CreatePackageOperation(1), nullptr);
}

// Crafted packages: every one is refused at open, and neither open nor a later unpack writes
// anything anywhere.
TEST_F(PakrelTest, CraftedPackagesAreRefusedAndWriteNothing) {
  // Old contents give a wrong overwrite something to change; with no files there, only creation
  // would be noticed.
  WriteAll(m_folder / "DeviceLists.xml", "<PROFILE>old</PROFILE>");
  WriteAll(m_folder / "SystemSetting.xml", "<PROFILE>old settings</PROFILE>");
  // Differs from kTags in the last digit alone, so a comparison of just the beginning would let it
  // through.
  const std::string wrongTags = "ORLAMica1011";
  // One byte over the cap before the PROFILE tags are added. Spaces keep the entry well-formed, so
  // size is the only reason to refuse it.
  const std::string big(kPakrelMaxEntryBytes + 1, ' ');
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"parent path", MakeZip({{"../x", kDevices}}, &kTags)},
      {"parent path to a known name", MakeZip({{"../DeviceLists.xml", kDevices}}, &kTags)},
      {"folder", MakeZip({{"sub/DeviceLists.xml", kDevices}}, &kTags)},
      {"absolute", MakeZip({{"/tmp/DeviceLists.xml", kDevices}}, &kTags)},
      {"third file", MakeZip({{"DeviceLists.xml", kDevices}, {"SystemSetting.xml", kSettings}, {"x.xml", kSettings}},
                             &kTags)},
      {"unknown file", MakeZip({{"Other.xml", kDevices}}, &kTags)},
      {"over the size cap", MakeZip({{"DeviceLists.xml", "<PROFILE>" + big + "</PROFILE>"}}, &kTags)},
      {"wrong tags", MakeZip({{"DeviceLists.xml", kDevices}}, &wrongTags)},
      {"no tags", MakeZip({{"DeviceLists.xml", kDevices}}, nullptr)},
      {"does not parse", MakeZip({{"DeviceLists.xml", "<PROFILE><DEVICE"}}, &kTags)},
      {"no PROFILE root", MakeZip({{"DeviceLists.xml", "<LIST><DEVICE/></LIST>"}}, &kTags)},
      {"one good one bad", MakeZip({{"SystemSetting.xml", kSettings}, {"DeviceLists.xml", "<X/>"}}, &kTags)},
      {"empty archive", MakeZip({}, &kTags)},
      {"not a zip", std::string("PK\x03\x04 broken")},
      {"empty file", std::string()},
  };
  const auto before = Snapshot(m_root);
  for (const Case& c : cases) {
    fs::path package = m_root / "crafted.bin";
    WriteAll(package, c.bytes);
    // Taken after the crafted package is written, so the listing includes it and any difference
    // comes from the operation.
    auto expected = Snapshot(m_root);
    IPakrelPackageOperation* op = NewOperation();
    EXPECT_NE(op->OpenPackage(package.string(), PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3), 0) << c.what;
    EXPECT_FALSE(op->GetLastError().empty()) << c.what;
    // A refused open must leave nothing that can be unpacked, even if the caller ignores the
    // error.
    EXPECT_NE(op->Unpack(1), 0) << c.what;
    op->Release();
    EXPECT_EQ(Snapshot(m_root), expected) << c.what;
    EXPECT_FALSE(fs::exists(m_root / "x")) << c.what;
    // Where "../x" would land: one level up from data/OrlaMica is data/x. The check above covers
    // one level higher, and both also catch a directory, which Snapshot skips.
    EXPECT_FALSE(fs::exists(m_root / "data" / "x")) << c.what;
    fs::remove(package);
  }
  EXPECT_EQ(Snapshot(m_root), before);
}

TEST_F(PakrelTest, PackageOverTheCapIsNotRead) {
  fs::path package = m_root / "huge.tvxsettings";
  {
    std::ofstream out(package, std::ios::binary);
    // Seeking to offset N and writing one byte makes a file of N + 1 bytes, just over the cap,
    // without filling it. The inner scope closes the stream before the package is opened.
    out.seekp(std::streamoff(kPakrelMaxPackageBytes));
    out.put('x');
  }
  IPakrelPackageOperation* op = NewOperation();
  EXPECT_NE(op->OpenPackage(package.string(), PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3), 0);
  op->Release();
}

TEST_F(PakrelTest, OnlyRegularFilesAreRead) {
  fs::path fifo = m_root / "fifo.tvxsettings";
  // Nobody writes to this pipe, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::path link = m_root / "link.tvxsettings";
  fs::create_symlink(fifo, link);
  for (const fs::path& path : {fifo, link, m_root}) {
    IPakrelPackageOperation* op = NewOperation();
    EXPECT_NE(op->OpenPackage(path.string(), PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3), 0) << path;
    op->Release();
  }
}

// The operator may pick a package through a link (a shared folder, a download link); what the
// link leads to must still be a regular file.
TEST_F(PakrelTest, PackageReachedThroughALinkOpens) {
  fs::path package = m_root / "real.tvxsettings";
  WriteAll(package, MakeZip({{"DeviceLists.xml", kDevices}}, &kTags));
  fs::path link = m_root / "chosen.tvxsettings";
  fs::create_symlink(package, link);
  // Two hops, chain to link to package, so following a single link is not enough.
  fs::path chain = m_root / "chain.tvxsettings";
  fs::create_symlink(link, chain);
  for (const fs::path& path : {link, chain}) {
    IPakrelPackageOperation* op = NewOperation();
    EXPECT_EQ(op->OpenPackage(path.string(), PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3), 0)
        << path << ": " << op->GetLastError();
    op->Release();
  }
  fs::path dangling = m_root / "dangling.tvxsettings";
  fs::create_symlink(m_root / "gone.tvxsettings", dangling);
  IPakrelPackageOperation* op = NewOperation();
  EXPECT_NE(op->OpenPackage(dangling.string(), PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3), 0);
  op->Release();
}

TEST_F(PakrelTest, FileWriterOverrideIsUsedForItsFile) {
  IPakrelPackageOperation* op = NewOperation();
  std::string bytes = MakeZip({{"DeviceLists.xml", kDevices}, {"SystemSetting.xml", kSettings}}, &kTags);
  std::vector<std::string> written;
  // The writer captures `written` by reference, so that vector has to outlive the operation.
  op->SetFileWriter("DeviceLists.xml", [&](const std::string& path, std::string_view data, std::string*) {
    written.push_back(path + "=" + std::string(data));
    return true;
  });
  ASSERT_EQ(op->OpenPackageBuffer(bytes.data(), bytes.size(), PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3), 0);
  ASSERT_EQ(op->Unpack(1), 0);
  op->Release();
  // Stops here if the writer was not called exactly once, since the next line indexes the first
  // element.
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], (m_folder / "DeviceLists.xml").string() + "=" + kDevices);
  // The writer replaces the normal write instead of adding to it, while the file without a writer
  // still reaches the disk.
  EXPECT_FALSE(fs::exists(m_folder / "DeviceLists.xml"));
  EXPECT_EQ(ReadAll(m_folder / "SystemSetting.xml"), kSettings);
}

TEST_F(PakrelTest, FailedWriterFailsTheUnpack) {
  IPakrelPackageOperation* op = NewOperation();
  std::string bytes = MakeZip({{"DeviceLists.xml", kDevices}}, &kTags);
  op->SetFileWriter("DeviceLists.xml", [](const std::string&, std::string_view, std::string* error) {
    *error = "locked";
    return false;
  });
  ASSERT_EQ(op->OpenPackageBuffer(bytes.data(), bytes.size(), PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3), 0);
  EXPECT_NE(op->Unpack(1), 0);
  // The writer's own message must come through unchanged.
  EXPECT_EQ(op->GetLastError(), "locked");
  op->Release();
}

}  // namespace
