// Host callbacks for streams, PTZ, viewer panes, settings, the profile and data files.
#include <QDockWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSettings>
#include <QString>

#include <fstream>
#include <memory>
#include <string>

#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "shell/ChildFrame.h"
#include "shell/HostCallbackTable.h"
#include "shell/MainFrame.h"
#include "verbalo/VerbaloManager.h"

namespace {

// Null becomes an empty string, so the PTZ callbacks can pass on an address without testing it
// first.
std::string Utf8(const char16_t* text) { return text != nullptr ? Text_Utf16ToUtf8(text) : std::string(); }

// Runs `call` with the main window's device manager, or answers `none` without one.
template <class R, class F>
R WithManager(R none, F&& call) {
  // HostWindow_Get answers null on any thread but the UI thread as well as when no main window
  // exists, so a callback made from a worker thread gets `none` and never reaches the manager. The
  // type of `none` also fixes the return type: `0u` makes the result unsigned and `GUID_NULL`
  // makes it a GUID.
  CMainFrame* frame = HostWindow_Get();
  CDeviceManager* manager = frame != nullptr ? frame->DeviceManager() : nullptr;
  if (manager == nullptr) return none;
  return call(*manager);
}

// The form for calls without a result: where the other overload answers its fallback, this one
// does nothing, and the caller gets no sign of it.
template <class F>
void WithManager(F&& call) {
  CMainFrame* frame = HostWindow_Get();
  CDeviceManager* manager = frame != nullptr ? frame->DeviceManager() : nullptr;
  if (manager != nullptr) call(*manager);
}

// A time crosses the plug-in boundary as a plain number plus a status, and both halves are needed
// to rebuild it. The cast does no range check, so the caller must pass a real DateTimeStatus
// value.
COleDateTime Time(double date, int status) {
  return COleDateTime(date, static_cast<COleDateTime::DateTimeStatus>(status));
}

// The profile of the plug-ins: the company key, in the workspace area. Made per call, so it
// always follows the current configuration folder.
std::unique_ptr<QSettings> Profile() {
  return std::make_unique<QSettings>(QString::fromLatin1(kOrlaMicaCompany), QString::fromLatin1(kOrlaMicaProgram));
}

// A slash separates groups in QSettings: section "View" and key "Width" give
// "Workspace/View/Width". A null section or key counts as empty. Reading and writing both build
// their keys here, so a change to the layout would make values already stored unreachable.
QString ProfileKey(const char16_t* section, const char16_t* key) {
  return QStringLiteral("Workspace/") + QString::fromStdU16String(section ? section : u"") + QLatin1Char('/') +
         QString::fromStdU16String(key ? key : u"");
}

}  // namespace

// ---- Live streams ----

void Stream_Subscribe(const GUID* device, IDeviceOP_Stream_StreamCallback* sink) {
  WithManager([&](CDeviceManager& m) { m.AddDeviceStreamCallback(device, nullptr, sink); });
}

// A null device and GUID_NULL both mean every device: the sink is then removed everywhere at once,
// while a real GUID removes it from that device alone.
void Stream_Unsubscribe(const GUID* device, IDeviceOP_Stream_StreamCallback* sink) {
  WithManager([&](CDeviceManager& m) {
    if (device == nullptr || *device == GUID_NULL) {
      m.RemoveStreamCallbackFromAll(sink);
    } else {
      m.RemoveStreamCallback(device, sink);
    }
  });
}

bool Stream_StartLive(const GUID* device, int option, int channel, bool keepWhenOffline) {
  return WithManager(false, [&](CDeviceManager& m) { return m.StartLiveStream(device, option, channel, keepWhenOffline) != 0; });
}

bool Stream_StopLive(const GUID* device, int, int channel, int) {
  return WithManager(false, [&](CDeviceManager& m) { return m.StopLiveStream(device, channel) != 0; });
}

bool Stream_SetLiveProfile(const GUID* device, int profile) {
  return WithManager(false, [&](CDeviceManager& m) { return m.SetLiveStreamProfile(device, profile) != 0; });
}

// -1 stands for a missing manager, which keeps that case apart from a real count of 0.
int Stream_GetLiveProfileCount(const GUID* device) {
  return WithManager(-1, [&](CDeviceManager& m) { return m.GetLiveStreamCount(device); });
}

bool Stream_IsLiveStarted(const GUID* device) {
  return WithManager(false, [&](CDeviceManager& m) { return m.IsLiveStreamStarted(device); });
}

int Stream_GetLiveActiveProfile(const GUID* device) {
  return WithManager(-1, [&](CDeviceManager& m) { return m.GetLiveStreamProfile(device); });
}

int Stream_GetLiveVideoRefs(const GUID* device, int* counts, int maxCount) {
  return WithManager(0, [&](CDeviceManager& m) { return m.GetLiveVideoRefCounts(device, counts, maxCount); });
}

int Stream_GetLiveAudioRefs(const GUID* device, int* counts, int maxCount) {
  return WithManager(0, [&](CDeviceManager& m) { return m.GetLiveAudioRefCounts(device, counts, maxCount); });
}

// Without a manager the mask is 0, so a caller cannot tell that case from a device with no video
// bit set.
uint32_t Stream_GetLiveVideoMask(const GUID* device) {
  return WithManager(0u, [&](CDeviceManager& m) { return m.GetLiveVideoMask(device); });
}

uint32_t Stream_GetLiveAudioMask(const GUID* device) {
  return WithManager(0u, [&](CDeviceManager& m) { return m.GetLiveAudioMask(device); });
}

// Only the manager can write `maskChanged`. Without one it keeps the caller's value, so set it
// before the call.
bool Stream_ChangeLiveVideoRef(const GUID* device, bool add, int channel, bool* maskChanged) {
  return WithManager(false, [&](CDeviceManager& m) { return m.AdjustLiveVideoRef(device, add, channel, maskChanged) != 0; });
}

bool Stream_ChangeLiveAudioRef(const GUID* device, bool add, int channel, bool* maskChanged) {
  return WithManager(false, [&](CDeviceManager& m) { return m.AdjustLiveAudioRef(device, add, channel, maskChanged) != 0; });
}

bool Stream_ApplyLiveVideoRef(const GUID* device, bool add, int channel, bool checkMask, uint32_t expectedMask) {
  return WithManager(false, [&](CDeviceManager& m) {
    return m.ApplyLiveVideoRef(device, add, channel, checkMask, expectedMask) != 0;
  });
}

bool Stream_ApplyLiveAudioRef(const GUID* device, bool add, int channel, bool checkMask, uint32_t expectedMask) {
  return WithManager(false, [&](CDeviceManager& m) {
    return m.ApplyLiveAudioRef(device, add, channel, checkMask, expectedMask) != 0;
  });
}

bool Stream_ReapplyLiveMask(const GUID* device, bool checkMasks, uint32_t videoMask, uint32_t audioMask) {
  return WithManager(false, [&](CDeviceManager& m) {
    return m.ReapplyLiveChannelMask(device, checkMasks, videoMask, audioMask) != 0;
  });
}

// ---- Recorded streams ----

void Stream_OpenRecorded(GUID* result, const GUID* device, double begin, int beginStatus, double end, int endStatus,
                         int option, bool* created) {
  const COleDateTime from = Time(begin, beginStatus);
  const COleDateTime to = Time(end, endStatus);
  // Without a manager the stream is GUID_NULL, and `created` is not touched because it is only
  // handed to the manager. `result` is still set, so a GUID from an earlier call cannot linger in
  // it.
  const GUID stream = WithManager(GUID_NULL, [&](CDeviceManager& m) {
    return m.PrepareRecordedStream(device, &from, &to, option != 0, created);
  });
  if (result != nullptr) *result = stream;
}

void Stream_CloseRecorded(const GUID* device, const GUID* stream, bool onlyIfUnused) {
  WithManager([&](CDeviceManager& m) { m.RemoveRecordedStream(device, stream, onlyIfUnused); });
}

void Stream_StartRecordedChannel(GUID* result, const GUID* device, int profile, int channel, double begin,
                                 int beginStatus, double end, int endStatus, int option) {
  const COleDateTime from = Time(begin, beginStatus);
  const COleDateTime to = Time(end, endStatus);
  const GUID stream = WithManager(GUID_NULL, [&](CDeviceManager& m) {
    return m.OpenRecordedStream(device, profile, channel, &from, &to, option != 0);
  });
  if (result != nullptr) *result = stream;
}

bool Stream_StartRecorded(const GUID* device, const GUID* stream, int profile, bool registerIt) {
  // The manager takes the profile before the stream, the reverse of this callback's order.
  return WithManager(false, [&](CDeviceManager& m) { return m.StartRecordedStream(device, profile, stream, registerIt) != 0; });
}

void Stream_StopRecorded(const GUID* device, const GUID* stream, int channel, IDeviceOP_Stream_StreamCallback* sink) {
  // Stream and sink trade places between this callback and the manager's call.
  WithManager([&](CDeviceManager& m) { m.CloseRecordedStream(device, sink, channel, stream); });
}

bool Stream_SetRecordedProfile(const GUID* device, const GUID* stream, int profile) {
  return WithManager(false, [&](CDeviceManager& m) { return m.SetRecordedStreamProfile(device, stream, profile) != 0; });
}

uint32_t Stream_GetRecordedVideoMask(const GUID* device, const GUID* stream) {
  return WithManager(0u, [&](CDeviceManager& m) { return m.GetRecordedVideoMask(device, stream); });
}

uint32_t Stream_GetRecordedAudioMask(const GUID* device, const GUID* stream) {
  return WithManager(0u, [&](CDeviceManager& m) { return m.GetRecordedAudioMask(device, stream); });
}

bool Stream_ChangeRecordedVideoRef(const GUID* device, const GUID* stream, bool add, int channel, bool* maskChanged) {
  return WithManager(false, [&](CDeviceManager& m) {
    return m.AdjustRecordedVideoRef(device, stream, add, channel, maskChanged) != 0;
  });
}

bool Stream_ChangeRecordedAudioRef(const GUID* device, const GUID* stream, bool add, int channel, bool* maskChanged) {
  return WithManager(false, [&](CDeviceManager& m) {
    return m.AdjustRecordedAudioRef(device, stream, add, channel, maskChanged) != 0;
  });
}

bool Stream_ApplyRecordedVideoRef(const GUID* device, const GUID* stream, bool add, int channel, bool checkMask,
                                  uint32_t expectedMask) {
  return WithManager(false, [&](CDeviceManager& m) {
    return m.ApplyRecordedVideoRef(device, stream, add, channel, checkMask, expectedMask) != 0;
  });
}

bool Stream_ApplyRecordedAudioRef(const GUID* device, const GUID* stream, bool add, int channel, bool checkMask,
                                  uint32_t expectedMask) {
  return WithManager(false, [&](CDeviceManager& m) {
    return m.ApplyRecordedAudioRef(device, stream, add, channel, checkMask, expectedMask) != 0;
  });
}

bool Stream_ReapplyRecordedMask(const GUID* device, const GUID* stream, bool checkMasks, uint32_t videoMask,
                                uint32_t audioMask) {
  return WithManager(false, [&](CDeviceManager& m) {
    return m.ReapplyRecordedChannelMask(device, stream, checkMasks, videoMask, audioMask) != 0;
  });
}

// ---- PTZ ----

uint32_t Ptz_GetCapabilities(const GUID* device, const char16_t* address, int port, int channel, int kind) {
  return WithManager(0u, [&](CDeviceManager& m) { return m.GetPTZCapabilities(device, Utf8(address), port, channel, kind); });
}

bool Ptz_ReservedMove(const GUID*, const char16_t*, int, int, int, int, int, int, int) { return false; }

void Ptz_Stop(const GUID* device, const char16_t* address, int port, int channel) {
  WithManager([&](CDeviceManager& m) { m.StopPTZ(device, Utf8(address), port, channel); });
}

void Ptz_Move(const GUID* device, const char16_t* address, int port, int channel, int mode, int direction,
              float speed, int reserved) {
  // A move in a mode other than 2 is dropped before the manager is looked up, and the caller is
  // not told.
  if (mode != 2) return;
  WithManager([&](CDeviceManager& m) { m.MovePTZ(device, Utf8(address), port, channel, direction, speed, reserved != 0); });
}

bool Ptz_ReservedHome(const GUID*, const char16_t*, int, int, int, int) { return false; }

void Ptz_GoHome(const GUID*, const char16_t*, int, int) {}

bool Ptz_ReservedLens(const GUID*, const char16_t*, int, int, int, int, int) { return false; }

void Ptz_AdjustLens(const GUID* device, const char16_t* address, int port, int channel, int command, int direction,
                    float speed, int reserved) {
  // There is no mode test here, unlike in Ptz_Move. `direction` is narrowed to a bool, so 1 and -1
  // mean the same to the manager, while Ptz_Move passes its direction on as a number.
  WithManager([&](CDeviceManager& m) {
    m.OperatePTZLens(device, Utf8(address), port, channel, command, direction != 0, speed, reserved != 0);
  });
}

int Ptz_GetPresets(const GUID* device, const char16_t* address, int port, int channel, CPTZPresetData* presets,
                   int capacity) {
  return WithManager(-1, [&](CDeviceManager& m) {
    return m.GetPTZPresets(device, Utf8(address), port, channel, presets, capacity);
  });
}

bool Ptz_SetPreset(const GUID* device, const char16_t* address, int port, int channel, const CPTZPresetData* preset) {
  if (preset == nullptr) return false;
  // Only the number goes to the manager. The local copy gives it an address that stays valid for
  // the whole call.
  const int number = preset->m_number;
  return WithManager(false, [&](CDeviceManager& m) { return m.SetPTZPreset(device, Utf8(address), port, channel, &number); });
}

void Ptz_GoPreset(const GUID* device, const char16_t* address, int port, int channel, int preset) {
  WithManager([&](CDeviceManager& m) { m.GoPTZPreset(device, Utf8(address), port, channel, preset); });
}

// ---- Viewers and panes ----

bool Viewer_CanOpen(EM_LayoutOP_PaneType type, const GUID* identity, double time, int timeStatus, char16_t* message,
                    int messageChars) {
  // Asks the main window alone, so this works without a device manager, which Viewer_Open does
  // need. A true answer leaves `message` as it was; a false one fills it with the reason, or
  // empties it when there is no main window to ask.
  CMainFrame* frame = HostWindow_Get();
  if (frame == nullptr) {
    if (message != nullptr && messageChars > 0) message[0] = u'\0';
    return false;
  }
  if (!frame->IsViewerLimitReached(type, identity, Time(time, timeStatus))) return true;
  if (message != nullptr && messageChars > 0) {
    const int limit = CMainFrame::GetViewerLimit(type);
    const std::string key = CMainFrame::GetViewerLimitTextKey(type);
    std::string text;
    // Both branches put the limit into a sentence: with a limit of 4 the English fallback reads
    // "At most 4 panes of this kind can be open." The text package, when present, looks for its
    // own wording under `key` first.
    if (frame->Setup().texts != nullptr) {
      text = frame->Setup().texts->ReadFormattedText(key, VERBALO_FLAG_TEMPLATE, LANGUAGE_LOCALIZED_DEFAULT,
                                                     "At most %d panes of this kind can be open.", {limit});
    } else {
      Verbalo_Substitute("At most %d panes of this kind can be open.", {limit}, text);
    }
    Text_CopyToField(message, static_cast<size_t>(messageChars), text.c_str());
  }
  return false;
}

// Checks the request, resolves the device, then drives the live view through BeginLayout,
// AddLayoutChannel for each channel and EndLayout. The answer is 0 for success, 1 without a main
// window or device manager, 3 for an unknown device or pane type, 4 for an empty request or a
// failed channel count, 5 when no layout could begin and 6 when no pane came out of it. Plug-ins
// receive these numbers, so keep them stable.
int Viewer_Open(EM_LayoutOP_PaneType type, const GUID* identity, double time, int timeStatus,
                EM_LayoutOP_PaneKind kind, const CStreamRequestData* requests, int count, int singleCell,
                const char16_t* title, const char16_t* subtitle) {
  CMainFrame* frame = HostWindow_Get();
  CDeviceManager* manager = frame != nullptr ? frame->DeviceManager() : nullptr;
  if (manager == nullptr) return 1;
  if (requests == nullptr || count <= 0) return 4;

  const COleDateTime paneTime = Time(time, timeStatus);
  std::u16string title1 = title != nullptr ? std::u16string(title) : std::u16string();
  std::u16string title2;
  std::u16string title3;
  CDevice resolved;
  int channels = count;
  // Panes other than label panes are built from this first request alone. Further entries matter
  // just for label panes, where each may name a different device.
  const CStreamRequestData& first = requests[0];
  if (type == PANE_TYPE_LABEL) {
    title2 = subtitle != nullptr ? std::u16string(subtitle) : std::u16string();
  } else {
    // A device pane is looked up by its GUID. The event, log and recorded panes are looked up by
    // the address and port in the request, and carry the pane time as their third title.
    if (type == PANE_TYPE_DEVICE) {
      if (!manager->GetDevice(identity, &resolved)) return 3;
    } else if (type == PANE_TYPE_DEVICE_EVENT || type == PANE_TYPE_DEVICE_LOGS || type == PANE_TYPE_RECORDED) {
      const std::string address = Text_FieldToUtf8(first.name);
      if (!manager->GetDeviceByAddress(address, first.port, &resolved)) return 3;
      title3 = Text_Utf8ToUtf16(paneTime.Format());
    } else {
      return 3;
    }
    const GUID guid = resolved.GetGUID();
    // A negative channel asks for all channels of the device. With 4 channels, -1 gives layout
    // channels 0 to 3, while channel 2 gives a single layout channel, number 2. A count of 0 is
    // accepted and leads to a layout without channels; only a negative count fails.
    if (first.channel < 0) {
      channels = manager->GetChannelCount(&guid);
      if (channels < 0) return 4;
    } else {
      channels = 1;
    }
    title2 = Text_Utf8ToUtf16(resolved.m_identity.m_alias);
  }

  IMOS_StreamOperate* live = frame->LiveView();
  if (live == nullptr) return 0;
  const int layout = live->BeginLayout(kind, type, identity, time, timeStatus, title1.c_str(), title2.c_str(),
                                       title3.c_str(), channels);
  if (layout == 0) return 5;
  // Label requests go in as they stand, each with its own device and channel. Begin and end are
  // passed as invalid dates, so no recorded range goes with them.
  if (type == PANE_TYPE_LABEL) {
    for (int i = 0; i < count; ++i) {
      const CStreamRequestData& r = requests[i];
      live->AddLayoutChannel(layout, &r.device, r.name, r.port, r.channel, 0.0, COleDateTime::invalid, 0.0,
                             COleDateTime::invalid, r.streamIndex);
    }
  } else {
    const GUID guid = resolved.GetGUID();
    const std::u16string address = Text_Utf8ToUtf16(resolved.m_identity.m_address);
    for (int i = 0; i < channels; ++i) {
      const int channel = first.channel < 0 ? i : first.channel;
      live->AddLayoutChannel(layout, &guid, address.c_str(), resolved.m_identity.m_port, channel, first.begin.m_dt,
                             first.begin.GetStatus(), first.end.m_dt, first.end.GetStatus(), first.streamIndex);
    }
  }
  QWidget* pane = live->EndLayout(layout, frame, singleCell, -1, -1, false, nullptr);
  return pane != nullptr ? 0 : 6;
}

void Viewer_ReleaseStream(EM_LayoutOP_PaneType type, const GUID* paneIdentity, const COleDateTime* paneTime,
                          const GUID* device, int channel) {
  CMainFrame* frame = HostWindow_Get();
  if (frame == nullptr || frame->DeviceManager() == nullptr) return;
  frame->PostViewerStreamData(type, paneIdentity, paneTime, device, channel);
}

void Viewer_ReplaceTitlePart(EM_LayoutOP_PaneType type, const GUID* paneIdentity, const COleDateTime* paneTime,
                             int titlePart, const char16_t* newText, const char16_t* oldText) {
  CMainFrame* frame = HostWindow_Get();
  if (frame == nullptr || frame->DeviceManager() == nullptr) return;
  frame->ReplaceViewerTitlePart(type, paneIdentity, paneTime, titlePart, newText, oldText);
}

void Viewer_Close(EM_LayoutOP_PaneKind kind, QWidget* pane) {
  CMainFrame* frame = HostWindow_Get();
  if (frame == nullptr || pane == nullptr) return;
  frame->QueueViewerClose(kind, pane);
}

// Picks a stream index when a view switches between layout 0 and another one, and only while
// m_mode is 0. From 0 to 3 answers m_multiView and from 3 to 0 answers m_singleView; 0 to 0, 3 to
// 5 and a non-zero m_mode all answer -1.
int Setting_GetViewStreamIndex(int previousLayout, int currentLayout) {
  CMainFrame* frame = HostWindow_Get();
  if (frame == nullptr || frame->m_mode != 0) return -1;
  if (previousLayout == 0 && currentLayout != 0) return frame->m_multiView;
  if (previousLayout != 0 && currentLayout == 0) return frame->m_singleView;
  return -1;
}

int Setting_GetStreamResolution(int channel, int* stream) {
  CMainFrame* frame = HostWindow_Get();
  if (frame == nullptr || frame->DeviceManager() == nullptr) return -1;
  return frame->GetStreamResolution(channel, stream);
}

// Not a plain query: a pane that is found is also brought to the front. The search ends at the
// first hit, so at most one of the two outputs is set.
bool Viewer_FindPane(EM_LayoutOP_PaneType type, const GUID* identity, double time, int timeStatus,
                     QWidget** fixedPane, QWidget** floatingPane) {
  // Both outputs are cleared before the early return, so a false answer never leaves old pointers
  // in them.
  if (fixedPane != nullptr) *fixedPane = nullptr;
  if (floatingPane != nullptr) *floatingPane = nullptr;
  CMainFrame* frame = HostWindow_Get();
  if (frame == nullptr || frame->DeviceManager() == nullptr || frame->LiveView() == nullptr) return false;
  IMOS_StreamOperate* live = frame->LiveView();
  for (const CViewerRef& viewer : frame->WalkViewers()) {
    QWidget* hit = live->FindPane(static_cast<EM_LayoutOP_PaneKind>(viewer.kind), viewer.window, type, identity, time,
                                  timeStatus);
    if (hit == nullptr) continue;
    if (viewer.kind == PANE_KIND_FIXED) {
      if (fixedPane != nullptr) *fixedPane = hit;
      // A fixed pane sits inside an MDI child, so the child that holds this viewer's window is
      // made active. A change of tab then runs CMainFrame::OnSubWindowActivated.
      for (QMdiSubWindow* sub : frame->MdiArea()->subWindowList()) {
        if (sub->widget() == viewer.window) frame->MdiArea()->setActiveSubWindow(sub);
      }
    } else {
      if (floatingPane != nullptr) *floatingPane = hit;
      // A floating pane is a window of its own: raise() puts it above the others and
      // activateWindow() asks for keyboard input, which setFocus() alone does not bring to an
      // inactive window.
      hit->setFocus();
      hit->raise();
      hit->activateWindow();
    }
    return true;
  }
  return false;
}

void Viewer_OnFloatingPaneCreated(QWidget*) {}

void Viewer_RegisterFloatingPane(QWidget* pane) {
  CMainFrame* frame = HostWindow_Get();
  if (frame == nullptr) return;
  frame->AddFloatingPane(pane);
}

// ---- Profile and data files ----

unsigned int Profile_GetString(const char16_t* section, const char16_t* key, char16_t* buffer, unsigned int length) {
  // The answer is the full length of the value even when the buffer is smaller, and no terminating
  // zero is written: a value of 10 characters with `length` 4 copies 4 and answers 10. A null
  // buffer just asks for the length. A missing key and an empty value both answer 0.
  const std::u16string value = Profile()->value(ProfileKey(section, key), QString()).toString().toStdU16String();
  if (buffer != nullptr) std::copy_n(value.data(), std::min<size_t>(value.size(), length), buffer);
  return static_cast<unsigned int>(value.size());
}

bool Profile_WriteString(const char16_t* section, const char16_t* key, const char16_t* value) {
  const std::unique_ptr<QSettings> settings = Profile();
  // A null value is stored as an empty string; the key is not removed.
  settings->setValue(ProfileKey(section, key), QString::fromStdU16String(value ? value : u""));
  // QSettings delays its writes, so without this sync status() would not yet tell whether the
  // value reached the storage.
  settings->sync();
  return settings->status() == QSettings::NoError;
}

// Answers a file's length in bytes without its byte-order mark, or -1. The buffer itself is never
// touched; its size only has to be at least `count`. Every type but 1 ends in -1.
int Data_GetFileLength(int type, const char16_t* name, void* /*buffer*/, int bufferSize, int count) {
  if (type == 0 || type == 4 || name == nullptr || name[0] == 0 || count <= 0 || bufferSize < count) return -1;
  if (type != 1) return -1;
  const std::string file = Text_Utf16ToUtf8(name);
  // Only a plain file name of the data folder: no folder parts, no way out of it.
  if (file.find('/') != std::string::npos || file == "." || file == "..") return -1;
  const std::string folder = Path_GetDataFolder();
  if (folder.empty()) return -1;
  // Binary mode keeps the byte count exact, with no newline translation. The name is appended
  // directly, so the folder must already end in its separator.
  std::ifstream in(folder + file, std::ios::binary);
  if (!in) return -1;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return -1;
  in.seekg(0);
  unsigned char head[3] = {0, 0, 0};
  in.read(reinterpret_cast<char*>(head), 3);
  const std::streamsize got = in.gcount();
  std::streamoff mark = 0;
  // These are the byte-order marks of UTF-8, three bytes, and of UTF-16 in both byte orders, two
  // bytes. A 103-byte file with the UTF-8 mark answers 100, and so does a 102-byte file with a
  // UTF-16 mark. Testing `got` keeps shorter files from matching on bytes that were not read.
  if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    mark = 3;
  } else if (got >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) {
    mark = 2;
  }
  return static_cast<int>(size - mark);
}

bool Data_CheckFileName(int, const char16_t*, int, int, int, int) { return false; }
