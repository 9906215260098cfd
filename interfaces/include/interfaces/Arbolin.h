#pragma once

#include <cstdint>

#include "foundation/Guid.h"
#include "interfaces/HostCallbacks.h"
#include "interfaces/ViewerTypes.h"

class QDockWidget;
class QPoint;
class QTreeWidgetItem;
class QWidget;

// The device-tree plug-in (shared library Arbolin): one dockable device pane showing the
// devices with their channels and the labels with their positions. Everything it changes goes
// to the host through host callbacks; it shows a change only when the host reports it back.

#if defined(__GNUC__)
#define ARBOLIN_EXPORT __attribute__((visibility("default")))
#else
#define ARBOLIN_EXPORT
#endif

// Mode argument of arb::CreateViewer; not read.
enum EM_Arbolin_Mode : int32_t {
  ARBOLIN_MODE_DEFAULT = 0,
};

// Result of arb::CreateViewer. 1, 2 and 4 are never produced (the numbering matches the other
// pane plug-ins).
enum EM_Arbolin_Result : int32_t {
  ARBOLIN_RESULT_OK = 0,
  ARBOLIN_RESULT_CREATE_FAILED = 3,   // the pane object could not be allocated
  ARBOLIN_RESULT_APP_TYPE_UNSET = 5,  // arb::SetApplicationType was not called yet
  ARBOLIN_RESULT_WINDOW_FAILED = 6,   // the pane window could not be created; nothing is left
};

// Answer of arb::GetWndClassType.
enum EM_Arbolin_WndClassType : int32_t {
  ARBOLIN_WND_UNKNOWN = 0,  // null window
  ARBOLIN_WND_PANE = 1,     // a dockable pane
  ARBOLIN_WND_TOOLBAR = 2,  // a pane toolbar
  ARBOLIN_WND_TREE = 3,     // the device tree
  ARBOLIN_WND_OTHER = 4,    // any other window
};

// The device pane's interface. Slot order is fixed. Implemented by the pane; the host never
// deletes it through this interface (arb::DestroyViewer does).
//
// Threads: report slots 10 to 14 may be called on any thread; every other slot on the UI
// thread. Registration slots 1 to 9 may come in any order; until a callback is registered the
// action that needs it does nothing. Texts are UTF-16, may be null, and are valid only during
// the call (the report slots copy them).
class IARB_DeviceOperate {
 public:
  // ---- UI thread: caption and host callbacks ----
  // Slot 0: sets the pane caption to the language text "DEVICE_PANE_CAPTION".
  virtual void Reload() = 0;
  // Slot 1: ignored; the plug-in keeps no profile values.
  virtual void SetProfileCallbacks(PFN_Profile_ReadString read, PFN_Profile_WriteString write) = 0;
  // Slot 2: play commands, release after a modify; the title replacement also serves the
  // tree's label rename.
  virtual void SetViewerCallbacks(PFN_Viewer_CanOpen canOpen, PFN_Viewer_Open open,
                                  PFN_Viewer_ReleaseStream releaseStream,
                                  PFN_Viewer_ReplaceTitlePart replaceTitlePart) = 0;
  // Slot 3: starts the drag of a connected device or channel.
  virtual void SetDragCallback(PFN_Drag_Begin begin) = 0;
  // Slot 4: toolbar states, context menu, modify, information, the device-limit message.
  // Device_GetIdentity is never used to fill a dialog's password.
  virtual void SetDeviceCallbacks(PFN_Device_GetMaxCount getMaxCount, PFN_Device_GetCount getCount,
                                  PFN_Device_IsConnected isConnected, PFN_Device_GetIdentity getIdentity) = 0;
  // Slot 5: the support maximum goes to the tree (swap targets); the rest build the play list
  // and the debug lines.
  virtual void SetStreamCallbacks(PFN_Viewer_GetSupportMaximum getSupportMaximum,
                                  PFN_LiveStream_GetProfileCount getProfileCount,
                                  PFN_LiveStream_IsStarted isStarted,
                                  PFN_LiveStream_GetActiveProfile getActiveProfile,
                                  PFN_LiveStream_GetVideoRefs getVideoRefs,
                                  PFN_LiveStream_GetAudioRefs getAudioRefs,
                                  PFN_LiveStream_GetVideoMask getVideoMask,
                                  PFN_LiveStream_GetAudioMask getAudioMask) = 0;
  // Slot 6: label limits and counts; the move goes to the tree.
  virtual void SetLabelCallbacks(PFN_Label_GetMaxCount getMaxCount, PFN_Label_GetMaxChannels getMaxChannels,
                                 PFN_Label_GetCount getCount, PFN_LabelChannel_Move move) = 0;
  // Slot 7: add, modify and remove one device, the duplicate check of the dialog, and the
  // separate remove-all (the pane never asks for it through `remove`).
  virtual void SetDeviceEditCallbacks(PFN_Device_Add add, PFN_Device_Modify modify, PFN_Device_Remove remove,
                                      PFN_Device_IsInList isInList, PFN_Device_RemoveAll removeAll) = 0;
  // Slot 8: every label and label-channel request, issued by the tree with the mark 2.
  virtual void SetLabelEditCallbacks(PFN_Label_Request labelRequest,
                                     PFN_LabelChannel_RequestEx labelChannelRequest) = 0;
  // Slot 9: decides which play entry is the automatic one.
  virtual void SetStreamResolutionCallback(PFN_StreamResolution_Get getResolution) = 0;

  // ---- any thread: reports ----
  // Each copies the report into the pane's queue and posts a notice to the pane; the tree
  // changes on the UI thread only. Non-zero when the notice was posted; a report that arrives
  // while the pane has no window is dropped. Never blocks on the UI thread.
  // Slot 10: op is an EM_DeviceOP_OperateCode.
  virtual int OnDeviceOperate(int op, const GUID* device, const char16_t* address, int port,
                              const char16_t* alias) = 0;
  // Slot 11.
  virtual int OnDeviceChannelOperate(int op, const GUID* device, const char16_t* address, int port,
                                     const char16_t* alias, int channel, const char16_t* channelName) = 0;
  // Slot 12: state is an EM_DeviceOP_ConnectState.
  virtual int OnDeviceConnectionOperate(int state, const GUID* device, const char16_t* address, int port,
                                        const char16_t* alias) = 0;
  // Slot 13: flag is the request's mark (2 = the tree's own request).
  virtual int OnLabelOperate(int op, const GUID* label, int labelId, const char16_t* name, int flag) = 0;
  // Slot 14: one label channel; otherPosition is the new position of a moved channel;
  // presentation is what the tree sent with its add request.
  virtual int OnLabelChannelOperate(int op, const GUID* label, int labelId, const GUID* device, int position,
                                    int deviceId, const char16_t* address, int port, const char16_t* alias,
                                    int channel, const char16_t* channelName,
                                    const char16_t* labelChannelName, int otherPosition, int flag,
                                    int presentation) = 0;

  // ---- UI thread: questions while a drag is in progress ----
  // Slot 15: the tree item at the client point of that tree window; null for another window.
  virtual QTreeWidgetItem* HitTestTree(QWidget* tree, int x, int y) = 0;
  // Slot 16: marks the item as the drop target (null clears); false for another window.
  virtual bool SetDropHighlight(QWidget* tree, QTreeWidgetItem* item) = 0;
  // Slot 17: up to `wanted` positions of the label from `start` on (free ones only unless
  // includeUsed); copies at most outSize of them into `out` and answers how many qualified,
  // or -1 for wanted <= 0 or an unknown label.
  virtual int GetLabelFreePositions(const GUID* label, int wanted, int* out, int outSize, int start,
                                    bool includeUsed) = 0;

  // ---- UI thread ----
  // Slot 18: why a device that is not connected failed, for the tree's tooltip.
  virtual void SetDeviceReasonCallback(PFN_Device_GetConnectReason reason) { (void)reason; }

 protected:
  virtual ~IARB_DeviceOperate() = default;
};

namespace arb {

// Stores the application type; call before CreateViewer.
ARBOLIN_EXPORT void SetApplicationType(EM_Application_AppType type);

// Creates the one device pane under `parent`. `reserved` and `mode` are not read. On success
// sets `operate` to the pane's interface and answers the pane; otherwise null. `result` may be
// null.
ARBOLIN_EXPORT QDockWidget* CreateViewer(int reserved, QWidget* parent, EM_Arbolin_Mode mode,
                                         IARB_DeviceOperate*& operate, EM_Arbolin_Result* result);

// Destroys a pane made by CreateViewer; false for null or for a window that is not a pane.
ARBOLIN_EXPORT bool DestroyViewer(QDockWidget* pane);

// What kind of plug-in window `window` is. Every non-null output is reset first (false, zero
// GUID, -1, -1). Over the tree with a point (tree client coordinates), the label hit test
// fills label, position (-1 for a label node) and freePosition, and onLabel tells whether a
// label or label-channel node lies there.
ARBOLIN_EXPORT EM_Arbolin_WndClassType GetWndClassType(QWidget* window, const QPoint* point, bool* onLabel,
                                                       GUID* label, int* position, int* freePosition);

}  // namespace arb
