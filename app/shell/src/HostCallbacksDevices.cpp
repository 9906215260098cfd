// Host callbacks for devices, labels and data lists.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "device/DeviceLists.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "shell/HostCallbackTable.h"
#include "shell/MainFrame.h"

namespace {

std::string Utf8(const char16_t* text) { return text != nullptr ? Text_Utf16ToUtf8(text) : std::string(); }

// The device manager of the main window, or null (off the UI thread, before or after it).
CDeviceManager* Manager(CMainFrame** frameOut = nullptr) {
  // Looked up anew on every call and not cached, since the window may come and go between calls.
  // frameOut is set even when the result is null.
  CMainFrame* frame = HostWindow_Get();
  if (frameOut != nullptr) *frameOut = frame;
  return frame != nullptr ? frame->DeviceManager() : nullptr;
}

const std::string& ListsPath(CMainFrame& frame) { return frame.Setup().deviceListsPath; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts a deleted DEVICE element back: the file as it was before the delete when nothing else
// wrote it since (the element keeps its ID), else the device added again.
void RestoreListed(const std::string& path, const std::string& before, const std::string& afterDelete,
                   const CDeviceListsDevice& stored) {
  std::string error;
  if (!before.empty() && ReadText(path) == afterDelete && DeviceLists_ReplaceFile(path, before, &error)) return;
  DeviceLists_WriteDevice(path, &stored, OPERATE_ADD, nullptr);
}

// A clear password given or opened for one call goes when the call ends (a device-list record
// wipes its own).
class CWipedOnReturn {
 public:
  explicit CWipedOnReturn(std::string& secret) : m_secret(secret) {}
  ~CWipedOnReturn() {
    if (!m_secret.empty()) OPENSSL_cleanse(m_secret.data(), m_secret.size());
  }
  CWipedOnReturn(const CWipedOnReturn&) = delete;
  CWipedOnReturn& operator=(const CWipedOnReturn&) = delete;

 private:
  std::string& m_secret;
};

// Copies `text` into a caller's buffer of `chars` characters, cut to fit and terminated.
void CopyOut(char16_t* buffer, int chars, const std::string& text) {
  if (buffer == nullptr || chars <= 0) return;
  Text_CopyToField(buffer, static_cast<size_t>(chars), text.c_str());
}

// The window and kind of the label pane that shows `label`, for the label operations.
void LabelPane(CMainFrame& frame, const GUID* label, void** window, int* kind) {
  // Searches without a time. When no pane shows the label, window and kind come back as null and
  // 0, and the operation is still sent.
  int found = 0;
  QWidget* pane = frame.FindViewer(PANE_TYPE_LABEL, label, COleDateTime::NoTime(), &found);
  *window = pane;
  *kind = pane != nullptr ? found : 0;
}

bool QueueChannelOperation(int op, const GUID* label, int position, const GUID* device, int channel,
                           const char16_t* text, int flags, int extra) {
  CMainFrame* frame = nullptr;
  CDeviceManager* manager = Manager(&frame);
  if (manager == nullptr) return false;
  void* window = nullptr;
  int kind = 0;
  // Only adding and deleting channels carry the pane; the other operations go out with a null
  // window and kind 0.
  if (op == OPERATE_CHANNEL_ADD || op == OPERATE_CHANNEL_DELETE || op == OPERATE_CHANNEL_DELETE_ALL) {
    LabelPane(*frame, label, &window, &kind);
  }
  // Held in a local so that the pointer passed on stays valid for the whole call. A null text
  // arrives as an empty string.
  const std::string previous = Utf8(text);
  return manager->PushLabelChannelOperate(op, window, kind, label, position, device, channel, previous.c_str(), flags,
                                          extra) != 0;
}

}  // namespace

int Limit_GetMaxCount() { return kMaxDevices; }

int Device_GetCount(int lock) {
  CDeviceManager* manager = Manager();
  // -1 means there is no manager, which callers can tell from 0 devices.
  return manager != nullptr ? manager->GetDeviceCount(lock != 0) : -1;
}

bool Device_IsConnected(const GUID* device) {
  CDeviceManager* manager = Manager();
  return manager != nullptr && manager->IsDeviceConnected(device);
}

bool Device_GetIdentity(const GUID* device, int* deviceId, char16_t* address, int addressChars, int* port,
                        char16_t* alias, int aliasChars, char16_t* account, int accountChars, char16_t* password,
                        int passwordChars) {
  CDeviceManager* manager = Manager();
  if (manager == nullptr) return false;
  CDevice stored;
  if (!manager->GetDevice(device, &stored)) return false;
  if (deviceId != nullptr) *deviceId = stored.m_identity.m_id;
  CopyOut(address, addressChars, stored.m_identity.m_address);
  if (port != nullptr) *port = stored.m_identity.m_port;
  CopyOut(alias, aliasChars, stored.m_identity.m_alias);
  CopyOut(account, accountChars, stored.m_account.m_account);
  if (password != nullptr && passwordChars > 0) {
    std::string plain;
    const CWipedOnReturn wipePlain(plain);
    stored.OpenPassword(plain);
    CopyOut(password, passwordChars, plain);
  }
  return true;
}

// Writes the device to the list file first and then hands it to the manager, undoing the file
// entry if the manager refuses. Returns the new id, or -1 without a manager, -2 when the limit is
// reached, -3 when the file was not written and -4 when the manager refused.
int Device_Add(const char16_t* address, int port, const char16_t* alias, const char16_t* account,
               const char16_t* password) {
  CMainFrame* frame = nullptr;
  CDeviceManager* manager = Manager(&frame);
  if (manager == nullptr) return -1;
  if (manager->GetDeviceCount(true) >= kMaxDevices) return -2;

  CDeviceListsDevice probe;
  // The id is -1 because the device has none yet; the written entry comes back in `stored`, and
  // its id is the one used from here on.
  probe.m_identity = CDeviceIdentity(Utf8(address), port, Utf8(alias), -1);
  probe.m_account = CDeviceAccount(Utf8(account), Utf8(password));
  CDeviceListsDevice stored;
  if (DeviceLists_WriteDevice(ListsPath(*frame), &probe, OPERATE_ADD, &stored) != 1) return -3;

  const GUID guid = manager->AddDeviceCopy(CDevice(stored.m_identity, stored.m_account));
  if (guid == GUID_NULL) {
    // Takes the entry out again, so the file does not list a device the manager does not have.
    DeviceLists_WriteDevice(ListsPath(*frame), &stored, OPERATE_DELETE, nullptr);
    return -4;
  }
  // The GUID exists only once the manager has taken the device, so the frame can subscribe no
  // earlier.
  manager->AddDeviceStatusCallback(&guid, frame);
  manager->AddDeviceStreamCallback(&guid, frame, nullptr);
  manager->SetFastReconnect();
  return stored.m_identity.m_id;
}

int Device_Modify(int deviceId, const char16_t* address, int port, const char16_t* alias, const char16_t* account,
                  const char16_t* password) {
  CMainFrame* frame = nullptr;
  CDeviceManager* manager = Manager(&frame);
  if (manager == nullptr) return -1;

  const CDeviceIdentity probe(Utf8(address), port, deviceId);
  CDeviceListsDevice stored;
  if (!DeviceLists_ReadDevice(ListsPath(*frame), &probe, stored)) return -2;

  CDeviceListsDevice changed = stored;
  changed.m_identity = CDeviceIdentity(stored.m_identity.m_address, stored.m_identity.m_port, Utf8(alias),
                                       stored.m_identity.m_id);
  changed.m_account.m_account = Utf8(account);
  std::string newPassword = Utf8(password);
  const CWipedOnReturn wipeNew(newPassword);
  if (newPassword.empty()) {
    // An empty password keeps the stored one. A stored password is bound to its device's
    // account, so one that could be read is written again under the account now given; one
    // that could not stays in the file as it is.
    changed.m_passwordUnreadable = stored.m_passwordUnreadable;
  } else {
    changed.m_account.m_password = newPassword;
    changed.m_passwordUnreadable = false;
  }
  if (DeviceLists_WriteDevice(ListsPath(*frame), &changed, OPERATE_MODIFY, nullptr) != 1) return -3;

  if (!manager->ModifyDevice(CDevice(changed.m_identity, changed.m_account))) {
    DeviceLists_WriteDevice(ListsPath(*frame), &stored, OPERATE_MODIFY, nullptr);
    return -4;
  }
  return stored.m_identity.m_id;
}

int Device_Remove(int deviceId, const char16_t* address, int port) {
  CMainFrame* frame = nullptr;
  CDeviceManager* manager = Manager(&frame);
  if (manager == nullptr) return -1;

  CDevice registered;
  if (!manager->GetDeviceByAddress(Utf8(address), port, &registered)) return -2;
  const GUID guid = registered.GetGUID();
  CDeviceListsDevice stored;
  const CDeviceIdentity probe(registered.m_identity.m_address, registered.m_identity.m_port, deviceId);
  if (!DeviceLists_ReadDevice(ListsPath(*frame), &probe, stored)) return -3;

  // The file changes first, its text kept aside: a failed write leaves the device registered
  // under its GUID, and a refusal of the manager puts the DEVICE element back with its ID, so
  // the device's label channels and open panes stay whole either way.
  const std::string path = ListsPath(*frame);
  const std::string listed = ReadText(path);
  if (DeviceLists_WriteDevice(path, &stored, OPERATE_DELETE, nullptr) != 1) return -4;
  const std::string afterDelete = ReadText(path);
  if (!manager->RemoveDevice(&guid)) {
    RestoreListed(path, listed, afterDelete, stored);
    return -5;
  }
  manager->RemoveDeviceCallbacks(&guid);
  manager->RemoveStreamCallbacks(&guid);

  for (int type : {PANE_TYPE_DEVICE, PANE_TYPE_DEVICE_EVENT, PANE_TYPE_DEVICE_LOGS, PANE_TYPE_RECORDED}) {
    frame->CloseViewers(type, &guid, COleDateTime::NoTime());
  }

  if (CLabelRegistry* labels = manager->Labels()) {
    std::vector<std::unique_ptr<CLabel>> held;
    labels->GetLabelsOfDevice(stored.m_identity.m_id, held);
    for (auto label = held.rbegin(); label != held.rend(); ++label) {
      void* window = nullptr;
      int kind = 0;
      LabelPane(*frame, &(*label)->m_guid, &window, &kind);
      const CLabelChannelList& channels = (*label)->Channels();
      for (auto channel = channels.rbegin(); channel != channels.rend(); ++channel) {
        manager->PushLabelChannelOperate(OPERATE_CHANNEL_DELETE, window, kind, &(*label)->m_guid,
                                         (*channel)->m_position, &guid, (*channel)->m_channelIndex, nullptr, 2, 0);
      }
    }
  }
  return deviceId;
}

// Returns 0, or -1 without a manager, -4 when the list could not be read or cleared and -5 when
// the manager refused. Unlike Device_Remove, it clears the file before the manager.
int Device_RemoveAll() {
  CMainFrame* frame = nullptr;
  CDeviceManager* manager = Manager(&frame);
  if (manager == nullptr) return -1;
  std::vector<CDeviceListsDevice> listed;
  if (DeviceLists_ReadDevices(ListsPath(*frame), listed) < 0) return -4;
  // An empty list skips the write, so having nothing to delete is not reported as a failure.
  if (!listed.empty() && DeviceLists_WriteDevice(ListsPath(*frame), nullptr, OPERATE_DELETE_ALL, nullptr) != 1) {
    return -4;
  }
  if (manager->GetDeviceCount(true) > 0 && !manager->RemoveAllDevices()) return -5;
  manager->RemoveAllDeviceCallbacks();
  manager->RemoveAllStreamCallbacks();
  for (int type : {PANE_TYPE_DEVICE, PANE_TYPE_DEVICE_EVENT, PANE_TYPE_DEVICE_LOGS, PANE_TYPE_RECORDED}) {
    // A null device in place of a GUID: the call is not tied to one device, unlike the one in
    // Device_Remove.
    frame->CloseViewers(type, nullptr, COleDateTime::NoTime());
  }
  if (CLabelRegistry* labels = manager->Labels()) {
    std::vector<std::unique_ptr<CLabel>> all;
    labels->GetLabels(all);
    for (auto label = all.rbegin(); label != all.rend(); ++label) {
      void* window = nullptr;
      int kind = 0;
      LabelPane(*frame, &(*label)->m_guid, &window, &kind);
      // One request per label, with position -1, a null GUID and channel -1 in place of a
      // particular channel.
      manager->PushLabelChannelOperate(OPERATE_CHANNEL_DELETE, window, kind, &(*label)->m_guid, -1, &GUID_NULL, -1,
                                       nullptr, 2, 0);
    }
  }
  return 0;
}

int Device_GetConnectReason(const GUID* device, char16_t* text, int capacity) {
  if (text != nullptr && capacity > 0) text[0] = 0;
  CDeviceManager* manager = Manager();
  if (manager == nullptr || device == nullptr || text == nullptr || capacity <= 0) return 0;
  const std::u16string reason = Text_Utf8ToUtf16(manager->GetDeviceConnectReason(device));
  const size_t n = std::min(reason.size(), static_cast<size_t>(capacity - 1));
  std::copy_n(reason.begin(), n, text);
  text[n] = 0;
  return static_cast<int>(reason.size());
}

bool Device_IsInList(int deviceId, const char16_t* address, int port) {
  // Only the file is read, so the answer needs no main window.
  CMainFrame* frame = HostWindow_Get();
  const std::string path = frame != nullptr ? ListsPath(*frame) : Path_GetDeviceListsFile();
  if (path.empty()) return false;
  const CDeviceIdentity probe(Utf8(address), port, deviceId);
  return DeviceLists_HasDevice(path, &probe);
}


int Label_GetCount() {
  CDeviceManager* manager = Manager();
  // -1 covers both a missing manager and a manager without a label registry; 0 means there are no
  // labels.
  return manager != nullptr && manager->Labels() != nullptr ? manager->Labels()->GetLabelCount() : -1;
}

// The two positions alone decide what moves; device and channel are accepted but ignored.
bool Label_SwapChannels(const GUID* label, int position, const GUID* /*device*/, int /*channel*/,
                        int otherPosition) {
  CMainFrame* frame = nullptr;
  CDeviceManager* manager = Manager(&frame);
  if (manager == nullptr || manager->Labels() == nullptr) return false;
  void* window = nullptr;
  int kind = 0;
  LabelPane(*frame, label, &window, &kind);
  return manager->Labels()->MoveLabelChannel(label, position, otherPosition, window, kind);
}

bool Label_QueueOperation(int op, const GUID* label, const char16_t* name, int value) {
  CDeviceManager* manager = Manager();
  if (manager == nullptr) return false;
  const std::string text = Utf8(name);
  // Sent without a pane, as null and kind 0. True means only that the manager returned non-zero
  // for the request.
  return manager->PushLabelOperate(op, nullptr, 0, label, text.c_str(), value) != 0;
}

bool Label_QueueChannelOperation(int op, const GUID* label, int position, const GUID* device, int channel,
                                 const char16_t* text, int flags) {
  // Same path as the Ex variant, with extra fixed at 0.
  return QueueChannelOperation(op, label, position, device, channel, text, flags, 0);
}

bool Label_QueueChannelOperationEx(int op, const GUID* label, int position, const GUID* device, int channel,
                                   const char16_t* text, int flags, int extra) {
  return QueueChannelOperation(op, label, position, device, channel, text, flags, extra);
}

// Type 1 asks for the logs and type 2 for the recorded data. 0 stands alike for a missing manager,
// an unknown type and a refused request. The GUID is a by-value copy, so its address holds only
// for the length of the call.
int Device_RequestDataList(int type, GUID device) {
  CDeviceManager* manager = Manager();
  if (manager == nullptr) return 0;
  if (type == 1) return manager->RequestLogList(&device) ? 1 : 0;
  if (type == 2) return manager->RequestRecordedList(&device) ? 1 : 0;
  return 0;
}
