// Host callbacks on a real device manager and a private data folder.
#include <QMdiArea>
#include <QMdiSubWindow>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "ShellTestSupport.h"
#include "device/DeviceLists.h"
#include "foundation/Text.h"
#include "shell/HostCallbackTable.h"

namespace {

// Calls the host callbacks as a plug-in would, then compares three views: the callback's answer,
// the device manager's registry and the lists file. Tests create the main window themselves with
// MakeFrame, because some check what the callbacks answer before it exists.
class HostCallbacksTest : public ShellFrameTest {
 protected:
  // Answers what the callback answers: the new device's ID from 0 up, or a negative refusal code.
  // Alias and account are fixed, so tests vary the address, port and password.
  int Add(const char16_t* address, int port, const char16_t* password = u"secret") {
    return Device_Add(address, port, u"Yard", u"admin", password);
  }
  // GUID_NULL means that the manager has no such device, which lets the removal tests ask for
  // presence and absence alike.
  GUID GuidOf(const char* address, int port) {
    CDevice out;
    return m_frame->DeviceManager()->GetDeviceByAddress(address, port, &out) ? out.GetGUID() : GUID_NULL;
  }
  // The registered device's password: kept only in its stored form, bound to the device's
  // address, port and account, and opening to the password answered.
  std::string Kept(const char* address, int port) {
    CDevice registered;
    EXPECT_TRUE(m_frame->DeviceManager()->GetDeviceByAddress(address, port, &registered));
    const std::string& kept = registered.m_account.m_password;
    EXPECT_TRUE(kept.starts_with(CPasswordCipher::kBoundPrefix)) << kept;
    std::string plain;
    // Built from the values registered now, so the password has to be bound to the current account
    // and not to one the device had earlier.
    const CPasswordBinding binding{address, port, registered.m_account.m_account};
    EXPECT_EQ(m_cipher->Decrypt(kept, binding, plain), CPasswordCipher::DecryptResult::Decrypted);
    return plain;
  }
  CDeviceListsDevice Stored(const char* address, int port) {
    CDeviceListsDevice out;
    // The probe has -1 for an ID: address and port find the entry, and the ID in the result is the
    // one read from the file.
    const CDeviceIdentity probe(address, port, -1);
    EXPECT_TRUE(DeviceLists_ReadDevice(m_listsPath, &probe, out));
    return out;
  }
};

TEST_F(HostCallbacksTest, AddAnswersTheNewIdsThenRefusesTheFullListAndAStoredAddress) {
  MakeFrame();
  EXPECT_EQ(Add(u"127.0.0.1", 1), 0);
  EXPECT_EQ(Add(u"127.0.0.1", 2), 1);
  EXPECT_EQ(Add(u"127.0.0.1", 1), -3);  // address and port already stored
  // Ports 3 to 128 are 126 more devices, which with the two above make 128. The refused duplicate
  // took no place. ASSERT ends the loop at the first refusal instead of reporting every later one.
  for (int port = 3; port <= 128; ++port) ASSERT_GE(Add(u"127.0.0.1", port), 0) << port;
  EXPECT_EQ(m_frame->DeviceManager()->GetDeviceCount(true), 128);
  // Reading inside a lambda closes the stream before the next call can write the same file.
  const std::string before = [&] {
    std::ifstream in(m_listsPath);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // The 129th device gets -2, a different code from the -3 of a stored address, so a caller can
  // tell a full list from a duplicate.
  EXPECT_EQ(Add(u"127.0.0.1", 129), -2);
  std::ifstream in(m_listsPath);
  // Compares the whole text, so the refused add must not have changed anything in the file, not
  // even a counter.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
  std::vector<CDeviceListsDevice> listed;
  EXPECT_EQ(DeviceLists_ReadDevices(m_listsPath, listed), 128);
}

TEST_F(HostCallbacksTest, StoredPasswordsAreEncryptedUnderAPrivateKeyFile) {
  MakeFrame();
  ASSERT_EQ(Add(u"127.0.0.1", 7, u"s3cret"), 0);
  std::ifstream in(m_listsPath);
  const std::string file(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(file.find("PASSWORD=\"enc2:"), std::string::npos) << file;
  // Looks through the entire file, so the plain password must not turn up in another attribute
  // either.
  EXPECT_EQ(file.find("s3cret"), std::string::npos);
  struct stat st{};
  // The key file must exist before its mode means anything; on failure st would still be all
  // zeros.
  ASSERT_EQ(stat(m_keys->GetFilePath().c_str(), &st), 0);
  // The mask drops the file type bits. 0600 leaves reading and writing to the owner and nothing to
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HostCallbacksTest, ModifyWithAnEmptyPasswordKeepsTheStoredOne) {
  MakeFrame();
  ASSERT_EQ(Add(u"127.0.0.1", 5, u"first"), 0);
  // Alias and account change while the password is left empty. As the registered password is bound
  // to the account, keeping it means encrypting it again for the new account name.
  EXPECT_EQ(Device_Modify(0, u"127.0.0.1", 5, u"Gate", u"root", u""), 0);
  CDeviceListsDevice stored = Stored("127.0.0.1", 5);
  EXPECT_EQ(stored.m_identity.m_alias, "Gate");
  EXPECT_EQ(stored.m_account.m_account, "root");
  // The file reader answers the password decrypted, so it compares directly. The registry holds
  // the encrypted form, which is why Kept has to open it first.
  EXPECT_EQ(stored.m_account.m_password, "first");
  CDevice registered;
  ASSERT_TRUE(m_frame->DeviceManager()->GetDeviceByAddress("127.0.0.1", 5, &registered));
  EXPECT_EQ(registered.m_identity.m_alias, "Gate");
  EXPECT_EQ(registered.m_account.m_account, "root");
  EXPECT_EQ(Kept("127.0.0.1", 5), "first");  // stored again under the new account

  // A password given replaces it in both places.
  EXPECT_EQ(Device_Modify(0, u"127.0.0.1", 5, u"Gate", u"root", u"second"), 0);
  EXPECT_EQ(Stored("127.0.0.1", 5).m_account.m_password, "second");
  EXPECT_EQ(Kept("127.0.0.1", 5), "second");

  // Neither ID 9 nor port 99 is in the list, so there is nothing to modify.
  EXPECT_EQ(Device_Modify(9, u"127.0.0.1", 99, u"x", u"y", u"z"), -2);  // nothing stored there
}

TEST_F(HostCallbacksTest, RemoveByAddressClosesTheDevicesPanesAndQueuesItsLabelChannelDeletes) {
  MakeFrame(TestPlugins_Exports(true, false));
  FakeLiveView* live = TestPlugins_LiveView();
  ASSERT_EQ(Add(u"127.0.0.1", 11), 0);
  ASSERT_EQ(Add(u"127.0.0.1", 12), 1);
  const GUID gone = GuidOf("127.0.0.1", 11);
  const GUID kept = GuidOf("127.0.0.1", 12);

  // A label with a channel of each device, in the file and in memory.
  CLabel label(-1, "Lobby");
  // The two channels differ in device, ID and port, so the one that stays can be told from the one
  // that goes.
  label.AddChannel(gone, 0, 0, "127.0.0.1", 11, "Yard", 2, "", "");
  label.AddChannel(kept, 1, 1, "127.0.0.1", 12, "Yard", 3, "", "");
  ASSERT_EQ(DeviceLists_WriteLabel(m_listsPath, &label, OPERATE_ADD), 1);
  m_frame->DeviceManager()->Labels()->AddLabel(new CLabel(label), 0);

  // Two panes of different types show the device to be removed and one shows the other device.
  // Removal has to find panes by device, whatever their type or time.
  QWidget* goneLive = live->AddFixed(*m_frame, PANE_TYPE_DEVICE, gone);
  QWidget* goneLogs = live->AddFixed(*m_frame, PANE_TYPE_DEVICE_LOGS, gone, COleDateTime(2024, 1, 2, 3, 4, 5));
  QWidget* keptLive = live->AddFixed(*m_frame, PANE_TYPE_DEVICE, kept);
  ASSERT_EQ(m_frame->MdiArea()->subWindowList().size(), 3);

  // On return the device must already be gone from both registry and file, as the checks right
  // below do not wait. Panes and label channels follow later and are waited for.
  EXPECT_EQ(Device_Remove(0, u"127.0.0.1", 11), 0);
  EXPECT_EQ(GuidOf("127.0.0.1", 11), GUID_NULL);
  EXPECT_NE(GuidOf("127.0.0.1", 12), GUID_NULL);
  std::vector<CDeviceListsDevice> listed;
  ASSERT_EQ(DeviceLists_ReadDevices(m_listsPath, listed), 1);
  EXPECT_EQ(listed[0].m_identity.m_port, 12);

  ASSERT_TRUE(PumpUntil([&] { return m_frame->MdiArea()->subWindowList().size() == 1; }));
  // One pane left is not enough: it must be the one of the device that stayed.
  EXPECT_EQ(m_frame->MdiArea()->subWindowList().front()->widget(), keptLive);
  (void)goneLive;
  (void)goneLogs;

  // The queued delete runs on the label operation thread: only the other device's channel stays.
  ASSERT_TRUE(PumpUntil([&] {
    // A fresh vector on each round shows the file as it is at that moment. The count is tested
    // before labels[0] is touched, so a round that reads no label is simply tried again.
    std::vector<std::unique_ptr<CLabel>> labels;
    return DeviceLists_ReadLabels(m_listsPath, labels) == 1 && labels[0]->GetChannelCount() == 1;
  }));
  std::vector<std::unique_ptr<CLabel>> labels;
  // The label itself stays although it lost a channel; only the channel of the removed device was
  // deleted.
  ASSERT_EQ(DeviceLists_ReadLabels(m_listsPath, labels), 1);
  // ID 1 belongs to the device at port 12, the one that was kept.
  EXPECT_EQ(labels[0]->Channels()[0]->m_identity.m_id, 1);

  EXPECT_EQ(Device_Remove(0, u"127.0.0.1", 11), -2);  // gone already
}

TEST_F(HostCallbacksTest, RemoveNeverTakesMoreThanTheOneDeviceAndRemoveAllIsItsOwnCallback) {
  MakeFrame();
  ASSERT_EQ(Add(u"127.0.0.1", 21), 0);
  ASSERT_EQ(Add(u"127.0.0.1", 22), 1);
  // The old all-devices form of the arguments finds no device and removes nothing.
  EXPECT_EQ(Device_Remove(-1, nullptr, 0), -2);
  // Both devices are still registered, so -1 with no address is not read as a request for all of
  // them.
  EXPECT_EQ(m_frame->DeviceManager()->GetDeviceCount(true), 2);

  EXPECT_EQ(Device_RemoveAll(), 0);
  EXPECT_EQ(m_frame->DeviceManager()->GetDeviceCount(true), 0);
  std::vector<CDeviceListsDevice> listed;
  EXPECT_EQ(DeviceLists_ReadDevices(m_listsPath, listed), 0);
  EXPECT_EQ(Device_RemoveAll(), 0);  // an empty list is removed as well
}

// A device with a label channel, in the file and in the manager's labels.
struct ListedWithLabel {
  GUID device{};
  GUID label{};
};

// Makes a removal fail partway through the fault hook of the lists file, then checks that file,
// registry and labels still fit together. The hook is set by a free function and not on an object
// of the test, so each test sets it back to nullptr once its removal has returned.
class RemoveFailureTest : public HostCallbacksTest {
 protected:
  // Must add the first device of the test: ID 0 is expected here, written into the label channel
  // and used by the other helpers. The label goes into the file and into the manager, since a
  // removal touches both.
  ListedWithLabel AddWithLabel(int port) {
    ListedWithLabel made;
    EXPECT_EQ(Add(u"127.0.0.1", port), 0);
    made.device = GuidOf("127.0.0.1", port);
    CLabel label(-1, "Lobby");
    label.AddChannel(made.device, 0, 0, "127.0.0.1", port, "Yard", 2, "", "");
    EXPECT_EQ(DeviceLists_WriteLabel(m_listsPath, &label, OPERATE_ADD), 1);
    made.label = label.m_guid;
    m_frame->DeviceManager()->Labels()->AddLabel(new CLabel(label), 0);
    return made;
  }
  // The channels the label registry holds for device ID 0.
  size_t LabelChannelsOfFirstDevice() {
    std::vector<std::unique_ptr<CLabel>> labels;
    m_frame->DeviceManager()->Labels()->GetLabelsOfDevice(0, labels);
    size_t count = 0;
    for (const auto& label : labels) count += label->Channels().size();
    return count;
  }
  // A file without labels gives an empty list, which the comparisons with {0} reject, so a lost
  // label is noticed as well as a lost channel.
  std::vector<int> FileLabelChannelDeviceIds() {
    std::vector<std::unique_ptr<CLabel>> labels;
    DeviceLists_ReadLabels(m_listsPath, labels);
    std::vector<int> out;
    for (const auto& label : labels) {
      for (const CLabelChannel* channel : label->Channels()) out.push_back(channel->m_identity.m_id);
    }
    return out;
  }
};

TEST_F(RemoveFailureTest, AFileThatCannotBeWrittenLeavesTheDeviceUnderItsGuid) {
  MakeFrame();
  const ListedWithLabel made = AddWithLabel(31);
  // Answering true makes the stage fail. Only saving fails here; other stages run as usual.
  DeviceLists_SetFault([](int stage, const std::string&) { return stage == DEVICELISTS_STAGE_SAVE; });
  EXPECT_EQ(Device_Remove(0, u"127.0.0.1", 31), -4);
  DeviceLists_SetFault(nullptr);
  // Listed with its ID, registered under the GUID its label channels and panes know.
  EXPECT_EQ(Stored("127.0.0.1", 31).m_identity.m_id, 0);
  // The same GUID as before the attempt. A device registered anew under another one would leave
  // its label channels and open panes pointing at nothing.
  EXPECT_EQ(GuidOf("127.0.0.1", 31), made.device);
  EXPECT_EQ(m_frame->DeviceManager()->GetDeviceCount(true), 1);
  EXPECT_EQ(LabelChannelsOfFirstDevice(), 1u);
  EXPECT_EQ(FileLabelChannelDeviceIds(), (std::vector<int>{0}));
}

TEST_F(RemoveFailureTest, AManagerThatRefusesGetsTheDeviceElementBackWithItsId) {
  MakeFrame();
  const ListedWithLabel made = AddWithLabel(32);
  ASSERT_EQ(Add(u"127.0.0.1", 33), 1);  // the next ID an add would take is 2
  // While the file is being written, the device leaves the manager another way: the manager
  // then has nothing to remove.
  CDeviceManager* manager = m_frame->DeviceManager();
  const GUID device = made.device;
  bool removedMeanwhile = false;
  // Used here for its timing, not to fail anything: it answers false, so the save goes through.
  // The flag keeps later saves, such as the one that puts the element back, from removing the
  // device again. The lambda holds references to locals and must be unset before they go out of
  // scope.
  DeviceLists_SetFault([&](int stage, const std::string&) {
    if (stage == DEVICELISTS_STAGE_SAVE && !removedMeanwhile) removedMeanwhile = manager->RemoveDevice(&device);
    return false;
  });
  // The file has already lost the device when the manager answers that it has none. The result is
  // -5, unlike the -4 of a failed save, and the element is put back.
  EXPECT_EQ(Device_Remove(0, u"127.0.0.1", 32), -5);
  DeviceLists_SetFault(nullptr);
  // Without this the test could pass although the hook had never removed anything.
  ASSERT_TRUE(removedMeanwhile);
  // Back under ID 0 and not under 2, the next free one; the label channel in the file refers to
  // the device by that ID.
  EXPECT_EQ(Stored("127.0.0.1", 32).m_identity.m_id, 0);
  EXPECT_EQ(FileLabelChannelDeviceIds(), (std::vector<int>{0}));
  std::vector<CDeviceListsDevice> listed;
  // Ports 32 and 33: the element put back and the one that was not touched.
  EXPECT_EQ(DeviceLists_ReadDevices(m_listsPath, listed), 2);
  // The file's counter did not move either: the next device still gets 2.
  EXPECT_EQ(Add(u"127.0.0.1", 34), 2);
}

TEST_F(HostCallbacksTest, IsInListReadsTheFileBeforeTheMainWindowExists) {
  // The file is made by hand, as no main window has been created to do it.
  ASSERT_TRUE(DeviceLists_CreateFile(m_listsPath));
  CDeviceListsDevice device;
  device.m_identity = CDeviceIdentity("127.0.0.1", 41, "Gate", -1);
  device.m_account = CDeviceAccount("admin", "pw");
  ASSERT_EQ(DeviceLists_WriteDevice(m_listsPath, &device, OPERATE_ADD, nullptr), 1);
  // Makes sure that the next answers can come only from the file and not from a device manager.
  ASSERT_EQ(HostWindow_Get(), nullptr);
  EXPECT_TRUE(Device_IsInList(-1, u"127.0.0.1", 41));
  // Finds the device by ID alone: the first one written got 0, and the address may then be null.
  EXPECT_TRUE(Device_IsInList(0, nullptr, 0));
  // The address matches but the port does not, so both have to agree.
  EXPECT_FALSE(Device_IsInList(-1, u"127.0.0.1", 42));
  MakeFrame();
  EXPECT_TRUE(Device_IsInList(-1, u"127.0.0.1", 41));
}

TEST_F(HostCallbacksTest, EveryCallbackFailsOffTheUiThreadAndWithoutAWindow) {
  // No main window yet.
  EXPECT_EQ(Device_Add(u"127.0.0.1", 1, u"a", u"b", u"c"), -1);
  EXPECT_EQ(Device_GetCount(1), -1);
  EXPECT_EQ(Device_RemoveAll(), -1);
  // Viewer_Open reports a missing window as 1, where the device callbacks above use -1.
  EXPECT_EQ(Viewer_Open(PANE_TYPE_DEVICE, &GUID_NULL, 0, 0, PANE_KIND_FIXED, nullptr, 0, 0, nullptr, nullptr), 1);
  MakeFrame();
  int add = 0, count = 0;
  // The worker only stores the answers. They are compared after join, which ensures its writes are
  // complete and visible to this thread.
  std::thread worker([&] {
    add = Device_Add(u"127.0.0.1", 1, u"a", u"b", u"c");
    count = Device_GetCount(1);
  });
  worker.join();
  EXPECT_EQ(add, -1);
  EXPECT_EQ(count, -1);
  // The same call answers on the UI thread, and 0 shows that the refused adds left no device
  // behind.
  EXPECT_EQ(Device_GetCount(1), 0);
}

TEST_F(HostCallbacksTest, GetIdentityCutsEachTextToItsBuffer) {
  MakeFrame();
  ASSERT_EQ(Device_Add(u"127.0.0.1", 41, u"Warehouse", u"admin", u"pw"), 0);
  const GUID guid = GuidOf("127.0.0.1", 41);
  int id = -5, port = 0;
  // Room for four characters and the terminator, so the nine letters of the alias are cut to
  // "Ware".
  char16_t alias[5];
  char16_t address[64];
  // A null buffer with size 0 means that the text is not wanted; the call still succeeds and fills
  // the rest.
  EXPECT_TRUE(Device_GetIdentity(&guid, &id, address, 64, &port, alias, 5, nullptr, 0, nullptr, 0));
  EXPECT_EQ(id, 0);
  EXPECT_EQ(port, 41);
  EXPECT_EQ(std::u16string(address), u"127.0.0.1");
  EXPECT_EQ(std::u16string(alias), u"Ware");
  char16_t password[8];  // asked for, the password answers in the clear, not its stored form
  EXPECT_TRUE(Device_GetIdentity(&guid, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, password, 8));
  EXPECT_EQ(std::u16string(password), u"pw");
  const GUID unknown = Guid_NewRandom();
  EXPECT_FALSE(Device_GetIdentity(&unknown, &id, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0));
}

TEST_F(HostCallbacksTest, ViewerCanOpenCountsPanesPerTypeAndFormatsTheLimit) {
  MakeFrame(TestPlugins_Exports(true, false));
  FakeLiveView* live = TestPlugins_LiveView();
  std::vector<GUID> devices;
  for (int i = 0; i < 5; ++i) devices.push_back(Guid_NewRandom());
  // Four device panes reach the limit for their type, so the cases below start from a full set.
  // The fifth GUID is kept back as the one that no longer fits.
  for (int i = 0; i < 4; ++i) live->AddFixed(*m_frame, PANE_TYPE_DEVICE, devices[i]);
  const COleDateTime at(2024, 5, 6, 7, 8, 9);
  live->AddFixed(*m_frame, PANE_TYPE_RECORDED, devices[0], at);

  // Each case asks for one pane. A type that is full refuses a new identity but still allows one
  // already shown, and a full type does not hold back the others: log and label panes may open
  // beside four device panes.
  struct Case {
    int type;
    GUID identity;
    COleDateTime time;
    bool open;
  } cases[] = {
      {PANE_TYPE_DEVICE, devices[4], {0.0, COleDateTime::null}, false},  // a fifth device
      {PANE_TYPE_DEVICE, devices[2], {0.0, COleDateTime::null}, true},   // already shown: reused
      {PANE_TYPE_RECORDED, devices[1], at, false},                       // one recorded pane at most
      {PANE_TYPE_RECORDED, devices[0], at + COleDateTimeSpan(0, 0, 0, 0), true},
      {PANE_TYPE_DEVICE_LOGS, devices[0], at, true},
      {PANE_TYPE_LABEL, devices[4], {0.0, COleDateTime::null}, true},
  };
  for (const Case& c : cases) {
    // Filled beforehand, so the check below can tell that the message buffer is written on a
    // refusal and left as it was otherwise.
    char16_t message[128] = u"untouched";
    EXPECT_EQ(Viewer_CanOpen(static_cast<EM_LayoutOP_PaneType>(c.type), &c.identity, c.time.m_dt, c.time.GetStatus(),
                             message, 128),
              c.open)
        << c.type;
    if (c.open) {
      EXPECT_EQ(std::u16string(message), u"untouched");
    }
  }
  char16_t message[128] = {};
  ASSERT_FALSE(Viewer_CanOpen(PANE_TYPE_DEVICE, &devices[4], 0, COleDateTime::null, message, 128));
  // The limit itself must have been put into the text, here the 4 of the device panes.
  EXPECT_NE(std::u16string(message).find(u"4"), std::u16string::npos) << Text_Utf16ToUtf8(message);
  // A short buffer gets the text cut to fit, always terminated.
  char16_t shortMessage[6];
  // With every place set to #, a missing terminator could not pass unnoticed. Six places hold five
  // characters and the terminator, which is the size expected below.
  std::fill(std::begin(shortMessage), std::end(shortMessage), u'#');
  ASSERT_FALSE(Viewer_CanOpen(PANE_TYPE_DEVICE, &devices[4], 0, COleDateTime::null, shortMessage, 6));
  EXPECT_EQ(std::u16string(shortMessage).size(), 5u);
  EXPECT_EQ(std::u16string(shortMessage), std::u16string(message).substr(0, 5));
}

TEST_F(HostCallbacksTest, ViewerOpenResultsAndLayouts) {
  MakeFrame(TestPlugins_Exports(true, false));
  FakeLiveView* live = TestPlugins_LiveView();
  ASSERT_EQ(Device_Add(u"127.0.0.1", 51, u"Yard", u"a", u"b"), 0);
  const GUID device = GuidOf("127.0.0.1", 51);
  const GUID unknown = Guid_NewRandom();
  // A complete request for one channel. The two copies below each change a single field, so a
  // different result comes from that field.
  CStreamRequestData one;
  one.device = device;
  one.SetName(u"127.0.0.1");
  one.port = 51;
  one.channel = 3;
  CStreamRequestData whole = one;
  // Channel -1 asks for the whole device, which needs a connected one; the case below answers 4
  // because this device is not.
  whole.channel = -1;
  CStreamRequestData elsewhere = one;
  // The GUID still names the stored device, but the address does not. For playback that gives 3,
  // since it goes by address and port.
  elsewhere.SetName(u"127.0.0.9");

  // One row per call with its expected result: 4 for a missing or unusable request, 3 for a device
  // that is not found, 0 for an opened pane. The order of the rows matters, as the layouts checked
  // afterwards are recorded in the order of the successes.
  struct Case {
    int type;
    const GUID* identity;
    const CStreamRequestData* request;
    int count;
    int result;
  } cases[] = {
      {PANE_TYPE_DEVICE, &device, &one, 0, 4},            // no request
      {PANE_TYPE_DEVICE, &device, nullptr, 1, 4},
      {PANE_TYPE_DEVICE, &unknown, &one, 1, 3},           // no such device
      {PANE_TYPE_DEVICE, &device, &whole, 1, 4},          // whole device, not connected
      {PANE_TYPE_RECORDED, &device, &elsewhere, 1, 3},    // playback found by address and port
      {PANE_TYPE_DEVICE, &device, &one, 1, 0},
      {PANE_TYPE_RECORDED, &device, &one, 1, 0},
      {PANE_TYPE_LABEL, &unknown, &one, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Viewer_Open(static_cast<EM_LayoutOP_PaneType>(c.type), c.identity, 0, 0, PANE_KIND_FIXED, c.request,
                          c.count, 0, u"Title", u"Sub"),
              c.result)
        << c.type << " " << c.count;
  }
  // Only the three rows with result 0 reach the live view: first the device pane, then the
  // recorded one, then the label.
  ASSERT_EQ(live->layouts.size(), 3u);
  EXPECT_EQ(live->layouts[0].title2, u"Yard");  // the device's alias
  ASSERT_EQ(live->layouts[0].channels.size(), 1u);
  EXPECT_EQ(live->layouts[0].channels[0].channel, 3);
  EXPECT_EQ(live->layouts[0].channels[0].port, 51);
  EXPECT_FALSE(live->layouts[1].title3.empty());  // playback: the time as text
  // The label pane keeps the subtitle it was given, whereas the device pane above shows the alias
  // in its place.
  EXPECT_EQ(live->layouts[2].title2, u"Sub");

  live->refuseLayout = true;
  EXPECT_EQ(Viewer_Open(PANE_TYPE_DEVICE, &device, 0, 0, PANE_KIND_FIXED, &one, 1, 0, u"T", nullptr), 5);
  // Switched back first, so that the next call gets past the start of the layout and meets the
  // refusal at its end, which has its own code, 6.
  live->refuseLayout = false;
  live->refuseEnd = true;
  EXPECT_EQ(Viewer_Open(PANE_TYPE_DEVICE, &device, 0, 0, PANE_KIND_FIXED, &one, 1, 0, u"T", nullptr), 6);
}

TEST_F(HostCallbacksTest, FindPaneActivatesTheFixedPaneThatShowsTheIdentity) {
  MakeFrame(TestPlugins_Exports(true, false));
  m_frame->show();
  FakeLiveView* live = TestPlugins_LiveView();
  const GUID a = Guid_NewRandom();
  const GUID b = Guid_NewRandom();
  QWidget* paneA = live->AddFixed(*m_frame, PANE_TYPE_DEVICE, a);
  QWidget* paneB = live->AddFixed(*m_frame, PANE_TYPE_DEVICE, b);
  // Both start out pointing at a pane, so the null expected for floating must have been written by
  // the call.
  QWidget* fixed = paneB;
  QWidget* floating = paneB;
  EXPECT_TRUE(Viewer_FindPane(PANE_TYPE_DEVICE, &a, 0, COleDateTime::null, &fixed, &floating));
  EXPECT_EQ(fixed, paneA);
  EXPECT_EQ(floating, nullptr);
  EXPECT_EQ(m_frame->MdiArea()->activeSubWindow()->widget(), paneA);
  const GUID none = Guid_NewRandom();
  EXPECT_FALSE(Viewer_FindPane(PANE_TYPE_DEVICE, &none, 0, COleDateTime::null, &fixed, &floating));
  // A failed search clears the pointer that the previous call had set, so no stale pane is left
  // with the caller.
  EXPECT_EQ(fixed, nullptr);
  // This identity is open, but as a device pane. Type and identity have to match together.
  EXPECT_FALSE(Viewer_FindPane(PANE_TYPE_LABEL, &b, 0, COleDateTime::null, &fixed, &floating));
}

TEST_F(HostCallbacksTest, ProfileStringsRoundTrip) {
  EXPECT_TRUE(Profile_WriteString(u"DeviceEvent", u"ListCtrl_Device_ColumnOrder", u"2-0-1"));
  // Without a buffer the call answers the length of the value, five characters for "2-0-1", so a
  // caller can ask for the size first.
  EXPECT_EQ(Profile_GetString(u"DeviceEvent", u"ListCtrl_Device_ColumnOrder", nullptr, 0), 5u);
  char16_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // The answer stays the full length, 5, although just three characters fit. A result larger than
  // the buffer tells the caller that the text was cut.
  EXPECT_EQ(Profile_GetString(u"DeviceEvent", u"ListCtrl_Device_ColumnOrder", buffer, 3), 5u);
  EXPECT_EQ(std::u16string(buffer, 4), u"2-0#");  // three characters, no terminator added
  EXPECT_EQ(Profile_GetString(u"DeviceEvent", u"Missing", buffer, 8), 0u);
}

TEST_F(HostCallbacksTest, DataFileLengthLessItsByteOrderMark) {
  struct Case {
    const char* name;
    // The UTF-16 rows pass a length of 4 because the bytes contain a zero, at which a plain
    // literal would end: 4 bytes less a 2-byte mark leave 2. In the UTF-8 row the literal is
    // split, or the letters abc would be read as more hex digits of the last escape.
    std::string bytes;
    int length;
  } cases[] = {
      {"plain.xml", "abcdef", 6},
      {"utf8.xml", "\xEF\xBB\xBF" "abc", 3},
      {"le.xml", std::string("\xFF\xFE" "a\0", 4), 2},
      {"be.xml", std::string("\xFE\xFF\0a", 4), 2},
      {"empty.xml", "", 0},
  };
  for (const Case& c : cases) {
    // The temporary stream is destroyed at the end of the statement, so the bytes are in the file
    // before its length is asked.
    std::ofstream(m_dataFolder + c.name, std::ios::binary) << c.bytes;
    const std::u16string name = Text_Utf8ToUtf16(c.name);
    char buffer[4];
    EXPECT_EQ(Data_GetFileLength(1, name.c_str(), buffer, 4, 1), c.length) << c.name;
  }
  char buffer[4];
  EXPECT_EQ(Data_GetFileLength(1, u"missing.xml", buffer, 4, 1), -1);
  // From here on the arguments are what is refused: plain.xml exists from the loop above and gave
  // 6 with the accepted ones, so a -1 cannot come from a missing file.
  EXPECT_EQ(Data_GetFileLength(0, u"plain.xml", buffer, 4, 1), -1);
  EXPECT_EQ(Data_GetFileLength(4, u"plain.xml", buffer, 4, 1), -1);
  EXPECT_EQ(Data_GetFileLength(2, u"plain.xml", buffer, 4, 1), -1);
  EXPECT_EQ(Data_GetFileLength(1, u"plain.xml", buffer, 4, 0), -1);
  EXPECT_EQ(Data_GetFileLength(1, u"plain.xml", buffer, 2, 4), -1);
  // An empty name is refused like a missing file, and does not answer for the folder.
  EXPECT_EQ(Data_GetFileLength(1, u"", buffer, 4, 1), -1);
  EXPECT_EQ(Data_GetFileLength(1, u"../data/OrlaMica/plain.xml", buffer, 4, 1), -1);  // names only
  // Answers false even for a file that exists.
  EXPECT_FALSE(Data_CheckFileName(1, u"plain.xml", 0, 0, 0, 0));
}

TEST_F(HostCallbacksTest, StreamSettingsAndPtzOfAnUnknownDevice) {
  MakeFrame();
  // 7 is none of the expected values, so the checks notice if the call leaves stream alone.
  int stream = 7;
  EXPECT_EQ(Setting_GetStreamResolution(-1, &stream), 0);
  EXPECT_EQ(stream, 0);
  EXPECT_EQ(Setting_GetStreamResolution(2, &stream), 0);
  EXPECT_EQ(stream, 1);
  EXPECT_EQ(Setting_GetViewStreamIndex(0, 3), 0);
  EXPECT_EQ(Setting_GetViewStreamIndex(3, 0), 1);
  EXPECT_EQ(Setting_GetViewStreamIndex(2, 3), -1);
  // Sets the frame's mode directly and repeats earlier calls. Stream resolution for 2 gave 0 with
  // stream 1 and now gives 1 with stream -1; the view stream index for 0 and 3 goes from 0 to -1.
  m_frame->m_mode = 1;
  EXPECT_EQ(Setting_GetStreamResolution(2, &stream), 1);
  EXPECT_EQ(stream, -1);
  EXPECT_EQ(Setting_GetViewStreamIndex(0, 3), -1);
  // Unknown device: no PTZ answers, and the reserved ones answer false.
  const GUID none = Guid_NewRandom();
  // No buffer is passed and none is needed: an unknown device gives -1, which differs from 0, a
  // count of no presets.
  EXPECT_EQ(Ptz_GetPresets(&none, u"127.0.0.1", 1, 0, nullptr, 0), -1);
  EXPECT_FALSE(Ptz_ReservedMove(&none, nullptr, 0, 0, 0, 0, 0, 0, 0));
  // (that a move in another mode than 2 sends nothing is checked against a recorder in the
  // end-to-end test)
}

}  // namespace
