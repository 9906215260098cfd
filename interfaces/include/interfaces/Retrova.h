#pragma once

#include <cstdint>

#include "foundation/DateTime.h"
#include "foundation/Guid.h"
#include "interfaces/HostCallbacks.h"
#include "interfaces/ViewerTypes.h"

class QDockWidget;
class QWidget;

// The recorded-time plug-in (shared library Retrova): one dockable pane with the registered
// recorders on the left and, on the right, the recorded time ranges of the selected recorder,
// cut at every full hour (at most 50000 rows, newest first), fetched through the host's
// data-list callback. A row opens recorded playback of the whole device from its begin to its
// end through the host's viewer callbacks.

#if defined(__GNUC__)
#define RETROVA_EXPORT __attribute__((visibility("default")))
#else
#define RETROVA_EXPORT
#endif

// Mode argument of rtv::CreateViewer; not read.
enum EM_Retrova_Mode : int32_t {
  RETROVA_MODE_DEFAULT = 0,
};

// Result of rtv::CreateViewer. 1, 2 and 4 are never produced.
enum EM_Retrova_Result : int32_t {
  RETROVA_RESULT_OK = 0,
  RETROVA_RESULT_CREATE_FAILED = 3,   // the pane object could not be made
  RETROVA_RESULT_APP_TYPE_UNSET = 5,  // rtv::SetApplicationType was not called yet
  RETROVA_RESULT_WINDOW_FAILED = 6,   // the pane window could not be created; nothing is left
};

// Answer of rtv::GetWndClassType.
enum EM_Retrova_WndClassType : int32_t {
  RETROVA_WND_UNKNOWN = 0,      // not a window of this plug-in (or null)
  RETROVA_WND_PANE = 1,         // the dockable pane
  RETROVA_WND_TOOLBAR = 2,      // the pane's toolbar
  RETROVA_WND_DEVICE_LIST = 3,    // the recorder list
  // 4 is never produced.
  RETROVA_WND_RECORDED_LIST = 5,  // the recorded-time rows
  RETROVA_WND_OTHER = 6,          // any other window of the plug-in
};

// The recorded-time pane's interface. Slot order is fixed. Implemented by the pane; the host never
// deletes it through this interface (rtv::DestroyViewer does). Nothing is returned to the host.
//
// Threads: slots 0 to 3 on the UI thread. Report slots 4 to 9 on any thread (the device
// service's bridge calls them on its reporting thread, often holding its listener locks): they
// copy what they need, queue it for the pane and return; they never wait for the UI thread.
// Texts are UTF-16, may be null, and are valid only during the call.
class IRTV_RecordedOperate {
 public:
  // ---- UI thread ----
  // Slot 0: caption "RECORDED_PANE_CAPTION"; restores the recorded list's column widths and
  // order from section "Recorded" through the read callback.
  virtual void Reload() = 0;
  // Slot 1: the recorded list keeps its column order and widths through these (write may be null:
  // nothing is stored).
  virtual void SetProfileCallbacks(PFN_Profile_ReadString read, PFN_Profile_WriteString write) = 0;
  // Slot 2: play a row (PANE_TYPE_RECORDED).
  virtual void SetViewerCallbacks(PFN_Viewer_CanOpen canOpen, PFN_Viewer_Open open) = 0;
  // Slot 3: asks for the selected recorder's recorded ranges (type 2).
  virtual void SetDataListCallback(PFN_DataList_Request request) = 0;

  // ---- any thread: reports ----
  // Slot 4: op is an EM_DeviceOP_OperateCode; the recorder list follows it.
  virtual void OnDeviceOperate(int op, const GUID* device, const char16_t* address, int port,
                               const char16_t* alias) = 0;
  // Slot 5: a recorder's channel added or removed (channel -1 with OPERATE_CHANNEL_DELETE: all).
  virtual void OnDeviceChannelOperate(int op, const GUID* device, const char16_t* address, int port,
                                      const char16_t* alias, int channel, const char16_t* channelAlias) = 0;
  // Slot 6: state is an EM_DeviceOP_ConnectState.
  virtual void OnDeviceConnectionOperate(int state, const GUID* device, const char16_t* address, int port,
                                         const char16_t* alias) = 0;
  // Slot 7: a data request for the device failed; ends the pane's busy state when it names the
  // recorder whose ranges were asked for.
  virtual void OnDeviceDataError(const GUID* device, const char16_t* address, int port, const char16_t* alias,
                                 const char16_t* text) = 0;
  // Slot 8: DATA_STATUS_RECORDED_BEGIN / _END of the requested recorder; other values and other
  // devices are ignored. Queues and posts; never waits.
  virtual void OnDeviceDataStatus(const GUID* device, const char16_t* address, int port, const char16_t* alias,
                                  int status) = 0;
  // Slot 9: one recorded range, cut at every full hour into rows (at most 50000 pieces, the
  // last ones) on the calling thread under the list's lock. Ranges of another device than the
  // requested recorder, and ranges with an invalid or zero begin or end, are dropped.
  virtual void OnDeviceRecordedData(const GUID* device, COleDateTime begin, COleDateTime end) = 0;

 protected:
  virtual ~IRTV_RecordedOperate() = default;
};

namespace rtv {

// Stores the application type; call before CreateViewer.
RETROVA_EXPORT void SetApplicationType(EM_Application_AppType type);

// Creates the recorded-time pane under `parent`. `reserved` and `mode` are not read. On success
// sets `operate` to the pane's interface and answers the pane; otherwise null and `operate` is
// left alone. `result` may be null. UI thread.
RETROVA_EXPORT QDockWidget* CreateViewer(int reserved, QWidget* parent, EM_Retrova_Mode mode,
                                         IRTV_RecordedOperate*& operate, EM_Retrova_Result* result);

// Destroys a pane made by CreateViewer; false for null or for a window that is not one.
RETROVA_EXPORT bool DestroyViewer(QDockWidget* pane);

// What kind of plug-in window `window` is. The pointer is looked up among the plug-in's live
// windows before it is touched; any other pointer answers RETROVA_WND_UNKNOWN.
RETROVA_EXPORT EM_Retrova_WndClassType GetWndClassType(QWidget* window);

}  // namespace rtv
