/*
 * Tests the functions that read and write the device and label file, using real files at the
 * m_path of the base fixture. The writers return 1 when the file was changed, 0 when there was
 * nothing to do or the change was refused, and -1 when the file is broken or has another root
 * element; the list readers return a count or -1. Many tests therefore compare the raw bytes
 * before and after a call, to show that a refused write left nothing behind. Some go around the
 * code under test, writing the XML by hand or reading it with pugixml. The last part runs the
 * password cipher against key stores that come and go.
 */
#include "device/DeviceLists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <thread>

#include "interfaces/DeviceOperate.h"
#include "support/DeviceListsFiles.h"

namespace {

std::string Slurp(const std::string& path) { return DeviceListsFiles_Slurp(path); }

// Binary mode and truncation make the file hold exactly the given bytes, which the later
// comparisons with Slurp rely on. The stream closes on return, so the file is complete before the
// next call reads it.
void Spit(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// Adds builders and readers to the base fixture. Their checks are EXPECT, not ASSERT, so a failing
// helper is reported but the test goes on with what it returned.
class DeviceListsTest : public DeviceListsFilesTest {
 protected:

  // The ID is -1, so the file functions can find such a device only by address and port until a
  // test sets an ID.
  static CDeviceListsDevice Device(const std::string& address, int port, const std::string& alias = "",
                                   const std::string& account = "admin", const std::string& password = "pw") {
    CDeviceListsDevice d;
    d.m_identity = CDeviceIdentity(address, port, alias, -1);
    d.m_account = CDeviceAccount(account, password);
    return d;
  }

  // Returns the ID that the file gave the new device. It comes back through the out parameter; in
  // itself is not read for it.
  int AddDevice(const std::string& address, int port, const std::string& password = "pw") {
    CDeviceListsDevice in = Device(address, port, "", "admin", password), out;
    EXPECT_EQ(DeviceLists_WriteDevice(m_path, &in, OPERATE_ADD, &out), 1) << address << ":" << port;
    return out.m_identity.m_id;
  }

  // Each triple is position, device ID, channel index: {2, 77, 0} puts channel 0 of device 77 at
  // position 2. The device need not exist. The ID returned is the one that the write stored in the
  // label object.
  int AddLabel(const std::string& name, std::initializer_list<std::array<int, 3>> channels = {}) {
    CLabel label(-1, name);
    // The GUID, address, port and names are left empty because the file keeps none of them for a
    // channel, just position, device ID, channel index and previous alias.
    for (const auto& c : channels) label.AddChannel(GUID_NULL, c[0], c[1], "", 0, "", c[2], "", "");
    EXPECT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_ADD), 1) << name;
    return label.m_id;
  }

  std::vector<std::unique_ptr<CLabel>> Labels() {
    std::vector<std::unique_ptr<CLabel>> labels;
    // An empty or missing file gives 0, so this fails only when the file cannot be read as XML.
    EXPECT_GE(DeviceLists_ReadLabels(m_path, labels), 0);
    return labels;
  }

  std::vector<CDeviceListsDevice> Devices() {
    std::vector<CDeviceListsDevice> devices;
    EXPECT_GE(DeviceLists_ReadDevices(m_path, devices), 0);
    return devices;
  }

  // Reads the file with pugixml directly, so a test sees the stored attributes and not what the
  // readers make of them. The document is the caller's, because the returned node is valid only as
  // long as it lives.
  pugi::xml_node Profile(pugi::xml_document& doc) {
    EXPECT_TRUE(doc.load_file(m_path.c_str()));
    return doc.child("PROFILE");
  }

};

// A file as an older version wrote it, by hand: plain passwords, interleaved elements.
const char* const kHandWritten =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<PROFILE NextDeviceID=\"3\" NextLabelID=\"2\">\n"
    "  <DEVICE ID=\"0\" ADDRESS=\"10.0.0.5\" PORT=\"8000\" ALIAS=\"Yard\" ACCOUNT=\"admin\" PASSWORD=\"s3cret\"/>\n"
    "  <LABEL ID=\"0\" ALIAS=\"Lobby\">\n"
    "    <CHANNEL ID=\"0\" DEVICE_ID=\"0\" CAMERA_ID=\"2\" PREVIOUS_ALIAS=\"Door\"/>\n"
    "    <CHANNEL ID=\"5\" DEVICE_ID=\"2\" CAMERA_ID=\"0\" PREVIOUS_ALIAS=\"\"/>\n"
    "    <CHANNEL ID=\"32\" DEVICE_ID=\"0\" CAMERA_ID=\"1\"/>\n"
    "    <CHANNEL ID=\"-1\" DEVICE_ID=\"0\" CAMERA_ID=\"1\"/>\n"
    "    <CHANNEL DEVICE_ID=\"0\" CAMERA_ID=\"3\"/>\n"
    "    <CHANNEL ID=\"31\"/>\n"
    "  </LABEL>\n"
    "  <DEVICE ID=\"2\" ADDRESS=\"cam.example\" ALIAS=\"No port\" ACCOUNT=\"\" PASSWORD=\"\"/>\n"
    "  <LABEL ID=\"1\" ALIAS=\"Empty\"/>\n"
    "  <GROUP><DEVICE ID=\"9\" ADDRESS=\"nested\" PORT=\"1\"/></GROUP>\n"
    "</PROFILE>\n";

}  // namespace

// The order matters as well as the names, since the vectors are compared element by element.
TEST_F(DeviceListsTest, AttributeNamesInTheirOrder) {
  // The old entry shows that the list is cleared before it is filled.
  std::vector<std::string> names = {"stale"};
  EXPECT_EQ(DeviceLists_GetAttributeNames(DEVICELISTS_KIND_DEVICE, names), 6);
  EXPECT_EQ(names, (std::vector<std::string>{"ID", "ADDRESS", "PORT", "ALIAS", "ACCOUNT", "PASSWORD"}));
  EXPECT_EQ(DeviceLists_GetAttributeNames(DEVICELISTS_KIND_LABEL, names), 2);
  EXPECT_EQ(names, (std::vector<std::string>{"ID", "ALIAS"}));
  EXPECT_EQ(DeviceLists_GetAttributeNames(DEVICELISTS_KIND_CHANNEL, names), 4);
  EXPECT_EQ(names, (std::vector<std::string>{"ID", "DEVICE_ID", "CAMERA_ID", "PREVIOUS_ALIAS"}));
  // An unknown kind gives 0 and empties the list, so names from the call before are not left in
  // it.
  EXPECT_EQ(DeviceLists_GetAttributeNames(4, names), 0);
  EXPECT_TRUE(names.empty());
}

// Creating is only for a path with no file: the second call returns false. A new file starts both
// counters at 0 and reads as an empty list.
TEST_F(DeviceListsTest, NewFileHoldsAnEmptyProfileWithCountersAndComment) {
  ASSERT_TRUE(DeviceLists_CreateFile(m_path));
  EXPECT_FALSE(DeviceLists_CreateFile(m_path));  // exists already
  const std::string text = Slurp(m_path);
  // A find from the end limited to position 0 succeeds only if the text starts with the
  // declaration.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
  // The comment's bytes are spelled out as escapes, so the check is for exact UTF-8 in the file
  // and does not depend on the encoding of this source.
  EXPECT_NE(text.find("<PROFILE NextDeviceID=\"0\" NextLabelID=\"0\" "
                      "Comment=\"\xE3\x82\xB3\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x88, "
                      "\xE0\xB8\x84\xE0\xB8\xA7\xE0\xB8\xB2\xE0\xB8\xA1\xE0\xB9\x80\xE0\xB8\xAB\xE0\xB9\x87\xE0\xB8\x99\" />"),
            std::string::npos)
      << text;
  struct stat st{};
  ASSERT_EQ(stat(m_path.c_str(), &st), 0);
  // Only the owner may read or write the file, as it holds account data. The mask drops the file
  // type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(Devices().empty());
  EXPECT_TRUE(Labels().empty());
}

// Devices and labels are interleaved in the text, but each reader picks its own kind in document
// order. The DEVICE inside GROUP is not a direct child of PROFILE and is not counted, hence 2
// devices and not 3.
TEST_F(DeviceListsTest, HandWrittenFileReadsAsExpected) {
  Spit(m_path, kHandWritten);
  std::vector<CDeviceListsDevice> devices;
  ASSERT_EQ(DeviceLists_ReadDevices(m_path, devices), 2);
  EXPECT_EQ(devices[0].m_identity.m_id, 0);
  EXPECT_EQ(devices[0].m_identity.m_address, "10.0.0.5");
  EXPECT_EQ(devices[0].m_identity.m_port, 8000);
  EXPECT_EQ(devices[0].m_identity.m_alias, "Yard");
  EXPECT_EQ(devices[0].m_account.m_account, "admin");
  EXPECT_EQ(devices[0].m_account.m_password, "s3cret");  // plain value of an older file
  EXPECT_FALSE(devices[0].m_passwordUnreadable);
  EXPECT_EQ(devices[1].m_identity.m_id, 2);
  EXPECT_EQ(devices[1].m_identity.m_port, 0);  // missing PORT
  EXPECT_EQ(devices[1].m_identity.m_alias, "No port");

  std::vector<std::unique_ptr<CLabel>> labels;
  ASSERT_EQ(DeviceLists_ReadLabels(m_path, labels), 2);
  EXPECT_EQ(labels[0]->m_id, 0);
  EXPECT_EQ(labels[0]->m_alias, "Lobby");
  // Positions outside 0..31 (and a missing position) are skipped.
  ASSERT_EQ(labels[0]->GetChannelCount(), 3);
  const CLabelChannel& first = *labels[0]->Channels()[0];
  EXPECT_EQ(first.m_position, 0);
  EXPECT_EQ(first.m_identity.m_id, 0);
  EXPECT_EQ(first.m_channelIndex, 2);
  EXPECT_EQ(first.m_previousAlias, "Door");
  // The file names a device by ID only, so GUID and address stay empty after reading; they have to
  // come from the device directory.
  EXPECT_EQ(first.m_deviceGuid, GUID_NULL);
  EXPECT_TRUE(first.m_identity.m_address.empty());
  EXPECT_EQ(labels[0]->Channels()[1]->m_position, 5);
  const CLabelChannel& bare = *labels[0]->Channels()[2];
  // This channel has a valid position and nothing else. It is kept, with -1 for the missing device
  // and channel.
  EXPECT_EQ(bare.m_position, 31);
  EXPECT_EQ(bare.m_identity.m_id, -1);
  EXPECT_EQ(bare.m_channelIndex, -1);
  EXPECT_EQ(labels[1]->m_alias, "Empty");
  EXPECT_EQ(labels[1]->GetChannelCount(), 0);

  // Readers never change the file.
  EXPECT_EQ(Slurp(m_path), kHandWritten);
}

// A missing file counts as an empty list and gives 0, while one that does not parse gives -1.
// Writers refuse the broken one, so its content is still there to be repaired by hand.
TEST_F(DeviceListsTest, MissingAndBrokenFiles) {
  // Both lists start with an entry, to show that they are emptied even when there is no file to
  // read.
  std::vector<CDeviceListsDevice> devices(1);
  std::vector<std::unique_ptr<CLabel>> labels;
  labels.push_back(std::make_unique<CLabel>());
  EXPECT_EQ(DeviceLists_ReadDevices(m_path, devices), 0);
  EXPECT_TRUE(devices.empty());
  EXPECT_EQ(DeviceLists_ReadLabels(m_path, labels), 0);
  EXPECT_TRUE(labels.empty());
  // Here the third argument is the device ID.
  CDeviceIdentity probe("10.0.0.5", 8000, 0);
  CDeviceListsDevice out;
  EXPECT_FALSE(DeviceLists_ReadDevice(m_path, &probe, out));
  EXPECT_FALSE(DeviceLists_HasDevice(m_path, &probe));
  EXPECT_FALSE(std::filesystem::exists(m_path));  // readers create nothing

  // An empty file, a tag closed wrongly, a text cut off, no XML at all, rubbish after a complete
  // root, and a wrongly closed tag behind a byte order mark.
  for (const char* broken : {"", "<PROFILE><DEVICE ID=\"0\"></PROFILE>", "<PROFILE NextDeviceID=\"0\"",
                             "not xml at all", "<PROFILE/><", "\xEF\xBB\xBF<PROFILE><LABEL></PROFILE>"}) {
    Spit(m_path, broken);
    // Filled again in each round, because the failed read must clear the list every time.
    devices.resize(2);
    EXPECT_EQ(DeviceLists_ReadDevices(m_path, devices), -1) << broken;
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(DeviceLists_ReadLabels(m_path, labels), -1) << broken;
    EXPECT_FALSE(DeviceLists_ReadDevice(m_path, &probe, out));
    CDeviceListsDevice in = Device("1.2.3.4", 80);
    EXPECT_EQ(DeviceLists_WriteDevice(m_path, &in, OPERATE_ADD, nullptr), -1) << broken;
    EXPECT_EQ(Slurp(m_path), broken);
  }

  // Another root element: nothing to read, and the writers refuse it.
  Spit(m_path, "<?xml version=\"1.0\"?><SETTINGS><DEVICE ID=\"0\" ADDRESS=\"a\" PORT=\"1\"/></SETTINGS>");
  // Well-formed XML with a foreign root is not an error for a reader, which finds no devices in
  // it, but a writer returns -1 rather than add to a file of another kind.
  EXPECT_EQ(DeviceLists_ReadDevices(m_path, devices), 0);
  CLabel label(-1, "x");
  EXPECT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_ADD), -1);
}

// A device with address and port is looked up by these two alone, with case respected; only
// without them does the ID decide. The wide numbers guard against comparing in 16 bits: 65541 is
// 65536 + 5 and 73536 is 65536 + 8000, so a shortened compare would match devices 5 and 8000 by
// mistake.
TEST_F(DeviceListsTest, DeviceMatchingRules) {
  Spit(m_path,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROFILE NextDeviceID=\"9\" NextLabelID=\"0\">\n"
       "<DEVICE ID=\"1\" ADDRESS=\"cam.example\" ALIAS=\"no port\"/>\n"
       "<DEVICE ID=\"2\" ADDRESS=\"10.0.0.5\" PORT=\"8000\" ALIAS=\"first\"/>\n"
       "<DEVICE ID=\"3\" ADDRESS=\"10.0.0.5\" PORT=\"8000\" ALIAS=\"second\"/>\n"
       "<DEVICE ID=\"4\" ADDRESS=\"Cam.Example\" PORT=\"554\" ALIAS=\"upper\"/>\n"
       "<DEVICE ID=\"65541\" ADDRESS=\"big\" PORT=\"1\" ALIAS=\"wide id\"/>\n"
       "<DEVICE ID=\"4294967295\" ADDRESS=\"huge\" PORT=\"2\" ALIAS=\"beyond\"/>\n"
       "</PROFILE>\n");
  struct Case {
    const char* address;
    int port;
    int id;
    const char* alias;  // null: no match
  } cases[] = {
      {"10.0.0.5", 8000, -1, "first"},     // first in document order
      {"10.0.0.5", 8000, 4, "first"},      // address and port win over the ID
      {"cam.example", 554, -1, nullptr},   // differs only in case from "Cam.Example"
      {"Cam.Example", 554, -1, "upper"},
      {"cam.example", 0, 1, "no port"},    // port 0: matched by ID
      {"cam.example", 80, -1, nullptr},    // no PORT: not found by address and port
      {"", 0, 3, "second"},
      {"", 0, -1, nullptr},                // nothing to match by
      {"", 0, 5, nullptr},                 // 65541 is not 5
      {"", 0, 65541, "wide id"},
      {"", 0, -1, nullptr},
      {"10.0.0.5", 73536, -1, nullptr},    // 73536 is not 8000 in 16 bits
  };
  // Both lookups run on each case, since ReadDevice and HasDevice must agree on what matches.
  for (const Case& c : cases) {
    CDeviceIdentity probe(c.address, c.port, c.id);
    CDeviceListsDevice out;
    // A miss must reset the output too; with the old alias still in it, the comparison with an
    // empty text below would fail.
    out.m_identity.m_alias = "stale";
    EXPECT_EQ(DeviceLists_ReadDevice(m_path, &probe, out), c.alias != nullptr) << c.address << ":" << c.port;
    EXPECT_EQ(DeviceLists_HasDevice(m_path, &probe), c.alias != nullptr) << c.address << ":" << c.port;
    EXPECT_EQ(out.m_identity.m_alias, c.alias ? c.alias : "") << c.address << ":" << c.port;
  }
  EXPECT_FALSE(DeviceLists_HasDevice(m_path, nullptr));
  CDeviceListsDevice out;
  EXPECT_FALSE(DeviceLists_ReadDevice(m_path, nullptr, out));

  // An ID beyond the 31-bit range is no ID.
  std::vector<CDeviceListsDevice> devices = Devices();
  ASSERT_EQ(devices.size(), 6u);
  // 4294967295 is above 2147483647, the largest signed 32-bit value, and reads as -1 instead of
  // wrapping round to some other ID.
  EXPECT_EQ(devices[5].m_identity.m_id, -1);
}

// The first add creates the file by itself, so no call of DeviceLists_CreateFile is needed before
// it.
TEST_F(DeviceListsTest, AddingToANewInstallation) {
  ASSERT_FALSE(std::filesystem::exists(m_path));
  CDeviceListsDevice in = Device("10.0.0.5", 8000, "Yard", "admin", "pw"), out;
  ASSERT_EQ(DeviceLists_WriteDevice(m_path, &in, OPERATE_ADD, &out), 1);
  EXPECT_EQ(out.m_identity.m_id, 0);
  EXPECT_EQ(out.m_identity.m_alias, "Yard");
  EXPECT_EQ(out.m_account.m_password, "pw");
  pugi::xml_document doc;
  pugi::xml_node profile = Profile(doc);
  // ID 0 was handed out, so the device counter is at 1; the label counter has not moved.
  EXPECT_STREQ(profile.attribute("NextDeviceID").value(), "1");
  EXPECT_STREQ(profile.attribute("NextLabelID").value(), "0");
  // A file made by a write has no Comment attribute, unlike one made by DeviceLists_CreateFile.
  EXPECT_FALSE(profile.attribute("Comment"));
  // Attributes in their order.
  std::vector<std::string> names;
  for (pugi::xml_attribute a : profile.child("DEVICE").attributes()) names.push_back(a.name());
  EXPECT_EQ(names, (std::vector<std::string>{"ID", "ADDRESS", "PORT", "ALIAS", "ACCOUNT", "PASSWORD"}));
  // Searched with its quotes, so the same two letters somewhere inside the encrypted value do not
  // count as a find.
  EXPECT_EQ(Slurp(m_path).find("\"pw\""), std::string::npos);
  // No temporary file stays behind.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(m_dir)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

// Address and port together identify a device, so other names and passwords do not make it a new
// one. The refusal returns 0 and leaves the output object alone.
TEST_F(DeviceListsTest, DuplicateAddressAndPortIsRefusedWithTheFileUnchanged) {
  AddDevice("10.0.0.5", 8000);
  const std::string before = Slurp(m_path);
  CDeviceListsDevice dup = Device("10.0.0.5", 8000, "other", "root", "x"), out;
  out.m_identity.m_alias = "untouched";
  EXPECT_EQ(DeviceLists_WriteDevice(m_path, &dup, OPERATE_ADD, &out), 0);
  EXPECT_EQ(Slurp(m_path), before);
  EXPECT_EQ(out.m_identity.m_alias, "untouched");
  // It gets ID 1, directly after 0, so the refused add has used up no ID.
  EXPECT_EQ(AddDevice("10.0.0.5", 8001), 1);  // another port is another device
}

// Labels refer to devices by ID, so an ID used again would connect old channels to a different
// device.
TEST_F(DeviceListsTest, IdsAreNeverHandedOutAgain) {
  EXPECT_EQ(AddDevice("a", 1), 0);
  EXPECT_EQ(AddDevice("b", 1), 1);
  CDeviceListsDevice b = Device("b", 1);
  ASSERT_EQ(DeviceLists_WriteDevice(m_path, &b, OPERATE_DELETE, nullptr), 1);
  // ID 1 became free with device b, but the counter stands at 2 and decides.
  EXPECT_EQ(AddDevice("c", 1), 2);

  // A damaged or imported file with a low counter: the IDs present win.
  Spit(m_path,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROFILE NextDeviceID=\"0\" NextLabelID=\"1\">\n"
       "<DEVICE ID=\"5\" ADDRESS=\"x\" PORT=\"1\"/>\n<LABEL ID=\"7\" ALIAS=\"L\"/>\n</PROFILE>\n");
  // The next ID is the larger of the counter and the highest ID present plus one: counter 0 and ID
  // 5 give 6, and the file then stores 7. For the label below, counter 1 and ID 7 give 8, then 9.
  EXPECT_EQ(AddDevice("y", 1), 6);
  EXPECT_EQ(AddLabel("M"), 8);
  pugi::xml_document doc;
  pugi::xml_node profile = Profile(doc);
  EXPECT_STREQ(profile.attribute("NextDeviceID").value(), "7");
  EXPECT_STREQ(profile.attribute("NextLabelID").value(), "9");
}

// A counter that is not a plain number in range gives no ID that could be relied on, so the add
// returns 0. The texts are letters, digits followed by letters, an empty value, a negative number
// and one too large for 32 bits.
TEST_F(DeviceListsTest, ANonNumericCounterFailsTheAddAndLeavesTheFile) {
  for (const char* counter : {"abc", "12ab", "", "-1", "99999999999"}) {
    const std::string text = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROFILE NextDeviceID=\"") +
                             counter + "\" NextLabelID=\"" + counter + "\" Comment=\"c\"/>\n";
    Spit(m_path, text);
    CDeviceListsDevice in = Device("a", 1), out;
    EXPECT_EQ(DeviceLists_WriteDevice(m_path, &in, OPERATE_ADD, &out), 0) << counter;
    CLabel label(-1, "x");
    EXPECT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_ADD), 0) << counter;
    // The caller's label gets an ID only from a successful write, so it still has -1.
    EXPECT_EQ(label.m_id, -1);
    EXPECT_EQ(Slurp(m_path), text) << counter;
  }
}

// Address and port are what a device is found by, so they serve as the key in a modification and
// are not changed by it.
TEST_F(DeviceListsTest, ModifyRewritesNameAndAccountButNeverAddressOrPort) {
  AddDevice("10.0.0.5", 8000, "old");
  CDeviceListsDevice mod = Device("10.0.0.5", 8000, "New name", "operator", "new pw");
  ASSERT_EQ(DeviceLists_WriteDevice(m_path, &mod, OPERATE_MODIFY, nullptr), 1);
  auto devices = Devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].m_identity.m_alias, "New name");
  EXPECT_EQ(devices[0].m_account.m_account, "operator");
  EXPECT_EQ(devices[0].m_account.m_password, "new pw");

  const std::string before = Slurp(m_path);
  CDeviceListsDevice elsewhere = Device("10.0.0.6", 8000, "moved");
  elsewhere.m_identity.m_id = 0;  // address and port set: the ID is not looked at
  // There is no device at 10.0.0.6. The matching ID 0 does not help, because a full address and
  // port rule out the lookup by ID.
  EXPECT_EQ(DeviceLists_WriteDevice(m_path, &elsewhere, OPERATE_MODIFY, nullptr), 0);
  EXPECT_EQ(Slurp(m_path), before);

  // With an empty address and port 0 the ID is used, so device 0 gets the new name.
  CDeviceListsDevice byId = Device("", 0, "by id");
  byId.m_identity.m_id = 0;
  ASSERT_EQ(DeviceLists_WriteDevice(m_path, &byId, OPERATE_MODIFY, nullptr), 1);
  devices = Devices();
  // The empty address and port 0 of the request have not overwritten the stored ones.
  EXPECT_EQ(devices[0].m_identity.m_address, "10.0.0.5");
  EXPECT_EQ(devices[0].m_identity.m_port, 8000);
  EXPECT_EQ(devices[0].m_identity.m_alias, "by id");
}

// An operation that a writer does not handle gives 0 without a write. Some of these codes are
// valid elsewhere: OPERATE_CHANNEL_ADD works for labels but means nothing for a device.
TEST_F(DeviceListsTest, UnknownCodesAndNullDevicesChangeNothing) {
  AddDevice("a", 1);
  const std::string before = Slurp(m_path);
  CDeviceListsDevice d = Device("a", 1);
  CLabel label(-1, "x");
  for (int op : std::initializer_list<int>{0, OPERATE_DELETE_BEGIN, OPERATE_CHANNEL_ADD, OPERATE_CHANNEL_REPLACE, 0x7FFFFFFF}) {
    EXPECT_EQ(DeviceLists_WriteDevice(m_path, &d, op, nullptr), 0) << op;
  }
  for (int op : std::initializer_list<int>{0, OPERATE_DELETE_BEGIN, OPERATE_CHANNEL_SWAP, OPERATE_CHANNEL_MODIFY}) {
    EXPECT_EQ(DeviceLists_WriteLabel(m_path, &label, op), 0) << op;
  }
  // A null object is accepted only with OPERATE_DELETE_ALL, which needs none; here it changes
  // nothing.
  EXPECT_EQ(DeviceLists_WriteDevice(m_path, nullptr, OPERATE_ADD, nullptr), 0);
  EXPECT_EQ(DeviceLists_WriteLabel(m_path, nullptr, OPERATE_MODIFY), 0);
  EXPECT_EQ(Slurp(m_path), before);
}

// Deleting devices does not touch the labels that show them. Their channels stay until
// DeviceLists_PruneLabelChannels removes those whose device ID is no longer in the file; the
// labels themselves remain.
TEST_F(DeviceListsTest, DeleteAllDevicesKeepsLabelsUntilThePrune) {
  const int a = AddDevice("a", 1);
  const int b = AddDevice("b", 1);
  // L1 uses devices 0 and 1, which exist, and 77, which does not, so the first prune takes it from
  // three channels to two.
  AddLabel("L1", {{0, a, 0}, {1, b, 2}, {2, 77, 0}});
  AddLabel("L2", {{0, b, 1}});
  AddLabel("L3");

  // First prune: the channel of device 77 (not in the file) goes.
  DeviceLists_PruneLabelChannels(m_path);
  auto labels = Labels();
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0]->GetChannelCount(), 2);
  EXPECT_EQ(labels[1]->GetChannelCount(), 1);
  const std::string pruned = Slurp(m_path);
  DeviceLists_PruneLabelChannels(m_path);  // nothing more to remove: no write
  // The same bytes as after the first prune, so calling it again does no harm.
  EXPECT_EQ(Slurp(m_path), pruned);

  ASSERT_EQ(DeviceLists_WriteDevice(m_path, nullptr, OPERATE_DELETE_ALL, nullptr), 1);
  EXPECT_TRUE(Devices().empty());
  labels = Labels();
  ASSERT_EQ(labels.size(), 3u);
  // The channels of the deleted devices are still there; the call below is what removes them.
  EXPECT_EQ(labels[0]->GetChannelCount(), 2);
  EXPECT_EQ(DeviceLists_WriteDevice(m_path, nullptr, OPERATE_DELETE_ALL, nullptr), 0);  // none left

  DeviceLists_PruneLabelChannels(m_path);
  labels = Labels();
  ASSERT_EQ(labels.size(), 3u);
  for (const auto& l : labels) EXPECT_EQ(l->GetChannelCount(), 0) << l->m_alias;
  EXPECT_EQ(labels[0]->m_alias, "L1");
}

// Takes one label through the label operations in order, so each block depends on what the one
// before left in the file. Device and label both have ID 0.
TEST_F(DeviceListsTest, LabelWrites) {
  const int dev = AddDevice("a", 1);
  CLabel label(-1, "Lobby");
  label.AddChannel(GUID_NULL, 0, dev, "", 0, "", 3, "", "Door");
  label.AddChannel(GUID_NULL, 1, -1, "", 0, "", 3, "", "");   // names no recorder: skipped
  label.AddChannel(GUID_NULL, 2, dev, "", 0, "", -1, "", "");  // no channel: skipped
  ASSERT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_ADD), 1);
  EXPECT_EQ(label.m_id, 0);

  CLabel read;
  // A label is looked up by its ID; the empty name plays no part.
  CLabel probe(0, "");
  ASSERT_TRUE(DeviceLists_ReadLabel(m_path, &probe, read));
  EXPECT_EQ(read.m_alias, "Lobby");
  // Of the three channels given, those with device -1 or channel -1 were left out, yet the write
  // still counts as done.
  ASSERT_EQ(read.GetChannelCount(), 1);
  EXPECT_EQ(read.Channels()[0]->m_previousAlias, "Door");
  EXPECT_EQ(read.Channels()[0]->m_channelIndex, 3);
  pugi::xml_document doc;
  std::vector<std::string> names;
  for (pugi::xml_attribute a : Profile(doc).child("LABEL").child("CHANNEL").attributes()) names.push_back(a.name());
  EXPECT_EQ(names, (std::vector<std::string>{"ID", "DEVICE_ID", "CAMERA_ID", "PREVIOUS_ALIAS"}));

  // Rename with new channels.
  label.m_alias = "Hall";
  label.RemoveAllChannels();
  label.AddChannel(GUID_NULL, 5, dev, "", 0, "", 0, "", "");
  // A second channel at position 5. The file functions allow this; keeping one channel per
  // position is up to CLabelRegistry::AddLabelChannel.
  label.AddChannel(GUID_NULL, 5, dev, "", 0, "", 1, "", "");
  label.AddChannel(GUID_NULL, 6, dev, "", 0, "", 2, "", "");
  ASSERT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_MODIFY), 1);
  ASSERT_TRUE(DeviceLists_ReadLabel(m_path, &probe, read));
  EXPECT_EQ(read.m_alias, "Hall");
  EXPECT_EQ(read.GetChannelCount(), 3);

  // Deleting position 5 removes every channel there, whatever device it names.
  CLabel del(label.m_guid, label.m_id, "");
  del.AddChannel(GUID_NULL, 5, 999, "", 0, "", 9, "", "");
  ASSERT_EQ(DeviceLists_WriteLabel(m_path, &del, OPERATE_CHANNEL_DELETE), 1);
  ASSERT_TRUE(DeviceLists_ReadLabel(m_path, &probe, read));
  // Both channels at 5 are gone though del named device 999, so with a position given the device
  // is not compared. The one at 6 remains.
  ASSERT_EQ(read.GetChannelCount(), 1);
  EXPECT_EQ(read.Channels()[0]->m_position, 6);
  EXPECT_EQ(DeviceLists_WriteLabel(m_path, &del, OPERATE_CHANNEL_DELETE), 0);  // nothing left at 5

  // Without a position: by device and channel.
  CLabel byDevice(label.m_guid, label.m_id, "");
  // Position -1 switches the match to device and channel, and channel 2 of the device is the one
  // left at position 6.
  byDevice.AddChannel(GUID_NULL, -1, dev, "", 0, "", 2, "", "");
  ASSERT_EQ(DeviceLists_WriteLabel(m_path, &byDevice, OPERATE_CHANNEL_DELETE), 1);
  ASSERT_TRUE(DeviceLists_ReadLabel(m_path, &probe, read));
  EXPECT_EQ(read.GetChannelCount(), 0);
  // The label has no channels any more, so deleting them all is no change and gives 0.
  EXPECT_EQ(DeviceLists_WriteLabel(m_path, &byDevice, OPERATE_CHANNEL_DELETE_ALL), 0);

  // Replace with only invalid channels on a label without channels: nothing to do.
  CLabel invalid(label.m_guid, label.m_id, "");
  invalid.AddChannel(GUID_NULL, 0, -1, "", 0, "", -1, "", "");
  EXPECT_EQ(DeviceLists_WriteLabel(m_path, &invalid, OPERATE_CHANNEL_REPLACE), 0);
  // Channel add appends without looking.
  CLabel add(label.m_guid, label.m_id, "");
  add.AddChannel(GUID_NULL, 3, dev, "", 0, "", 0, "", "");
  ASSERT_EQ(DeviceLists_WriteLabel(m_path, &add, OPERATE_CHANNEL_ADD), 1);
  ASSERT_EQ(DeviceLists_WriteLabel(m_path, &add, OPERATE_CHANNEL_ADD), 1);
  ASSERT_TRUE(DeviceLists_ReadLabel(m_path, &probe, read));
  // The same channel was added twice and stands there twice, at position 3.
  EXPECT_EQ(read.GetChannelCount(), 2);
  // Replace puts the given set in place of what was there, so the two equal channels become one.
  ASSERT_EQ(DeviceLists_WriteLabel(m_path, &add, OPERATE_CHANNEL_REPLACE), 1);
  ASSERT_TRUE(DeviceLists_ReadLabel(m_path, &probe, read));
  EXPECT_EQ(read.GetChannelCount(), 1);
  EXPECT_EQ(read.m_alias, "Hall");  // replace leaves the name
  ASSERT_EQ(DeviceLists_WriteLabel(m_path, &add, OPERATE_CHANNEL_DELETE_ALL), 1);

  // A label not in the file.
  CLabel missing(42, "none");
  // None of these operations creates a missing label; each returns 0.
  for (int op : std::initializer_list<int>{OPERATE_MODIFY, OPERATE_DELETE, OPERATE_CHANNEL_ADD, OPERATE_CHANNEL_REPLACE,
                 OPERATE_CHANNEL_DELETE, OPERATE_CHANNEL_DELETE_ALL}) {
    EXPECT_EQ(DeviceLists_WriteLabel(m_path, &missing, op), 0) << op;
  }
  EXPECT_EQ(AddLabel("Lobby"), 1);  // names may repeat
  ASSERT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_DELETE), 1);
  EXPECT_FALSE(DeviceLists_ReadLabel(m_path, &probe, read));
  // A failed read resets the output, so the label read before is not mistaken for a result.
  EXPECT_EQ(read.m_id, -1);
  ASSERT_EQ(DeviceLists_WriteLabel(m_path, nullptr, OPERATE_DELETE_ALL), 1);
  EXPECT_TRUE(Labels().empty());
  EXPECT_EQ(DeviceLists_WriteLabel(m_path, nullptr, OPERATE_DELETE_ALL), 0);
}

// 65537 is 65536 + 1 and 65536 has its low 16 bits all zero, so any shortening to 16 bits would
// confuse label 65537 with label 1, and device 65537 channel 65536 with device 1 channel 0.
TEST_F(DeviceListsTest, IdsCompareAsFull32BitValues) {
  Spit(m_path,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROFILE NextDeviceID=\"0\" NextLabelID=\"65538\">\n"
       "<LABEL ID=\"65537\" ALIAS=\"wide\">\n"
       "  <CHANNEL ID=\"1\" DEVICE_ID=\"65537\" CAMERA_ID=\"65536\"/>\n"
       "  <CHANNEL ID=\"2\" DEVICE_ID=\"1\" CAMERA_ID=\"0\"/>\n"
       "</LABEL>\n"
       "<LABEL ID=\"1\" ALIAS=\"narrow\"/>\n"
       "</PROFILE>\n");
  // The narrow label stands second in the file, so a shortened compare would stop at the wide one
  // and return the wrong name.
  CLabel probe(1, ""), read;
  ASSERT_TRUE(DeviceLists_ReadLabel(m_path, &probe, read));
  EXPECT_EQ(read.m_alias, "narrow");
  CLabel wide(65537, "");
  ASSERT_TRUE(DeviceLists_ReadLabel(m_path, &wide, read));
  EXPECT_EQ(read.m_alias, "wide");
  EXPECT_EQ(read.m_id, 65537);

  // Writing label 1 touches label 1 only.
  CLabel rename(1, "renamed");
  ASSERT_EQ(DeviceLists_WriteLabel(m_path, &rename, OPERATE_MODIFY), 1);
  ASSERT_TRUE(DeviceLists_ReadLabel(m_path, &wide, read));
  EXPECT_EQ(read.m_alias, "wide");
  EXPECT_EQ(read.GetChannelCount(), 2);

  // Device 1 channel 0 is not device 65537 channel 65536.
  CLabel del(65537, "");
  // No position is given, so device 1 and channel 0 decide. They match the channel at position 2
  // and must leave the one at position 1.
  del.AddChannel(GUID_NULL, -1, 1, "", 0, "", 0, "", "");
  ASSERT_EQ(DeviceLists_WriteLabel(m_path, &del, OPERATE_CHANNEL_DELETE), 1);
  ASSERT_TRUE(DeviceLists_ReadLabel(m_path, &wide, read));
  ASSERT_EQ(read.GetChannelCount(), 1);
  EXPECT_EQ(read.Channels()[0]->m_identity.m_id, 65537);
  EXPECT_EQ(read.Channels()[0]->m_channelIndex, 65536);
}

// Files written by hand or by older versions may hold plain passwords. They can be read as they
// are, and any write of the file encrypts them, even one that concerns only a label.
TEST_F(DeviceListsTest, PasswordsAreStoredEncryptedAndOlderPlainOnesAreEncryptedOnTheNextWrite) {
  Spit(m_path, kHandWritten);
  // A label write is enough to encrypt the plain values of the device elements.
  AddLabel("new");
  const std::string text = Slurp(m_path);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  pugi::xml_document doc;
  pugi::xml_node profile = Profile(doc);
  // Visits direct children of PROFILE only. Device 2 has an empty password, and that is encrypted
  // as well.
  for (pugi::xml_node d : profile.children("DEVICE")) {
    EXPECT_TRUE(CPasswordCipher::IsEncrypted(d.attribute("PASSWORD").value())) << d.attribute("ID").value();
  }
  // The nested DEVICE is not ours and stays as it was.
  EXPECT_STREQ(profile.child("GROUP").child("DEVICE").attribute("ADDRESS").value(), "nested");
  auto devices = Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].m_account.m_password, "s3cret");
  EXPECT_EQ(devices[1].m_account.m_password, "");
  // The rest of the older file is as it was: the LABEL with its channels.
  auto labels = Labels();
  // The two labels of the older file and the new one.
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0]->GetChannelCount(), 3);
}

// A value the current key cannot open may still be good for another key, so it must not be lost
// through an unrelated write or a change of name.
TEST_F(DeviceListsTest, AValueThatDoesNotDecryptReadsEmptyAndStaysInTheFile) {
  AddDevice("a", 1, "pw-a");
  AddDevice("b", 1, "pw-b");
  // Another user's key (or a damaged value).
  pugi::xml_document doc;
  pugi::xml_node profile = Profile(doc);
  const std::string foreign = "enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  // The first child is device a, added first. The value goes in through pugixml, because the
  // writer would encrypt it as an ordinary password.
  profile.first_child().attribute("PASSWORD").set_value(foreign.c_str());
  ASSERT_TRUE(doc.save_file(m_path.c_str()));

  auto devices = Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].m_account.m_password, "");
  // The flag tells an unreadable password from one that really is empty.
  EXPECT_TRUE(devices[0].m_passwordUnreadable);
  EXPECT_EQ(devices[1].m_account.m_password, "pw-b");
  EXPECT_FALSE(devices[1].m_passwordUnreadable);

  // Other writes, and a modification of that device's name, keep the value.
  AddLabel("L");
  // The copy carries m_passwordUnreadable with it; while that is set, the writer keeps the stored
  // value and does not encrypt the empty password over it.
  CDeviceListsDevice mod = devices[0];
  mod.m_identity.m_alias = "renamed";
  ASSERT_EQ(DeviceLists_WriteDevice(m_path, &mod, OPERATE_MODIFY, nullptr), 1);
  pugi::xml_document after;
  EXPECT_EQ(foreign, Profile(after).first_child().attribute("PASSWORD").value());
  // A new password from the operator replaces it.
  mod.m_passwordUnreadable = false;
  // Only with the flag cleared is the password in the object taken as the new one.
  mod.m_account.m_password = "fresh";
  ASSERT_EQ(DeviceLists_WriteDevice(m_path, &mod, OPERATE_MODIFY, nullptr), 1);
  EXPECT_EQ(Devices()[0].m_account.m_password, "fresh");
}

// With no cipher set, any write that would put or leave a plain password in the file is refused.
TEST_F(DeviceListsTest, WithoutAKeyNoPasswordIsWrittenInTheClear) {
  Spit(m_path, kHandWritten);
  DeviceLists_SetPasswordCipher(nullptr);
  const std::string before = Slurp(m_path);
  CDeviceListsDevice added = Device("n", 1);
  EXPECT_EQ(DeviceLists_WriteDevice(m_path, &added, OPERATE_ADD, nullptr), 0);
  CLabel label(-1, "x");
  EXPECT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_ADD), 0);  // would leave s3cret in the clear
  EXPECT_EQ(label.m_id, -1);
  EXPECT_EQ(Slurp(m_path), before);
}

// The file is changed in memory and then saved, and results go to the caller only after the save.
// So a save that fails must show neither in the file nor in the objects passed in.
TEST_F(DeviceListsTest, AFailedSaveLeavesFileAndCallerObjectsUnchanged) {
  AddDevice("a", 1);
  const int labelId = AddLabel("L", {{0, 0, 0}});
  const std::string before = Slurp(m_path);
  // Makes the save step of each following write fail, while reading and changing work as usual.
  DeviceLists_SetFault([](int stage, const std::string&) { return stage == DEVICELISTS_STAGE_SAVE; });

  CDeviceListsDevice in = Device("b", 2), out;
  out.m_identity.m_alias = "untouched";
  EXPECT_EQ(DeviceLists_WriteDevice(m_path, &in, OPERATE_ADD, &out), 0);
  EXPECT_EQ(out.m_identity.m_alias, "untouched");
  // Still the default -1, so the caller cannot take the ID of a device that was not stored.
  EXPECT_EQ(out.m_identity.m_id, -1);
  CLabel label(-1, "M");
  EXPECT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_ADD), 0);
  EXPECT_EQ(label.m_id, -1);
  CLabel existing(labelId, "renamed");
  for (int op : std::initializer_list<int>{OPERATE_MODIFY, OPERATE_DELETE, OPERATE_CHANNEL_DELETE_ALL}) {
    EXPECT_EQ(DeviceLists_WriteLabel(m_path, &existing, op), 0) << op;
  }
  EXPECT_EQ(DeviceLists_WriteDevice(m_path, nullptr, OPERATE_DELETE_ALL, nullptr), 0);
  // Pruning returns no result, so the comparison of the file below is the only check on it.
  DeviceLists_PruneLabelChannels(m_path);
  EXPECT_EQ(Slurp(m_path), before);

  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(m_dir)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);  // no temporary left behind
}

// Every write reads the whole file, changes it and saves it again. If two writers overlapped, the
// later save would wipe out what the other had just added, and fewer than 40 entries would remain.
TEST_F(DeviceListsTest, DeviceAndLabelWritersOnTwoThreadsLoseNothing) {
  constexpr int kEach = 40;
  std::thread devices([&] {
    for (int i = 0; i < kEach; ++i) {
      CDeviceListsDevice d = Device("10.0.0." + std::to_string(i), 8000);
      EXPECT_EQ(DeviceLists_WriteDevice(m_path, &d, OPERATE_ADD, nullptr), 1);
    }
  });
  std::thread labels([&] {
    for (int i = 0; i < kEach; ++i) {
      CLabel label(-1, "L" + std::to_string(i));
      // The device with this ID may not be in the file yet; the writer does not check, so the two
      // threads need not wait for each other.
      label.AddChannel(GUID_NULL, 0, i, "", 0, "", 0, "", "");
      EXPECT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_ADD), 1);
      label.m_alias += "!";
      // Relies on the ID that the add has just put into the label, so it also shows that this ID
      // belongs to this label.
      EXPECT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_MODIFY), 1);
    }
  });
  // Both threads must have ended before the file is read, or the counts would depend on timing.
  devices.join();
  labels.join();
  auto readDevices = Devices();
  auto readLabels = Labels();
  ASSERT_EQ(readDevices.size(), size_t(kEach));
  ASSERT_EQ(readLabels.size(), size_t(kEach));
  std::set<int> deviceIds, labelIds;
  for (const auto& d : readDevices) deviceIds.insert(d.m_identity.m_id);
  for (const auto& l : readLabels) {
    labelIds.insert(l->m_id);
    // The mark was added by the second write of each label, so it is missing if a modification was
    // lost.
    EXPECT_EQ(l->m_alias.back(), '!');
    EXPECT_EQ(l->GetChannelCount(), 1);
  }
  // Sets drop duplicates, so 40 entries mean that no ID was given twice.
  EXPECT_EQ(deviceIds.size(), size_t(kEach));
  EXPECT_EQ(labelIds.size(), size_t(kEach));
}

// Sends awkward texts through the file: characters with a meaning in XML, text outside ASCII,
// format specifiers, outer spaces and nothing at all. Tabs and line breaks are the delicate ones,
// since an XML parser turns them into spaces in an attribute unless they were written as character
// references.
TEST_F(DeviceListsTest, WhatIsWrittenReadsBackAsItWas) {
  const std::vector<std::string> texts = {
      "plain", "quote\" apostrophe' lt< gt> amp&", "\xE0\xB8\x84\xE0\xB8\xA7\xE0\xB8\xB2\xE0\xB8\xA1 \xE3\x82\xB3",
      "tab\tand\nnewline", "%s %n %d", "  spaced  ", ""};
  for (size_t i = 0; i < texts.size(); ++i) {
    // The same text serves as alias, account and password, so it takes both the plain and the
    // encrypted way.
    CDeviceListsDevice in = Device("host-" + std::to_string(i), 1000 + static_cast<int>(i), texts[i], texts[i],
                                   texts[i]);
    if (texts[i].empty()) in.m_identity.m_alias.clear();  // an empty alias is written as it is
    ASSERT_EQ(DeviceLists_WriteDevice(m_path, &in, OPERATE_ADD, nullptr), 1) << i;
    CLabel label(-1, texts[i]);
    // The index doubles as position and device ID. Positions end at 31, which limits how many
    // texts the list can hold.
    label.AddChannel(GUID_NULL, static_cast<int32_t>(i), static_cast<int32_t>(i), "", 0, "", 1, "", texts[i]);
    ASSERT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_ADD), 1) << i;
  }
  auto devices = Devices();
  auto labels = Labels();
  ASSERT_EQ(devices.size(), texts.size());
  ASSERT_EQ(labels.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // IDs start at 0 in a new file and follow the order of adding, so they equal the index.
    EXPECT_EQ(devices[i].m_identity.m_id, static_cast<int>(i));
    EXPECT_EQ(devices[i].m_identity.m_address, "host-" + std::to_string(i));
    EXPECT_EQ(devices[i].m_identity.m_port, 1000 + static_cast<int>(i));
    EXPECT_EQ(devices[i].m_identity.m_alias, texts[i]) << i;
    EXPECT_EQ(devices[i].m_account.m_account, texts[i]) << i;
    EXPECT_EQ(devices[i].m_account.m_password, texts[i]) << i;
    EXPECT_EQ(labels[i]->m_id, static_cast<int>(i));
    EXPECT_EQ(labels[i]->m_alias, texts[i]) << i;
    ASSERT_EQ(labels[i]->GetChannelCount(), 1);
    EXPECT_EQ(labels[i]->Channels()[0]->m_position, static_cast<int>(i));
    EXPECT_EQ(labels[i]->Channels()[0]->m_previousAlias, texts[i]) << i;
  }
}

namespace {
// A system key store that keeps its key across runs and answers only while reachable.
class SwitchableStore : public IKeyStore {
 public:
  bool reachable = true;
  // Says whether a key was ever stored, as key itself has a value from the start.
  bool hasKey = false;
  CipherKey key{};
  KeyStoreStatus ReadKey(CipherKey& out, std::string& error) override {
    // Checked before hasKey: a store that does not answer cannot say that it has no key. The two
    // results must stay apart, because only NotFound allows a new key to be made.
    if (!reachable) {
      error = "dismissed";
      return KeyStoreStatus::Unreachable;
    }
    if (!hasKey) return KeyStoreStatus::NotFound;
    out = key;
    return KeyStoreStatus::Ok;
  }
  KeyStoreStatus WriteKey(const CipherKey& in, std::string& error) override {
    // A refused write leaves key and hasKey as they were.
    if (!reachable) {
      error = "dismissed";
      return KeyStoreStatus::Unreachable;
    }
    key = in;
    hasKey = true;
    return KeyStoreStatus::Ok;
  }
};
}  // namespace

// Runs with the system store reachable, out of reach, reachable again, a password added in
// each: a store that does not answer never makes a stored password unreadable later.
TEST_F(DeviceListsTest, AKeyStoreThatDoesNotAnswerNeverLosesAPassword) {
  // Both stores live outside the loop and so keep their keys from run to run, while the cipher is
  // made anew each time.
  SwitchableStore system;
  CFileKeyStore file(m_dir + "/run-config");
  // One start of the program: whether the store answers, which device is added, and what can be
  // read afterwards.
  struct Run {
    bool reachable;
    const char* address;    // the device added in this run
    bool added;             // whether its password could be stored
    std::vector<std::pair<std::string, std::string>> readable;  // address, password, after the add
    std::vector<std::string> unreadable;
  } runs[] = {
      {true, "r1", true, {{"r1", "pw-r1"}}, {}},
      // The key of r1 is out of reach: no new key is made beside it, so r2 cannot be stored yet.
      {false, "r2", false, {}, {"r1"}},
      {true, "r3", true, {{"r1", "pw-r1"}, {"r3", "pw-r3"}}, {}},
      {true, "r2", true, {{"r1", "pw-r1"}, {"r3", "pw-r3"}, {"r2", "pw-r2"}}, {}},
  };
  for (size_t i = 0; i < std::size(runs); ++i) {
    const Run& run = runs[i];
    SCOPED_TRACE("run " + std::to_string(i + 1));
    system.reachable = run.reachable;
    CPasswordCipher cipher(&system, &file);  // a fresh process, which loads the key at start-up
    cipher.LoadKey();
    DeviceLists_SetPasswordCipher(&cipher);
    // Taken before the add, so a refused one can be shown to have left the file alone.
    const std::string before = Slurp(m_path);
    CDeviceListsDevice in = Device(run.address, 1, "", "admin", std::string("pw-") + run.address);
    EXPECT_EQ(DeviceLists_WriteDevice(m_path, &in, OPERATE_ADD, nullptr), run.added ? 1 : 0);
    if (!run.added) {
      EXPECT_EQ(Slurp(m_path), before);
    }
    // A label write in the same run leaves the values that this run cannot open as they are.
    AddLabel("run" + std::to_string(i + 1));
    std::map<std::string, CDeviceListsDevice> byAddress;
    // Looked up by address because the order in the file follows the runs, and r2 comes in only at
    // the fourth.
    for (const auto& d : Devices()) byAddress[d.m_identity.m_address] = d;
    for (const auto& [address, password] : run.readable) {
      ASSERT_TRUE(byAddress.count(address)) << address;
      EXPECT_FALSE(byAddress[address].m_passwordUnreadable) << address;
      EXPECT_EQ(byAddress[address].m_account.m_password, password);
    }
    for (const std::string& address : run.unreadable) {
      ASSERT_TRUE(byAddress.count(address)) << address;
      EXPECT_TRUE(byAddress[address].m_passwordUnreadable) << address;
    }
    // The cipher ends with this round, so the pointer to it has to be replaced before the next
    // use.
    DeviceLists_SetPasswordCipher(m_cipher.get());
  }
  // No key file was made while the system store was out of reach.
  EXPECT_FALSE(std::filesystem::exists(file.GetFilePath()));
}

// A fresh setup without the system store keeps its key in the file; the store, once there,
// takes that key over and later runs without it still read everything.
TEST_F(DeviceListsTest, AKeyFileMadeWithoutTheSystemStoreStaysUsable) {
  // Starts without a key, as on a first installation.
  SwitchableStore system;
  CFileKeyStore file(m_dir + "/run-config");
  // The first run makes the key file, the second hands its key to the system store, and the third
  // has only the file again. Had the second run made a key of its own, the third could not open
  // what it wrote.
  const bool reachable[] = {false, true, false};
  for (size_t i = 0; i < std::size(reachable); ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    system.reachable = reachable[i];
    CPasswordCipher cipher(&system, &file);
    cipher.LoadKey();
    DeviceLists_SetPasswordCipher(&cipher);
    const std::string address = "d" + std::to_string(i);
    CDeviceListsDevice in = Device(address, 1, "", "admin", "pw-" + address);
    EXPECT_EQ(DeviceLists_WriteDevice(m_path, &in, OPERATE_ADD, nullptr), 1);
    const auto devices = Devices();
    ASSERT_EQ(devices.size(), i + 1);
    // Goes through the devices of the earlier runs as well, so by the third run all three
    // passwords have to open with one key.
    for (size_t k = 0; k <= i; ++k) {
      EXPECT_FALSE(devices[k].m_passwordUnreadable) << k;
      EXPECT_EQ(devices[k].m_account.m_password, "pw-d" + std::to_string(k));
    }
    DeviceLists_SetPasswordCipher(m_cipher.get());
  }
  // The key reached the system store in the second run, the only one in which it answered.
  EXPECT_TRUE(system.hasKey);
}

// The new text is checked before it replaces anything, so content that is no device list costs
// nothing: the call returns false with a message and the old file stays.
TEST_F(DeviceListsTest, ReplacingTheWholeFileTakesOnlyADeviceList) {
  AddDevice("10.0.0.1", 8000);
  const std::string before = Slurp(m_path);
  std::string error;
  // An empty text, no XML, a foreign root and a tag that is not closed.
  for (const char* bad : {"", "not xml", "<SETTINGS/>", "<PROFILE><DEVICE></PROFILE>"}) {
    EXPECT_FALSE(DeviceLists_ReplaceFile(m_path, bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Slurp(m_path), before) << bad;
  }
  // The counter 8 fits the device ID 7, so the next device added gets 8.
  const std::string imported =
      "<?xml version=\"1.0\"?><PROFILE NextDeviceID=\"8\" NextLabelID=\"0\">"
      "<DEVICE ID=\"7\" ADDRESS=\"10.0.0.9\" PORT=\"9000\" ALIAS=\"Gate\" ACCOUNT=\"op\" PASSWORD=\"\"/></PROFILE>";
  ASSERT_TRUE(DeviceLists_ReplaceFile(m_path, imported, &error)) << error;
  const auto devices = Devices();
  // The device from before is gone: the file is replaced, not merged.
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].m_identity.m_id, 7);
  EXPECT_EQ(devices[0].m_identity.m_address, "10.0.0.9");
  // The replaced file goes on working with the usual writers.
  EXPECT_EQ(AddDevice("10.0.0.2", 8000), 8);
}
