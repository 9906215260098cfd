// The device pane against a real device manager and a simulated recorder: a recorder added
// through the pane's add command comes online with its channels, a dropped connection takes
// the channel nodes away and marks the recorder's label channels absent, and the reconnect
// brings them back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "arbolin/ArbolinImages.h"
#include "arbolin/DeviceModifyDialog.h"
#include "arbolin/DevicePane.h"
#include "arbolin/Prompt.h"
#include "device/Device.h"
#include "device/DeviceManager.h"
#include "device/LabelRegistry.h"
#include "foundation/Text.h"
#include "interfaces/Arbolin.h"
#include "linkvane/Linkvane.h"
#include "recordersim/RecorderSim.h"

namespace {

using namespace std::chrono_literals;

// A null pointer becomes an empty string, so the host callbacks below can convert optional text
// without checking it first.
std::string Utf8(const char16_t* text) { return text ? Text_Utf16ToUtf8(text) : std::string(); }
std::u16string Utf16(const char* text) { return text ? Text_Utf8ToUtf16(text) : std::u16string(); }

// ---- a small host: the callbacks forward to the device manager ----
CDeviceManager* g_manager = nullptr;
// The id the next device gets. It advances only when an add succeeds, so a failed add leaves the
// number free for the next attempt.
int g_nextId = 0;

int GetMaxCount() { return 128; }
int GetCount(int lock) { return g_manager->GetDeviceCount(lock != 0); }
bool IsConnected(const GUID* device) { return g_manager->IsDeviceConnected(device); }
int DeviceAdd(const char16_t* address, int port, const char16_t* alias, const char16_t* account,
              const char16_t* password) {
  // The two conversions meet here: the pane hands over UTF-16, the device service takes UTF-8. The
  // device is built with the current g_nextId, and the same value is returned below, so the pane
  // and the manager know the device by one number.
  auto* device = new CDevice(Utf8(address), port, Utf8(alias), Utf8(account), Utf8(password), g_nextId);
  // A null GUID from the manager means the device was not taken. The negative return tells that
  // apart from a valid id, which starts at 0.
  if (g_manager->AddDevice(device, true, 0) == GUID_NULL) return -4;
  g_manager->SetFastReconnect();
  return g_nextId++;
}
// Answers that no address is listed, whatever is asked.
bool IsInList(int, const char16_t*, int) { return false; }
int LabelMaxCount() { return 128; }
int LabelMaxChannels() { return 32; }
int LabelCount() { return g_manager->Labels()->GetLabelCount(); }
bool LabelRequest(int op, const GUID* label, const char16_t* name, int value) {
  // The converted name needs a variable of its own, because c_str() must stay valid for the whole
  // push call.
  const std::string text = Utf8(name);
  return g_manager->PushLabelOperate(op, nullptr, 0, label, text.c_str(), value) != 0;
}
bool LabelChannelRequest(int op, const GUID* label, int position, const GUID* device, int channel,
                         const char16_t* text, int flags, int extra) {
  const std::string name = Utf8(text);
  return g_manager->PushLabelChannelOperate(op, nullptr, 0, label, position, device, channel, name.c_str(), flags,
                                            extra) != 0;
}

// The plug-in bridge: the device service's reports, turned into the pane's slots on the
// reporting thread.
class CTreeBridge : public IDeviceOperateCallback, public ILabelOperateCallback {
 public:
  // Keeps a plain pointer and does not own the pane, so no report may come through the bridge once
  // the pane is destroyed. The test shuts the manager down before it destroys the viewer for this
  // reason.
  explicit CTreeBridge(IARB_DeviceOperate* pane) : m_pane(pane) {}
  void OnDeviceOperate(int op, const GUID* device, const char* address, int port, const char* alias) override {
    // The converted strings are temporaries that live until this call returns. The pane must copy
    // any text it wants to keep for later.
    m_pane->OnDeviceOperate(op, device, Utf16(address).c_str(), port, Utf16(alias).c_str());
  }
  void OnDeviceChannelOperate(int op, const GUID* device, const char* address, int port, const char* alias,
                              int channel, const char* name) override {
    m_pane->OnDeviceChannelOperate(op, device, Utf16(address).c_str(), port, Utf16(alias).c_str(), channel,
                                   Utf16(name).c_str());
  }
  void OnDeviceConnectionOperate(int state, const GUID* device, const char* address, int port,
                                 const char* alias) override {
    m_pane->OnDeviceConnectionOperate(state, device, Utf16(address).c_str(), port, Utf16(alias).c_str());
  }
  void OnLabelOperate(int op, const GUID* label, int labelId, const char* name, int flag) override {
    m_pane->OnLabelOperate(op, label, labelId, Utf16(name).c_str(), flag);
  }
  void OnLabelChannelOperate(int op, const GUID* label, int labelId, const GUID* device, int position, int deviceId,
                             const char* address, int port, const char* alias, int channel, const char* channelName,
                             const char* previousAlias, int otherPosition, int flag, int extra) override {
    m_pane->OnLabelChannelOperate(op, label, labelId, device, position, deviceId, Utf16(address).c_str(), port,
                                  Utf16(alias).c_str(), channel, Utf16(channelName).c_str(),
                                  Utf16(previousAlias).c_str(), otherPosition, flag, extra);
  }

 private:
  IARB_DeviceOperate* m_pane;
};

// Empty answers to the termination callbacks the manager is constructed with; the test does not
// look at shutdown progress.
class CQuietTermination : public ITerminationProcessCallback {
 public:
  void OnTerminationBegin() override {}
  void OnTerminationWaiting(int, const GUID*, const char*, int, const char*) override {}
  void OnTerminationFinished(int) override {}
  void OnTerminationProgress(int, int, int) override {}
  void OnTerminationBeginEx() override {}
};

// Fills the add dialog with the simulator's address and account; questions answer Yes.
class CAnsweringPrompt : public IArbolinPrompt {
 public:
  // Set by the test before it issues a command that opens the dialog. While it is empty, RunDialog
  // answers Rejected.
  std::function<void(CDeviceModifyDialog*)> fill;
  int ShowMessage(QWidget*, const QString&, const QString&, int) override { return PROMPT_ANSWER_YES; }
  int RunDialog(QDialog* dialog) override {
    // Any dialog other than the add/modify one yields null here and is answered as cancelled, so
    // an unexpected dialog cannot hang the test.
    auto* device = qobject_cast<CDeviceModifyDialog*>(dialog);
    if (device == nullptr || !fill) return QDialog::Rejected;
    fill(device);
    // The dialog is never executed, so no nested event loop runs: the fields are filled, OnOK is
    // called directly, and result() tells what it decided. A dialog that OnOK does not close still
    // reports Rejected, the initial result of a QDialog.
    device->OnOK();
    return device->result();
  }
  // Zero stands for no menu entry chosen; the test issues its commands through OnCommand instead.
  int TrackPopupMenu(QMenu*, const QPoint&) override { return 0; }
};

// A scratch directory that lives as long as the object. The test declares it first, so it is
// destroyed after the other locals that keep files in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orla-treeint-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer itself, so pattern holds the real name
    // afterwards. On failure m_path stays empty, which the test checks and the destructor
    // respects.
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TempFolder() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the process.
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// Runs the UI thread's events until the condition holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  // The steady clock keeps the bound right even when the system time is changed during the run.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    // The pane's widgets change on this thread, so the condition can only become true if events
    // are delivered between checks. With the 10 ms pause, a 30 s bound allows at most about 3000
    // passes.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  QCoreApplication::processEvents();
  // One last look after the deadline, so a change that arrived during the final sleep still
  // counts. With a bound of zero the condition is still tested once.
  return done();
}

// Texts of the direct children in tree order; a null item gives an empty list.
std::vector<QString> Children(QTreeWidgetItem* item) {
  std::vector<QString> out;
  for (int i = 0; item != nullptr && i < item->childCount(); ++i) out.push_back(item->child(i)->text(0));
  return out;
}

TEST(DeviceTreeIntegration, RecorderComesOnlineDropsAndReturnsInTheTree) {
  TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  linkvane::Peer::SetPinFolder(folder.Path());

  recordersim::RecorderConfig config;
  config.channels = 2;
  config.mainStream = config.subStream = {160, 96};
  recordersim::SimRecorder sim(config);
  ASSERT_TRUE(sim.Start());

  // Short periods keep the reconnect within the test's bounds. The manager receives pointers to
  // this object and to the termination callback, so both are declared before it and outlive it.
  CDeviceRuntime runtime;
  runtime.timing.normalPeriodMs = 100;
  runtime.timing.fastPeriodMs = 30;
  runtime.timing.terminationCycleMs = 50;
  CQuietTermination termination;
  auto manager = std::make_unique<CDeviceManager>(&termination, &runtime);
  manager->InitLabels(folder.Path() + "/DeviceLists.xml", nullptr);
  // Must be set before the pane gets its callbacks, since they dereference g_manager without a
  // check.
  g_manager = manager.get();

  arb::SetApplicationType(APP_TYPE_MAIN);
  IARB_DeviceOperate* operate = nullptr;
  // Starts as a failure, so a CreateViewer that leaves it untouched cannot pass the assertion.
  EM_Arbolin_Result result = ARBOLIN_RESULT_CREATE_FAILED;
  QDockWidget* dock = arb::CreateViewer(333, nullptr, ARBOLIN_MODE_DEFAULT, operate, &result);
  ASSERT_EQ(result, ARBOLIN_RESULT_OK);
  auto* pane = static_cast<CDevicePane*>(operate);
  operate->SetDeviceCallbacks(GetMaxCount, GetCount, IsConnected, nullptr);
  operate->SetDeviceEditCallbacks(DeviceAdd, nullptr, nullptr, IsInList, nullptr);
  operate->SetLabelCallbacks(LabelMaxCount, LabelMaxChannels, LabelCount, nullptr);
  operate->SetLabelEditCallbacks(LabelRequest, LabelChannelRequest);
  pane->show();

  CTreeBridge bridge(operate);
  // Both registrations come before StartThreads, so the bridge is in place for the first report
  // the threads make.
  manager->AddDeviceOperateCallback(&bridge);
  manager->Labels()->LabelReports().Add(&bridge);
  manager->StartThreads();

  CAnsweringPrompt prompt;
  const uint16_t port = sim.Port();
  prompt.fill = [&](CDeviceModifyDialog* dialog) {
    dialog->Field(CDeviceModifyDialog::IDC_ADDRESS)->setText(QString::fromStdString(config.address));
    dialog->Field(CDeviceModifyDialog::IDC_PORT)->setText(QString::number(port));
    dialog->Field(CDeviceModifyDialog::IDC_ALIAS)->setText(QStringLiteral("Sim"));
    dialog->Field(CDeviceModifyDialog::IDC_ACCOUNT)->setText(QString::fromStdString(config.account));
    dialog->Field(CDeviceModifyDialog::IDC_PASSWORD)->setText(QString::fromStdString(config.password));
  };
  // In place before ID_DEVICE_ADD, whose dialog is answered through it. It is a local object, so
  // the pointer is withdrawn at the end of the test.
  Arbolin_SetPrompt(&prompt);

  CDeviceTreeCtrl* tree = pane->Tree();
  tree->setCurrentItem(tree->DeviceRoot());
  pane->OnCommand(ID_DEVICE_ADD);

  const auto deviceNode = [&]() -> QTreeWidgetItem* {
    // Looked up afresh on each call instead of being cached, and null unless there is exactly one
    // device. A duplicate node would therefore make the waits below time out.
    return tree->DeviceRoot()->childCount() == 1 ? tree->DeviceRoot()->child(0) : nullptr;
  };
  const auto online = [&] {
    QTreeWidgetItem* node = deviceNode();
    // The tick alone is not enough: both channel nodes, matching config.channels, must be there
    // too, because the checks after the wait read them.
    return node != nullptr && CDeviceTreeCtrl::ImageOf(node) == TREEIMAGE_GREEN_TICK && node->childCount() == 2;
  };
  ASSERT_TRUE(PumpUntil(online, 30s)) << "the added recorder did not come online in the tree";
  QTreeWidgetItem* device = deviceNode();
  EXPECT_EQ(device->text(0), QStringLiteral("Sim"));
  EXPECT_EQ(Children(device), (std::vector<QString>{"Camera 1", "Camera 2"}));
  // A copy, so the later query does not depend on the node's data staying in place.
  const GUID guid = CDeviceTreeCtrl::NodeData(device)->ConnectionGUID;
  EXPECT_TRUE(manager->IsDeviceConnected(&guid));

  // A label made through the pane, holding the recorder's second channel.
  tree->setCurrentItem(tree->LabelRoot());
  pane->OnCommand(ID_LABEL_CREATE);
  ASSERT_TRUE(PumpUntil([&] { return tree->LabelRoot()->childCount() == 1; }, 10s)) << "no label reported";
  QTreeWidgetItem* label = tree->LabelRoot()->child(0);
  // If the new label's name is being edited in place, the editor is closed before the next
  // commands.
  if (QTreeWidgetItem* editing = tree->EditingItem()) tree->closePersistentEditor(editing);
  QMenu menu;
  // Channel index 1 is "Camera 2". This call prepares the add-to-label list, which must hold the
  // one existing label before ID_ADD_TO_LABEL_FIRST can refer to it.
  pane->ExecuteDeviceCommand(&menu, NODETYPE_CHANNEL, device->child(1), 9);
  ASSERT_EQ(pane->AddToLabelList().size(), 1u);
  pane->OnCommand(ID_ADD_TO_LABEL_FIRST);
  ASSERT_TRUE(PumpUntil([&] { return label->childCount() == 1; }, 10s)) << "no label channel reported";
  QTreeWidgetItem* member = label->child(0);
  EXPECT_EQ(member->text(0), QStringLiteral("[01] Sim (Camera 2)"));
  EXPECT_EQ(CDeviceTreeCtrl::ImageOf(member), TREEIMAGE_GREEN_TICK);

  // The connection drops: the channel nodes go, the label channel stays, marked absent.
  sim.DropConnections();
  const auto dropped = [&] {
    QTreeWidgetItem* node = deviceNode();
    // All parts must hold in the same pass: the device node remains but is empty and crossed, and
    // the label still has its single member, crossed as well.
    return node != nullptr && node->childCount() == 0 && CDeviceTreeCtrl::ImageOf(node) == TREEIMAGE_RED_CROSS &&
           label->childCount() == 1 && CDeviceTreeCtrl::ImageOf(label->child(0)) == TREEIMAGE_RED_CROSS;
  };
  ASSERT_TRUE(PumpUntil(dropped, 30s)) << "the dropped connection did not show";
  EXPECT_EQ(label->child(0)->text(0), QStringLiteral("[01] Sim (Camera 2)"));

  // The reconnect brings the channels back and the label channel present.
  const auto back = [&] {
    // Reuses the first online condition, so the device must again show its tick and both channels
    // as well as the restored label member.
    return online() && label->childCount() == 1 && CDeviceTreeCtrl::ImageOf(label->child(0)) == TREEIMAGE_GREEN_TICK;
  };
  ASSERT_TRUE(PumpUntil(back, 30s)) << "the reconnect did not show";
  EXPECT_EQ(Children(deviceNode()), (std::vector<QString>{"Camera 1", "Camera 2"}));
  EXPECT_EQ(label->child(0)->text(0), QStringLiteral("[01] Sim (Camera 2)"));

  // The service goes first; reports that are still queued die with the pane.
  manager->Shutdown();
  // The manager is destroyed while g_manager still points to it; the global is cleared only
  // afterwards, and the pane, whose callbacks use it, goes last.
  manager.reset();
  g_manager = nullptr;
  Arbolin_SetPrompt(nullptr);
  EXPECT_TRUE(arb::DestroyViewer(dock));
  sim.Stop();
}

}  // namespace
