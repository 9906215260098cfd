#pragma once

// The live-view plug-in Mosavel as the main program sees it: six exported functions in
// namespace mos and the operation object IMOS_StreamOperate that mos::CreateOperation
// returns. Qt-free: windows are QWidget* (forward-declared), classes are QMetaObject*.
//
// Rules for every export and slot:
// - All of them run on the UI thread of the main program.
// - A pane slot takes the pane kind and a pane view's window (the fixed view inside a child
//   frame, or the floating pane). The window is looked up in the plug-in's registry of live
//   pane views of that kind before it is touched; a null, stale or foreign window makes the
//   slot answer its failure value (0, false, -1, null window or the zero GUID) and do nothing.
// - Every slot that takes a cell index refuses one outside 0 to 31.
// - Texts are UTF-16, zero-terminated, may be null, and are copied when kept; times are DATE
//   values (days since 1899-12-30) with a COleDateTime status (0 valid, 1 invalid, 2 null).
// - No slot shows a message to the operator.
// - The operation object outlives every pane it created: the host closes all viewer panes
//   before mos::DestroyOperation.

#include <cstdint>

#include "foundation/Guid.h"
#include "interfaces/DeviceStream.h"
#include "interfaces/HostCallbacks.h"
#include "interfaces/ViewerTypes.h"

class QWidget;
struct QMetaObject;

#if defined(MOSAVEL_BUILDING)
#define MOSAVEL_API __attribute__((visibility("default")))
#else
#define MOSAVEL_API
#endif

// Stored in the operation object and read nowhere.
enum EM_Mosavel_Mode : int32_t {
  MOSAVEL_MODE_DEFAULT = 0,
};

enum EM_Mosavel_Result : int32_t {
  MOSAVEL_RESULT_OK = 0,
  MOSAVEL_RESULT_CREATE_FAILED = 3,
  MOSAVEL_RESULT_APP_TYPE_UNSET = 5,
};

// What mos::GetWndClassType makes of a window, for the host's drag and drop.
enum EM_Mosavel_WndClassType : int32_t {
  MOSAVEL_WND_UNKNOWN = 0,
  MOSAVEL_WND_FIXED_VIEW = 1,
  MOSAVEL_WND_FIXED_TOOLBAR = 2,
  MOSAVEL_WND_FIXED_CELL = 3,
  MOSAVEL_WND_FLOATING_VIEW = 4,
  MOSAVEL_WND_FLOATING_TOOLBAR = 5,
  MOSAVEL_WND_FLOATING_CELL = 6,
  MOSAVEL_WND_PTZ_PANE = 7,
  MOSAVEL_WND_MULTI_PANE_FRAME = 8,
  MOSAVEL_WND_TAB_CTRL = 9,
  MOSAVEL_WND_TABBED_PANE = 10,
  MOSAVEL_WND_OTHER = 11,
};

// A point in a window's own (client) coordinates, and a screen rectangle.
struct MOS_POINT {
  int x = 0;
  int y = 0;
};
struct MOS_RECT {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// A pane class as the host's pane template needs it.
struct MOS_RuntimeClass {
  const QMetaObject* metaObject = nullptr;
  // Kind 1 view only (else null): creates a fixed view with its document as a child of
  // `parent` (the host's child frame, which shows it). The host's answer to
  // MOS_EVENT_FILE_NEW calls it.
  QWidget* (*createView)(QWidget* parent) = nullptr;
};

// How the builder has a fixed pane made: it sends (QCoreApplication::sendEvent, on the UI
// thread) a plain QEvent of type MOS_EVENT_FILE_NEW to the main window. The host answers it as
// its ID_FILE_NEW command: it creates a child frame and, inside that call, its view through the
// kind-1 factory, and accepts the event. Nothing is waited for afterwards; when no view was made
// during the call, EndLayout fails. (A fixed number, so that every library agrees on it.)
inline constexpr int MOS_EVENT_FILE_NEW = 1000 + 0x0111;  // QEvent::User + WM_COMMAND
inline constexpr int MOS_ID_FILE_NEW = 57600;

// Media flags of ResyncStreams (and of the stream switches).
inline constexpr uint16_t STREAM_MEDIA_VIDEO = 0x0001;
inline constexpr uint16_t STREAM_MEDIA_AUDIO = 0x0002;

// One entry of a pending stream switch (see IStreamLayout_OperateCallback).
struct CStreamSwitchOperateData {
  GUID device{};
  GUID stream{};  // zero: the device's live stream
  int channel = -1;
  uint8_t release = 0;      // non-zero: give up a reference
  uint16_t mediaFlags = 0;  // media the entry concerns (lists the device for the apply pass)
  uint16_t refFlags = 0;    // media whose reference changes
  int profile = -1;
  IDeviceOP_Stream_StreamCallback* sink = nullptr;
};

// What a pane's layout model calls to turn a change of its visible cells into reference
// changes on the device service. Implemented by the operation object, used inside the
// plug-in only; UI thread.
class IStreamLayout_OperateCallback {
 public:
  // 0 when usedCells < 1 or nothing could be allocated.
  virtual int BeginStreamSwitch(int usedCells, int newCellsPerPage, int newStart,
                                int oldCellsPerPage, int oldStart) = 0;
  // `refFlags` are the media whose reference the entry changes (a subset of `mediaFlags`,
  // which decide which devices get their masks and profile applied). Callers that want every
  // listed medium changed pass refFlags = mediaFlags. Null for an unknown id, a page without
  // cells or a full page.
  virtual CStreamSwitchOperateData* AddStreamSwitch(int id, bool oldPage, IDeviceOP_Stream_StreamCallback* sink,
                                                    const GUID* device, const GUID* stream, int channel,
                                                    uint8_t release, uint16_t mediaFlags, int profile,
                                                    uint16_t refFlags) = 0;
  // Carries out and discards the switch. True when the reference changes were handed to the
  // host (its reference callbacks are registered); false for an unknown id or when skipped.
  virtual bool ExecuteStreamSwitch(int id) = 0;

 protected:
  virtual ~IStreamLayout_OperateCallback() = default;
};

// The operation object. Slot order is fixed.
class IMOS_StreamOperate {
 public:
  // ---- 0 to 12: registration. Each call overwrites what was stored; a pane keeps the copies
  // it received when it was created. Null pointers are stored as unregistered. ----
  // 0: does nothing; called once after start-up.
  virtual void Reload() = 0;
  // 1: copied into each new pane; never called by the plug-in.
  virtual void SetProfileCallbacks(PFN_Profile_ReadString read, PFN_Profile_WriteString write) = 0;
  // 2: both dropped.
  virtual void SetDataFileCallbacks(PFN_DataFile_GetLength getLength, PFN_DataFile_CheckName checkName) = 0;
  // 3: panes delete a label channel with the second and swap with the third.
  virtual void SetLabelCallbacks(PFN_Label_Request label, PFN_LabelChannel_Request channel,
                                 PFN_LabelChannel_Move move) = 0;
  // 4: the 25 stream callbacks, split between the layout builder and the stream switch.
  virtual void SetStreamCallbacks(
      PFN_StreamCallback_Add streamAdd, PFN_StreamCallback_Remove streamRemove, PFN_LiveStream_Start liveStart,
      PFN_LiveStream_Stop liveStop, PFN_LiveStream_SetProfile liveSetProfile,
      PFN_LiveStream_GetVideoMask liveGetVideoMask, PFN_LiveStream_GetAudioMask liveGetAudioMask,
      PFN_LiveStream_ChangeVideoRef liveChangeVideoRef, PFN_LiveStream_ChangeAudioRef liveChangeAudioRef,
      PFN_LiveStream_UpdateVideoRef liveUpdateVideoRef, PFN_LiveStream_UpdateAudioRef liveUpdateAudioRef,
      PFN_LiveStream_ApplyMasks liveApplyMasks, PFN_RecordedStream_Open recOpen,
      PFN_RecordedStream_Remove recRemove, PFN_RecordedStream_OpenAndStart recOpenAndStart,
      PFN_RecordedStream_Start recStart, PFN_RecordedStream_Close recClose,
      PFN_RecordedStream_SetProfile recSetProfile, PFN_RecordedStream_GetVideoMask recGetVideoMask,
      PFN_RecordedStream_GetAudioMask recGetAudioMask, PFN_RecordedStream_ChangeVideoRef recChangeVideoRef,
      PFN_RecordedStream_ChangeAudioRef recChangeAudioRef, PFN_RecordedStream_UpdateVideoRef recUpdateVideoRef,
      PFN_RecordedStream_UpdateAudioRef recUpdateAudioRef, PFN_RecordedStream_ApplyMasks recApplyMasks) = 0;
  // 5: copied into each new pane.
  virtual void SetLayoutCallbacks(PFN_Pane_RequestClose requestClose, PFN_StreamProfile_Select profileSelect) = 0;
  // 6: EndLayout does nothing unless all three are set.
  virtual void SetPaneCallbacks(PFN_Pane_Find find, PFN_FloatingPane_Created created,
                                PFN_FloatingPane_Register registerPane) = 0;
  // 7 to 11: the twelve PTZ callbacks, copied into each new pane for its PTZ pane. The
  // reserved ones are carried, never called.
  virtual void SetPTZCapabilityCallback(PFN_PTZ_GetCapabilities getCapabilities) = 0;
  virtual void SetPTZMoveCallbacks(PFN_PTZ_Reserved1 reserved1, PFN_PTZ_Stop stop, PFN_PTZ_Move move) = 0;
  virtual void SetPTZHomeCallbacks(PFN_PTZ_Reserved4 reserved4, PFN_PTZ_Reserved5 reserved5,
                                   PFN_PTZ_GoHome goHome) = 0;
  virtual void SetPTZLensCallbacks(PFN_PTZ_Reserved7 reserved7, PFN_PTZ_Lens lens) = 0;
  virtual void SetPTZPresetCallbacks(PFN_PTZ_GetPresets getPresets, PFN_PTZ_SetPreset setPreset,
                                     PFN_PTZ_GoPreset goPreset) = 0;
  // 12: every cell viewer created later runs in buffer mode (enabled non-zero) with frame
  // files in `folder`.
  virtual void SetStreamBuffer(int enabled, const char16_t* folder) = 0;

  // ---- 13 to 15: building a pane. BeginLayout describes it (answers its id, 0 on failure),
  // AddLayoutChannel adds one channel after the other (a negative channel only on label
  // panes), EndLayout finds an open pane with that identity (unless alwaysCreate) or creates
  // one, fills it, starts its streams and answers its window (null on failure). The
  // description is gone after EndLayout whatever its outcome. `rect` (screen, may be null)
  // places a floating pane; 300 x 200 without it. ----
  virtual int BeginLayout(EM_LayoutOP_PaneKind kind, EM_LayoutOP_PaneType type, const GUID* identity, double time,
                          int timeStatus, const char16_t* title1, const char16_t* title2, const char16_t* title3,
                          int channelCount) = 0;
  virtual bool AddLayoutChannel(int layoutId, const GUID* device, const char16_t* address, int port, int channel,
                                double begin, int beginStatus, double end, int endStatus, int option) = 0;
  virtual QWidget* EndLayout(int layoutId, QWidget* parent, int singleCell, int layoutIndex, int startCell,
                             bool alwaysCreate, const MOS_RECT* rect) = 0;

  // ---- 16 to 26: finding and asking panes. Time rule: the statuses must be equal; two valid
  // times match when they differ by less than half a second; two null times match; invalid
  // times never match. ----
  // 16: the pane's own window when type (1 to 5), identity and time match; else null.
  virtual QWidget* FindPane(EM_LayoutOP_PaneKind kind, QWidget* pane, EM_LayoutOP_PaneType type,
                            const GUID* identity, double time, int timeStatus) = 0;
  // 17: the kind in the pane's document; 0 for any other window.
  virtual EM_LayoutOP_PaneKind GetPaneKind(QWidget* pane) = 0;
  virtual EM_LayoutOP_PaneType GetPaneType(EM_LayoutOP_PaneKind kind, QWidget* pane) = 0;
  virtual GUID GetPaneGuid(EM_LayoutOP_PaneKind kind, QWidget* pane) = 0;
  // 20: each out-pointer may be null.
  virtual bool GetPaneTime(EM_LayoutOP_PaneKind kind, QWidget* pane, double* time, int* timeStatus) = 0;
  // 21: up to `wanted` cells from max(start, 0): free ones (no viewer, zero device) unless
  // includeUsed. Copies min(found, capacity) indexes and answers the number found; -1 when
  // wanted < 1.
  virtual int FindFreeCells(EM_LayoutOP_PaneKind kind, QWidget* pane, int wanted, int* cells, int capacity,
                            int start, bool includeUsed) = 0;
  virtual bool IsPaneType(EM_LayoutOP_PaneKind kind, QWidget* pane, EM_LayoutOP_PaneType type) = 0;
  virtual bool IsPaneGuid(EM_LayoutOP_PaneKind kind, QWidget* pane, const GUID* identity) = 0;
  virtual bool IsPaneTime(EM_LayoutOP_PaneKind kind, QWidget* pane, double time, int timeStatus) = 0;
  virtual bool IsValidPane(EM_LayoutOP_PaneKind kind, QWidget* pane) = 0;
  // 26: the pane was popped out or embedded and waits for the host to close it.
  virtual bool IsPaneClosing(EM_LayoutOP_PaneKind kind, QWidget* pane) = 0;

  // ---- 27 to 34: changing panes ----
  // 27: the pane announces its visible channels again at once (hidden non-zero: it gives up
  // every reference); answers 0.
  virtual int ResyncStreams(EM_LayoutOP_PaneKind kind, QWidget* pane, uint8_t hidden, uint16_t mediaFlags) = 0;
  // 28: the cell shows the device channel and its live stream is started; true when the cell
  // was set.
  virtual bool SetCell(EM_LayoutOP_PaneKind kind, QWidget* pane, int cell, const GUID* device,
                       const char16_t* address, int port, int channel, int option) = 0;
  // 29: every cell is cleared and what they held is released; false for a pane without cells.
  virtual bool CloseAllCells(EM_LayoutOP_PaneKind kind, QWidget* pane) = 0;
  // 30: the cell is cleared and exactly what it held is released; false for a bad cell.
  virtual bool CloseCell(EM_LayoutOP_PaneKind kind, QWidget* pane, int cell, const GUID* device,
                         const char16_t* address, int port, int channel) = 0;
  // 31: the two cells exchange what they show; true when they were swapped.
  virtual bool SwapCells(EM_LayoutOP_PaneKind kind, QWidget* pane, int cellA, int cellB) = 0;
  // 32, 33: title part 0 to 2 replaced (33: only when it equals oldText exactly) and the title
  // rebuilt ("A - B" or "A - B [C]").
  virtual bool SetTitlePart(EM_LayoutOP_PaneKind kind, QWidget* pane, int part, const char16_t* text) = 0;
  virtual bool ReplaceTitlePart(EM_LayoutOP_PaneKind kind, QWidget* pane, int part, const char16_t* newText,
                                const char16_t* oldText) = 0;
  // 34: releases the viewers of the cells that show (device, channel); the next frame makes
  // new ones. Answers the number released, -1 without a pane.
  virtual int ReleaseCellViewers(EM_LayoutOP_PaneKind kind, QWidget* pane, const GUID* device, int channel) = 0;

 protected:
  // After the slots so they keep their order; freed only through mos::DestroyOperation.
  virtual ~IMOS_StreamOperate() = default;
};

namespace mos {

// Stores the application type; creation is refused until it is set.
MOSAVEL_API void SetApplicationType(EM_Application_AppType type);
// `reserved` and `mode` are not read. *result (may be null): 5 before the application type is
// set, 3 when the object could not be made, else 0. The caller frees the object with
// DestroyOperation.
MOSAVEL_API IMOS_StreamOperate* CreateOperation(int reserved, QWidget* mainWindow, EM_Mosavel_Mode mode,
                                                EM_Mosavel_Result* result);
// Null is ignored. Panes already created are not touched.
MOSAVEL_API void DestroyOperation(IMOS_StreamOperate* operation);
// Kind 1: the fixed document or view, kind 2: the floating document or view; null for any
// other kind. The answer is static.
MOSAVEL_API const MOS_RuntimeClass* GetRuntimeClass(EM_LayoutOP_PaneKind kind, bool document);
// Classifies a window for drag and drop; `point` is in that window's coordinates. Each out-
// pointer may be null; they are set to 0, -1 and false first.
MOSAVEL_API EM_Mosavel_WndClassType GetWndClassType(QWidget* window, const MOS_POINT* point,
                                                    EM_LayoutOP_PaneType* paneType, int* cell,
                                                    bool* dropAllowed);
// Cells, and cell viewers, per pane: 32. Also the PFN_Viewer_GetSupportMaximum of the device
// tree.
MOSAVEL_API int GetViewerSupportMaximum();

}  // namespace mos
