// Device-list files and settings packages that a hostile package or a damaged disk may bring.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "PakrelTestFiles.h"
#include "device/DeviceLists.h"
#include "interfaces/DeviceOperate.h"
#include "pakrel/Pakrel.h"
#include "support/DeviceListsFiles.h"

namespace {

// Binary mode keeps the bytes exactly as given, so a later Slurp can be compared with the same
// string. The stream closes as the function returns, so the next read finds the text flushed.
void Spit(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// A device list whose only label names a device that is not listed (so the start-up prune
// rewrites it), with `depth` further elements nested inside its channel.
std::string DeepDeviceList(int depth) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROFILE NextDeviceID=\"1\" NextLabelID=\"1\">"
      "<DEVICE ID=\"0\" ADDRESS=\"10.0.0.5\" PORT=\"8000\" ALIAS=\"Yard\" ACCOUNT=\"admin\" PASSWORD=\"\"/>"
      "<LABEL ID=\"0\" ALIAS=\"Lobby\"><CHANNEL ID=\"0\" DEVICE_ID=\"7\" CAMERA_ID=\"0\" PREVIOUS_ALIAS=\"\">";
  // All openings come before all closings, so the elements nest instead of standing side by side:
  // depth 2 gives <X><X></X></X>. Counting PROFILE as level 1, the innermost element lies at level
  // 3 + depth.
  for (int i = 0; i < depth; ++i) text += "<X>";
  for (int i = 0; i < depth; ++i) text += "</X>";
  return text + "</CHANNEL></LABEL></PROFILE>\n";
}

class HostileDeviceListTest : public DeviceListsFilesTest {};

TEST_F(HostileDeviceListTest, ADocumentDeeperThanTheFormatIsRefusedAndLeftAsItIs) {
  // Depth 3 is the format's own (PROFILE > LABEL > CHANNEL); one more level is refused.
  for (int depth : {1, 2000}) {
    SCOPED_TRACE(depth);
    const std::string deep = DeepDeviceList(depth);
    Spit(m_path, deep);
    DeviceLists_PruneLabelChannels(m_path);  // the start-up pass that used to save it
    // The prune pass hands back no result here, so the bytes are the evidence. Its label names the
    // unlisted device 7, so a pass that accepted the document would have had a channel to drop and
    // a file to save.
    EXPECT_EQ(DeviceListsFiles_Slurp(m_path), deep);

    std::vector<CDeviceListsDevice> devices;
    // The readers return a count of entries, so -1 keeps a refused file apart from a list that is
    // merely empty.
    EXPECT_EQ(DeviceLists_ReadDevices(m_path, devices), -1);
    std::vector<std::unique_ptr<CLabel>> labels;
    EXPECT_EQ(DeviceLists_ReadLabels(m_path, labels), -1);
    CDeviceListsDevice device;
    // This address is not in the file, so a clash with a listed device cannot be what makes the
    // write return -1.
    device.m_identity = CDeviceIdentity("10.0.0.9", 554, "x", -1);
    EXPECT_EQ(DeviceLists_WriteDevice(m_path, &device, OPERATE_ADD, nullptr), -1);
    EXPECT_EQ(DeviceListsFiles_Slurp(m_path), deep);
  }
}

TEST_F(HostileDeviceListTest, TheFormatsOwnDepthStillReadsAndPrunes) {
  Spit(m_path, DeepDeviceList(0));
  std::vector<std::unique_ptr<CLabel>> labels;
  ASSERT_EQ(DeviceLists_ReadLabels(m_path, labels), 1);
  EXPECT_EQ(labels[0]->Channels().size(), 1u);
  DeviceLists_PruneLabelChannels(m_path);
  // The same vector goes in again, so the read has to replace its content. If it appended,
  // labels[0] would still be the label with one channel and the next check would fail.
  ASSERT_EQ(DeviceLists_ReadLabels(m_path, labels), 1);
  EXPECT_EQ(labels[0]->Channels().size(), 0u);  // device 7 is not listed
}

TEST_F(HostileDeviceListTest, AFileLargerThanTheFormatNeedsIsNotReadAndNotRewritten) {
  // The document is only two levels deep, so its size is what gets it refused. The loop stops at
  // the first length above 4 MiB, which leaves the file over that mark by no more than one element
  // and the closing tag.
  std::string wide = "<PROFILE NextDeviceID=\"0\" NextLabelID=\"0\">";
  while (wide.size() <= 4 * 1024 * 1024) wide += "<DEVICE ID=\"1\" ADDRESS=\"a\" PORT=\"1\" ALIAS=\"" + std::string(200, 'w') + "\"/>";
  wide += "</PROFILE>";
  Spit(m_path, wide);
  std::vector<CDeviceListsDevice> devices;
  EXPECT_EQ(DeviceLists_ReadDevices(m_path, devices), -1);
  EXPECT_TRUE(devices.empty());
  CLabel label(-1, "L");
  // A file that cannot be read gives -1, while a readable file whose new content is not saved
  // gives 0, as in the next test.
  EXPECT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_ADD), -1);
  EXPECT_EQ(DeviceListsFiles_Slurp(m_path), wide);
}

TEST_F(HostileDeviceListTest, AWriteThatWouldGrowTheFilePastTheCapIsNotSaved) {
  // Under the cap as it stands; its plain passwords take some room more once stored encrypted.
  std::string text = "<PROFILE NextDeviceID=\"0\" NextLabelID=\"0\">\n";
  // The text stops near 3,891,200 bytes, about 303,000 short of 4 MiB. At some 80 bytes an element
  // that is over 48,000 devices, so seven more bytes for each password already pass the mark.
  for (int i = 0; text.size() < 3800 * 1024; ++i) {
    text += "<DEVICE ID=\"" + std::to_string(i) + "\" ADDRESS=\"a" + std::to_string(i) +
            "\" PORT=\"1\" ALIAS=\"\" ACCOUNT=\"\" PASSWORD=\"p\"/>\n";
  }
  text += "</PROFILE>\n";
  Spit(m_path, text);
  std::vector<CDeviceListsDevice> devices;
  // This has to hold before the write: if the file were refused here, the unchanged bytes below
  // would say nothing about the size of the result.
  ASSERT_GT(DeviceLists_ReadDevices(m_path, devices), 0);
  CLabel label(-1, "L");
  EXPECT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_ADD), 0);
  EXPECT_EQ(DeviceListsFiles_Slurp(m_path), text);  // still the file the program can read
}

TEST_F(HostileDeviceListTest, AFullListIsSavedWithoutIndentationAndFarBelowAMegabyte) {
  for (int d = 0; d < 128; ++d) {
    CDeviceListsDevice device;
    device.m_identity = CDeviceIdentity("10.0." + std::to_string(d / 250) + "." + std::to_string(d % 250), 8000,
                                        "Recorder " + std::to_string(d), -1);
    device.m_account = CDeviceAccount("admin", "password");
    ASSERT_EQ(DeviceLists_WriteDevice(m_path, &device, OPERATE_ADD, nullptr), 1);
  }
  for (int l = 0; l < 128; ++l) {
    CLabel label(-1, "Label " + std::to_string(l));
    for (int p = 0; p < 32; ++p) label.AddChannel(GUID_NULL, p, p, "", 0, "", p % 16, "", "Camera " + std::to_string(p));
    ASSERT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_ADD), 1);
  }
  const std::string saved = DeviceListsFiles_Slurp(m_path);
  // The 4,096 channels alone allow fewer than 256 bytes each under this limit, so a longer channel
  // element or added indentation can break it.
  EXPECT_LT(saved.size(), 1024u * 1024u);
  std::istringstream lines(saved);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_FALSE(!line.empty() && (line[0] == '\t' || line[0] == ' ')) << "line " << count << ": " << line;
  }
  // 128 labels with 32 channels each make 4,224 lines, and the 128 devices come on top. A file
  // saved as one long line would pass the indentation check above but give a count of 1 here.
  EXPECT_GT(count, 128 + 128 * 32);  // still one element a line
  std::vector<std::unique_ptr<CLabel>> labels;
  EXPECT_EQ(DeviceLists_ReadLabels(m_path, labels), 128);
}

// A stored password follows its device: the same value under another address or account
// does not open, and values of older files are stored bound on the next write.
TEST_F(HostileDeviceListTest, AnEnc1PasswordIsRewrittenBoundAndABoundOneDoesNotOpenElsewhere) {
  std::string unbound;
  ASSERT_TRUE(m_cipher->Encrypt("s3cret", unbound));
  // This guards the premise: a value encrypted without naming a device must carry the older
  // prefix, or the rewrite checked below would prove nothing.
  ASSERT_EQ(unbound.substr(0, 5), "enc1:");
  Spit(m_path, "<?xml version=\"1.0\"?><PROFILE NextDeviceID=\"2\" NextLabelID=\"0\">"
               "<DEVICE ID=\"0\" ADDRESS=\"10.0.0.5\" PORT=\"8000\" ALIAS=\"Yard\" ACCOUNT=\"admin\" PASSWORD=\"" +
                   unbound + "\"/>"
               "<DEVICE ID=\"1\" ADDRESS=\"10.0.0.6\" PORT=\"8000\" ALIAS=\"Gate\" ACCOUNT=\"admin\" PASSWORD=\"plain\"/>"
               "</PROFILE>");
  std::vector<CDeviceListsDevice> devices;
  ASSERT_EQ(DeviceLists_ReadDevices(m_path, devices), 2);
  EXPECT_EQ(devices[0].m_account.m_password, "s3cret");  // older values read as before

  CLabel label(-1, "L");
  ASSERT_EQ(DeviceLists_WriteLabel(m_path, &label, OPERATE_ADD), 1);  // any write rewrites them
  pugi::xml_document doc;
  // The file is parsed directly because DeviceLists_ReadDevices hands out opened passwords and
  // would hide the stored prefix. The parsed document also serves as the intact copy that the loop
  // below puts back.
  ASSERT_TRUE(doc.load_file(m_path.c_str()));
  std::vector<std::string> stored;
  for (pugi::xml_node d : doc.child("PROFILE").children("DEVICE")) stored.push_back(d.attribute("PASSWORD").value());
  ASSERT_EQ(stored.size(), 2u);
  for (const std::string& s : stored) EXPECT_EQ(s.substr(0, 5), "enc2:") << s;
  ASSERT_EQ(DeviceLists_ReadDevices(m_path, devices), 2);
  EXPECT_EQ(devices[0].m_account.m_password, "s3cret");
  EXPECT_EQ(devices[1].m_account.m_password, "plain");

  // A package made from this file with another ADDRESS (or ACCOUNT) keeps no usable password.
  for (const auto& [attribute, value] : {std::pair{"ADDRESS", "10.9.9.9"}, std::pair{"ACCOUNT", "root"},
                                         std::pair{"PORT", "8001"}}) {
    pugi::xml_document moved;
    ASSERT_TRUE(moved.load_file(m_path.c_str()));
    // child() returns the first match, so only the device with ID 0 is altered and its stored
    // password is left as it was.
    moved.child("PROFILE").child("DEVICE").attribute(attribute).set_value(value);
    ASSERT_TRUE(moved.save_file(m_path.c_str()));
    // The device stays in the list although its password no longer opens. The loss shows as an
    // empty password with m_passwordUnreadable set, not as a failed read.
    ASSERT_EQ(DeviceLists_ReadDevices(m_path, devices), 2);
    EXPECT_EQ(devices[0].m_account.m_password, "") << attribute;
    EXPECT_TRUE(devices[0].m_passwordUnreadable) << attribute;
    // Putting the intact file back keeps the cases apart. Otherwise the changed ADDRESS would
    // still be there in the ACCOUNT round and would explain the failure by itself.
    ASSERT_TRUE(doc.save_file(m_path.c_str()));
  }
}

// A modification that changes the account stores the kept password bound to the new account.
TEST_F(HostileDeviceListTest, AModifiedAccountTakesItsPasswordAlong) {
  CDeviceListsDevice device;
  device.m_identity = CDeviceIdentity("10.0.0.5", 8000, "Yard", -1);
  device.m_account = CDeviceAccount("admin", "first");
  ASSERT_EQ(DeviceLists_WriteDevice(m_path, &device, OPERATE_ADD, nullptr), 1);
  CDeviceListsDevice stored;
  ASSERT_TRUE(DeviceLists_ReadDevice(m_path, &device.m_identity, stored));
  ASSERT_EQ(stored.m_account.m_password, "first");
  // Only the account changes, and the password is still the opened text from the read above. The
  // write therefore has to store it again for "root", since a value bound to "admin" would not
  // open.
  stored.m_account.m_account = "root";
  ASSERT_EQ(DeviceLists_WriteDevice(m_path, &stored, OPERATE_MODIFY, nullptr), 1);
  CDeviceListsDevice again;
  ASSERT_TRUE(DeviceLists_ReadDevice(m_path, &device.m_identity, again));
  EXPECT_EQ(again.m_account.m_account, "root");
  EXPECT_EQ(again.m_account.m_password, "first") << DeviceListsFiles_Slurp(m_path);
  EXPECT_FALSE(again.m_passwordUnreadable);
}

// Each 32-bit tag is written as four bytes, lowest first, whatever the byte order of the machine:
// 0x11223344 becomes 44 33 22 11. The three tags give 12 bytes, and the tests pass the same tags
// to OpenPackageBuffer.
const std::string kTags = [] {
  std::string text;
  for (uint32_t tag : {PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3})
    for (int i = 0; i < 4; ++i) text.push_back(char((tag >> (8 * i)) & 0xFF));
  return text;
}();

TEST(HostilePackage, APackageWithADeepProfileIsRefusedAndWritesNothing) {
  CTempDataHome home("orla-hostile-package");
  const std::string before = "<PROFILE NextDeviceID=\"0\" NextLabelID=\"0\"/>";
  WriteAll(home.Data() / "DeviceLists.xml", before);
  // The nested tags take 7 bytes a level, about 1.4 million bytes in all, but they repeat so
  // evenly that the zip stays under the 8 KiB checked below.
  const std::string deep = DeepDeviceList(200000);
  const std::string package = MakeZip({{"DeviceLists.xml", deep}}, &kTags);
  EXPECT_LT(package.size(), 8u * 1024u);  // a few kilobytes carry it

  IPakrelPackageOperation* op = CreatePackageOperation(0);
  ASSERT_NE(op, nullptr);
  op->Begin();
  ASSERT_TRUE(op->AddFile("DeviceLists.xml", PAKREL_FOLDER_APPDATA, "OrlaMica"));
  EXPECT_NE(op->OpenPackageBuffer(package.data(), package.size(), PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3), 0);
  // Unpack is called although opening failed, to show that a caller who ignores the first result
  // still gets an error and an untouched DeviceLists.xml.
  EXPECT_NE(op->Unpack(1), 0);
  op->Release();
  EXPECT_EQ(ReadAll(home.Data() / "DeviceLists.xml"), before);

  // The format's own depth is still accepted.
  op = CreatePackageOperation(0);
  op->Begin();
  ASSERT_TRUE(op->AddFile("DeviceLists.xml", PAKREL_FOLDER_APPDATA, "OrlaMica"));
  const std::string plain = MakeZip({{"DeviceLists.xml", DeepDeviceList(0)}}, &kTags);
  // This package is opened but not unpacked, so the check is about acceptance alone and the file
  // in the data folder is not replaced.
  EXPECT_EQ(op->OpenPackageBuffer(plain.data(), plain.size(), PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3), 0)
      << op->GetLastError();
  op->Release();
}

TEST_F(HostileDeviceListTest, ReplacingTheFileRefusesADeepDocument) {
  std::string error;
  EXPECT_FALSE(DeviceLists_ReplaceFile(m_path, DeepDeviceList(50), &error));
  // The message is checked so that a refusal for some other reason, such as a failed write, does
  // not pass as the depth check.
  EXPECT_NE(error.find("deeper"), std::string::npos) << error;
  EXPECT_TRUE(DeviceLists_ReplaceFile(m_path, DeepDeviceList(0), &error)) << error;
}

}  // namespace
