/*
 * Stands in for the host program in the plugin's tests: plain callback functions note each call
 * they record and answer from settings that a test can change. Register hands these functions to
 * the plugin, and they reach the settings through the single object returned by
 * CRecordingHost::Get(). The recording prompt plays the operator, storing messages and menus and
 * returning prepared answers. Helpers make GUIDs, search recorded menus and run the event loop,
 * and main creates the application that the widgets need.
 */
#include "RecordingHost.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QPixmap>

#include <cstring>

namespace {

// The raw bytes of the GUID serve as the key for the connected devices and identities, so every
// lookup and insertion must go through this function.
std::vector<uint8_t> Key(const GUID& g) {
  std::vector<uint8_t> bytes(sizeof(GUID));
  std::memcpy(bytes.data(), &g, sizeof(GUID));
  return bytes;
}

// A null text is recorded as "<null>", which keeps it apart from an empty one; the nulls list
// states it explicitly.
std::u16string Text(const char16_t* t) { return t ? std::u16string(t) : std::u16string(u"<null>"); }

// Collects the arguments of one call and adds the record to the host's list when it is destroyed.
// An unnamed builder does so at the end of its statement, a named one when its function returns.
// The chained methods return references; returning copies would record the call more than once.
struct CallBuilder {
  explicit CallBuilder(const char* name) { call.name = name; }
  CallBuilder& I(long long v) {
    call.ints.push_back(v);
    return *this;
  }
  CallBuilder& T(const char16_t* t) {
    call.texts.push_back(Text(t));
    // Only texts and GUIDs add to nulls, in argument order, while integers do not. For T, I, T the
    // second text is therefore nulls[1].
    call.nulls.push_back(t == nullptr);
    return *this;
  }
  CallBuilder& G(const GUID* g) {
    call.guids.push_back(g ? *g : GUID_NULL);
    call.nulls.push_back(g == nullptr);
    return *this;
  }
  ~CallBuilder() { CRecordingHost::Get().calls.push_back(call); }
  HostCall call;
};

CRecordingHost& H() { return CRecordingHost::Get(); }

// Copies at most chars - 1 characters and always terminates: "Front" with chars = 4 becomes "Fro".
// A null buffer or a size of 0 or less writes nothing, so callers may leave out any output.
void CopyOut(char16_t* buffer, int chars, const std::u16string& text) {
  if (buffer == nullptr || chars <= 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(chars - 1));
  std::memcpy(buffer, text.data(), n * sizeof(char16_t));
  buffer[n] = 0;
}

// ---- the host callbacks ----
int GetMaxCount() {
  CallBuilder("Device_GetMaxCount");
  return H().deviceMaxCount;
}
int GetCount(int lock) {
  CallBuilder("Device_GetCount").I(lock);
  return H().deviceCount;
}
// Queries like this one are answered without a record, so tests cannot count them.
bool IsConnected(const GUID* device) { return device && H().IsConnected(*device); }
bool GetIdentity(const GUID* device, int* deviceId, char16_t* address, int addressChars, int* port, char16_t* alias,
                 int aliasChars, char16_t* account, int accountChars, char16_t* password, int passwordChars) {
  CallBuilder b("Device_GetIdentity");
  b.G(device).I(addressChars).I(aliasChars).I(accountChars).I(passwordChars);
  // Recorded after the device, so nulls[1] tells whether the caller asked for the password.
  b.call.nulls.push_back(password == nullptr);
  if (device == nullptr) return false;
  auto it = H().identities.find(Key(*device));
  // An unknown device returns false and leaves the outputs untouched; the call is recorded all the
  // same, because b is destroyed on every return.
  if (it == H().identities.end()) return false;
  const HostIdentity& id = it->second;
  if (deviceId) *deviceId = id.id;
  if (port) *port = id.port;
  CopyOut(address, addressChars, id.address);
  CopyOut(alias, aliasChars, id.alias);
  CopyOut(account, accountChars, id.account);
  CopyOut(password, passwordChars, id.password);
  return true;
}
int DeviceAdd(const char16_t* address, int port, const char16_t* alias, const char16_t* account,
              const char16_t* password) {
  CallBuilder("Device_Add").T(address).I(port).T(alias).T(account).T(password);
  return H().addResult;
}
int DeviceModify(int id, const char16_t* address, int port, const char16_t* alias, const char16_t* account,
                 const char16_t* password) {
  CallBuilder("Device_Modify").I(id).T(address).I(port).T(alias).T(account).T(password);
  return H().modifyResult;
}
int DeviceRemove(int id, const char16_t* address, int port) {
  CallBuilder("Device_Remove").I(id).T(address).I(port);
  return H().removeResult;
}
int DeviceRemoveAll() {
  CallBuilder("Device_RemoveAll");
  return H().removeAllResult;
}
bool DeviceIsInList(int id, const char16_t* address, int port) {
  CallBuilder("Device_IsInList").I(id).T(address).I(port);
  return H().isInList;
}
int LabelGetMaxCount() { return H().labelMaxCount; }
int LabelGetMaxChannels() { return H().labelMaxChannels; }
int LabelGetCount() { return H().labelCount; }
bool LabelChannelMove(const GUID* label, int position, const GUID* device, int channel, int other) {
  CallBuilder("LabelChannel_Move").G(label).I(position).G(device).I(channel).I(other);
  return H().moveResult;
}
bool LabelRequest(int op, const GUID* label, const char16_t* name, int value) {
  CallBuilder("Label_Request").I(op).G(label).T(name).I(value);
  return H().labelRequestResult;
}
bool LabelChannelRequestEx(int op, const GUID* label, int position, const GUID* device, int channel,
                           const char16_t* text, int flags, int extra) {
  CallBuilder("LabelChannel_RequestEx").I(op).G(label).I(position).G(device).I(channel).T(text).I(flags).I(extra);
  return H().labelChannelRequestResult;
}
int ProfileCount(const GUID*) { return H().profileCount; }
bool IsStarted(const GUID*) { return false; }
int ActiveProfile(const GUID*) { return H().activeProfile; }
int VideoRefs(const GUID*, int* counts, int maxCount) {
  // Entry i receives i % 3, so the values run 0, 1, 2, 0 and so on, and entry 4 gets 1. No more
  // than maxCount entries are written, though the result is 32 regardless.
  for (int i = 0; i < 32 && i < maxCount; ++i) counts[i] = i % 3;
  return 32;
}
int AudioRefs(const GUID*, int*, int) { return 0; }
// Bits 0 and 2 are set.
uint32_t VideoMask(const GUID*) { return 0x5; }
uint32_t AudioMask(const GUID*) { return 0; }
int SupportMaximum() { return H().supportMaximum; }
bool CanOpen(EM_LayoutOP_PaneType type, const GUID* identity, double time, int status, char16_t* message,
             int chars) {
  CallBuilder b("Viewer_CanOpen");
  b.I(type).G(identity).I(status).I(chars);
  // The record holds integers only, so the time is scaled by a million and cut off: 1.5 becomes
  // 1500000. It comes last, after type, status and chars, at ints[3].
  b.call.ints.push_back(static_cast<long long>(time * 1e6));
  // The message is written only on a refusal; otherwise the caller's buffer stays as it was.
  if (!H().canOpen) CopyOut(message, chars, H().canOpenMessage);
  return H().canOpen;
}
int Open(EM_LayoutOP_PaneType type, const GUID* identity, double, int status, EM_LayoutOP_PaneKind kind,
         const CStreamRequestData* requests, int count, int singleCell, const char16_t* title,
         const char16_t* subtitle) {
  CallBuilder("Viewer_Open").I(type).G(identity).I(status).I(kind).I(count).I(singleCell).T(title).T(subtitle);
  // Copied, because the caller's array need not outlive the call. Each call replaces the previous
  // one's requests, and a negative count is taken as 0.
  H().openRequests.assign(requests, requests + std::max(count, 0));
  return H().openResult;
}
void ReleaseStream(EM_LayoutOP_PaneType type, const GUID* pane, const COleDateTime* time, const GUID* device,
                   int channel) {
  CallBuilder b("Viewer_ReleaseStream");
  b.I(type).G(pane).G(device).I(channel);
  // The time comes last in nulls, after pane and device, although it is the third parameter.
  b.call.nulls.push_back(time == nullptr);
}
void ReplaceTitlePart(EM_LayoutOP_PaneType type, const GUID* pane, const COleDateTime* time, int part,
                      const char16_t* newText, const char16_t* oldText) {
  CallBuilder b("Viewer_ReplaceTitlePart");
  b.I(type).G(pane).I(part).T(newText).T(oldText);
  b.call.nulls.push_back(time == nullptr);
}
int Resolution(int channel, int* stream) {
  CallBuilder("StreamResolution_Get").I(channel);
  if (stream) *stream = H().resolutionStream;
  return H().resolutionMode;
}
bool DragBegin(QPixmap* image, int hotX, int hotY, QWidget*, int x, int y, void*, QWidget*, QWidget*,
               const CDragItemData* items, int count) {
  CallBuilder("Drag_Begin").I(hotX).I(hotY).I(x).I(y).I(count);
  // The size has to be read before the image is deleted below.
  H().dragImageSize = image ? image->size() : QSize();
  delete image;  // the host owns it
  H().dragItems.assign(items, items + std::max(count, 0));
  return H().dragResult;
}

}  // namespace

CRecordingHost& CRecordingHost::Get() {
  // Created on first use and kept until the program ends, so references to it stay valid across
  // Reset.
  static CRecordingHost host;
  return host;
}

// Assigns a fresh object over the old one: records, devices and every changed answer return to
// their defaults together. Callbacks already registered go on working, since they look the host up
// on each call.
void CRecordingHost::Reset() { *this = CRecordingHost(); }

void CRecordingHost::Register(IARB_DeviceOperate* operate) {
  operate->SetProfileCallbacks(nullptr, nullptr);
  operate->SetViewerCallbacks(CanOpen, Open, ReleaseStream, ReplaceTitlePart);
  operate->SetDragCallback(DragBegin);
  // The :: is needed: inside this class the bare name would find the member function, which cannot
  // serve as a plain callback.
  operate->SetDeviceCallbacks(GetMaxCount, GetCount, ::IsConnected, GetIdentity);
  operate->SetStreamCallbacks(SupportMaximum, ProfileCount, IsStarted, ActiveProfile, VideoRefs, AudioRefs, VideoMask,
                              AudioMask);
  operate->SetLabelCallbacks(LabelGetMaxCount, LabelGetMaxChannels, LabelGetCount, LabelChannelMove);
  operate->SetDeviceEditCallbacks(DeviceAdd, DeviceModify, DeviceRemove, DeviceIsInList, DeviceRemoveAll);
  operate->SetLabelEditCallbacks(LabelRequest, LabelChannelRequestEx);
  operate->SetStreamResolutionCallback(Resolution);
}

// Returns copies in call order, which remain usable after calls is cleared.
std::vector<HostCall> CRecordingHost::Of(const std::string& name) const {
  std::vector<HostCall> out;
  for (const auto& c : calls) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

void CRecordingHost::SetConnected(const GUID& device, bool on) {
  if (on) {
    connected.insert(Key(device));
  } else {
    connected.erase(Key(device));
  }
}

void CRecordingHost::SetIdentity(const GUID& device, const HostIdentity& identity) { identities[Key(device)] = identity; }

bool CRecordingHost::IsConnected(const GUID& device) const { return connected.count(Key(device)) != 0; }

int CRecordingPrompt::ShowMessage(QWidget*, const QString& text, const QString& caption, int style) {
  // Recorded before the answer is chosen, so statements and questions both appear in messages.
  // Only questions consume prepared answers, first in, first out; once these run out, the answer
  // is Yes.
  messages.push_back({text, caption, style});
  if (style != PROMPT_STYLE_QUESTION) return PROMPT_ANSWER_OK;
  if (answers.empty()) return PROMPT_ANSWER_YES;
  const int answer = answers.front();
  answers.pop_front();
  return answer;
}

int CRecordingPrompt::RunDialog(QDialog* dialog) {
  ++dialogs;
  auto* device = qobject_cast<CDeviceModifyDialog*>(dialog);
  // The dialog is never executed here. Without a handler, or for another kind of dialog, it counts
  // as cancelled, but it is still included in dialogs.
  if (!onDialog || device == nullptr) return QDialog::Rejected;
  return onDialog(device);
}

// Takes a snapshot of the menu, submenus included, because the QMenu itself may be gone by the
// time a test looks at it.
std::vector<MenuEntry> CRecordingPrompt::Read(const QMenu* menu) {
  std::vector<MenuEntry> out;
  for (const QAction* action : menu->actions()) {
    MenuEntry e;
    e.separator = action->isSeparator();
    e.text = action->text();
    e.id = Arbolin_CommandOfAction(action);
    e.enabled = action->isEnabled();
    e.checked = action->isChecked();
    if (action->menu() != nullptr) e.sub = Read(action->menu());
    out.push_back(e);
  }
  return out;
}

int CRecordingPrompt::TrackPopupMenu(QMenu* menu, const QPoint&) {
  menus.push_back(Read(menu));
  // The hook runs after the snapshot and before the answer is read, so it can change the tree as
  // if time passed with the menu open, and can even change menuAnswer. The answer is returned
  // without checking that the menu contains it.
  if (whileMenuOpen) whileMenuOpen();
  return menuAnswer;
}

QApplication& TestApplication() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

void Pump() {
  // Handling one event may post another, so a single round could leave work behind; twenty rounds
  // let such chains run out without risking an endless loop.
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

GUID MakeGuid(uint32_t n) {
  GUID g;
  g.Data1 = n;
  g.Data2 = 0xA1;
  // Only the low byte of n fits here: 1002 is 0x3EA and gives 0xEA. Data1 holds the whole number
  // and keeps different n apart.
  g.Data4[7] = static_cast<uint8_t>(n);
  return g;
}

// Searches depth first and returns the first match. Separators and entries that open a submenu are
// skipped, since they run no command. The pointer refers into the given list and is valid only
// while that list lives unchanged.
const MenuEntry* FindEntry(const std::vector<MenuEntry>& menu, int id) {
  for (const auto& e : menu) {
    if (!e.separator && e.id == id && e.sub.empty()) return &e;
    if (const MenuEntry* inner = FindEntry(e.sub, id)) return inner;
  }
  return nullptr;
}

const MenuEntry* FindEntryByText(const std::vector<MenuEntry>& menu, const QString& text) {
  for (const auto& e : menu) {
    // Unlike the search by id, this also matches an entry that opens a submenu, so a test can get
    // at its contents through sub.
    if (e.text == text) return &e;
    if (const MenuEntry* inner = FindEntryByText(e.sub, text)) return inner;
  }
  return nullptr;
}

int main(int argc, char** argv) {
  // Test discovery runs the binary without the test environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Constructed after the platform is chosen, because Qt reads that variable here, and before the
  // tests run, because widgets need an application.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// DeviceIsInList is local to this file, so other tests can obtain it only through this function.
PFN_Device_IsInList HostIsInList() { return DeviceIsInList; }
