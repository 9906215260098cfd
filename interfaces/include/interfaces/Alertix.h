#pragma once

#include <cstdint>

#include "foundation/DateTime.h"
#include "foundation/Guid.h"
#include "interfaces/HostCallbacks.h"
#include "interfaces/ViewerTypes.h"

class QDockWidget;
class QWidget;

// The device-event plug-in (shared library Alertix): one dockable pane listing the recorders'
// events as the host adds them (at most 5000 rows, newest first). A playable row opens recorded
// playback of its channel at its time through the host's viewer callbacks.

#if defined(__GNUC__)
#define ALERTIX_EXPORT __attribute__((visibility("default")))
#else
#define ALERTIX_EXPORT
#endif

// Mode argument of alx::CreateViewer; not read.
enum EM_Alertix_Mode : int32_t {
  ALERTIX_MODE_DEFAULT = 0,
};

// Result of alx::CreateViewer. 1, 2 and 4 are never produced.
enum EM_Alertix_Result : int32_t {
  ALERTIX_RESULT_OK = 0,
  ALERTIX_RESULT_CREATE_FAILED = 3,   // the pane object could not be made
  ALERTIX_RESULT_APP_TYPE_UNSET = 5,  // alx::SetApplicationType was not called yet
  ALERTIX_RESULT_WINDOW_FAILED = 6,   // the pane window could not be created; nothing is left
};

// Answer of alx::GetWndClassType.
enum EM_Alertix_WndClassType : int32_t {
  ALERTIX_WND_UNKNOWN = 0,     // not a window of this plug-in (or null)
  ALERTIX_WND_PANE = 1,        // the dockable pane
  ALERTIX_WND_TOOLBAR = 2,     // the pane's toolbar
  ALERTIX_WND_EVENT_LIST = 3,  // the event rows
  ALERTIX_WND_OTHER = 4,       // any other window of the plug-in
};

// The device-event pane's interface. Slot order is fixed. Implemented by the pane; the host
// never deletes it through this interface (alx::DestroyViewer does). Every slot runs on the UI
// thread. Texts are UTF-16, may be null, and are valid only during the call (copied).
class IALX_EventOperate {
 public:
  // Slot 0: caption "DEVICE_EVENT_PANE_CAPTION"; restores the event list's column widths and
  // order from section "DeviceEvent" through the read callback.
  virtual void Reload() = 0;
  // Slot 1: the event list keeps its column order and widths through these (write may be null:
  // nothing is stored).
  virtual void SetProfileCallbacks(PFN_Profile_ReadString read, PFN_Profile_WriteString write) = 0;
  // Slot 2: play a row (PANE_TYPE_DEVICE_EVENT).
  virtual void SetViewerCallbacks(PFN_Viewer_CanOpen canOpen, PFN_Viewer_Open open) = 0;

  // Slots 3 to 5: one row on top. id is the host's row number; timeFlag false shows the time in
  // square brackets; type indexes the texts "DEVICE_EVENT_TYPE_0".."_14" (any other value is
  // shown as its number); memo is free text; channel -1 is a device-wide event. An empty alias
  // shows the address. The row selected before stays selected.
  // Slot 3: a channel event.
  virtual void AddEvent(int id, COleDateTime time, bool timeFlag, int type, const char16_t* memo, bool playable,
                        const GUID* device, const char16_t* address, int port, const char16_t* alias, int channel,
                        const char16_t* channelAlias) = 0;
  // Slot 4: a device event (channel -1).
  virtual void AddEvent(int id, COleDateTime time, bool timeFlag, int type, const char16_t* memo, bool playable,
                        const GUID* device, const char16_t* address, int port, const char16_t* alias) = 0;
  // Slot 5: an event of no device (zero GUID, empty address and alias, channel -1).
  virtual void AddEvent(int id, COleDateTime time, bool timeFlag, int type, const char16_t* memo,
                        bool playable) = 0;

 protected:
  virtual ~IALX_EventOperate() = default;
};

namespace alx {

// Stores the application type; call before CreateViewer.
ALERTIX_EXPORT void SetApplicationType(EM_Application_AppType type);

// Creates the device-event pane under `parent`. `reserved` and `mode` are not read. On success
// sets `operate` to the pane's interface and answers the pane; otherwise null and `operate` is
// left alone. `result` may be null. UI thread.
ALERTIX_EXPORT QDockWidget* CreateViewer(int reserved, QWidget* parent, EM_Alertix_Mode mode,
                                         IALX_EventOperate*& operate, EM_Alertix_Result* result);

// Destroys a pane made by CreateViewer; false for null or for a window that is not one.
ALERTIX_EXPORT bool DestroyViewer(QDockWidget* pane);

// What kind of plug-in window `window` is. The pointer is looked up among the plug-in's live
// windows before it is touched; any other pointer answers ALERTIX_WND_UNKNOWN.
ALERTIX_EXPORT EM_Alertix_WndClassType GetWndClassType(QWidget* window);

}  // namespace alx
