#pragma once

#include <cstdint>

#include "foundation/DateTime.h"
#include "foundation/Guid.h"
#include "interfaces/DeviceOperate.h"
#include "interfaces/DeviceStream.h"
#include "interfaces/PluginRecords.h"
#include "interfaces/ViewerTypes.h"

class QWidget;
class QPixmap;

// Host callbacks: plain functions without a context pointer that the main program hands to
// the plug-ins through the registration slots of their interfaces. One type per signature,
// shared by every plug-in that takes it.
//
// Rules for every callback:
// - Plug-ins call them on the UI thread only. A callback called on any other thread, or before
//   the main window (or, where needed, the device service) exists, does nothing and answers its
//   failure value (-1, false, 0 or a zero GUID).
// - Texts are UTF-16, zero-terminated, and may be null; output buffers come with their length
//   in characters. A window is a QWidget* that the receiver looks up in its own registry of live
//   windows before it touches it. Every pointer is valid only during the call.

// Devices, labels and data lists.
typedef int (*PFN_Device_GetMaxCount)();
typedef int (*PFN_Label_GetMaxCount)();
typedef int (*PFN_Device_GetCount)(int lock);
typedef bool (*PFN_Device_IsConnected)(const GUID* device);
// A null place is skipped; each text is cut to its buffer.
typedef bool (*PFN_Device_GetIdentity)(const GUID* device, int* deviceId, char16_t* address, int addressChars,
                                       int* port, char16_t* alias, int aliasChars, char16_t* account,
                                       int accountChars, char16_t* password, int passwordChars);
// Answers the new device's ID (0 or more) or a negative code.
typedef int (*PFN_Device_Add)(const char16_t* address, int port, const char16_t* alias, const char16_t* account,
                              const char16_t* password);
// An empty password keeps the stored one. Answers the stored device's ID or a negative code.
typedef int (*PFN_Device_Modify)(int deviceId, const char16_t* address, int port, const char16_t* alias,
                                 const char16_t* account, const char16_t* password);
// Removes the one device found by address and port (by its GUID, whatever its account). Never
// removes more than one device. Answers deviceId on success or a negative code.
typedef int (*PFN_Device_Remove)(int deviceId, const char16_t* address, int port);
// Removes every device. Answers 0 on success or a negative code.
typedef int (*PFN_Device_RemoveAll)();
typedef bool (*PFN_Device_IsInList)(int deviceId, const char16_t* address, int port);
// Why the device's last connection attempts failed: copies at most capacity - 1 characters and a
// terminating 0 into `text` and answers the reason's length; 0 while connected or none.
typedef int (*PFN_Device_GetConnectReason)(const GUID* device, char16_t* text, int capacity);
typedef int (*PFN_Label_GetMaxChannels)();
typedef int (*PFN_Label_GetCount)();
typedef bool (*PFN_LabelChannel_Move)(const GUID* label, int position, const GUID* device, int channel,
                                      int otherPosition);
typedef bool (*PFN_Label_Request)(int op, const GUID* label, const char16_t* name, int value);
typedef bool (*PFN_LabelChannel_Request)(int op, const GUID* label, int position, const GUID* device, int channel,
                                         const char16_t* text, int flags);
typedef bool (*PFN_LabelChannel_RequestEx)(int op, const GUID* label, int position, const GUID* device,
                                           int channel, const char16_t* text, int flags, int extra);
// type 1: log list, type 2: recorded-time list; non-zero when a request was placed.
typedef int (*PFN_DataList_Request)(int type, GUID device);

// Live streams.
typedef void (*PFN_StreamCallback_Add)(const GUID* device, IDeviceOP_Stream_StreamCallback* sink);
// A zero GUID removes the sink from every device.
typedef void (*PFN_StreamCallback_Remove)(const GUID* device, IDeviceOP_Stream_StreamCallback* sink);
typedef bool (*PFN_LiveStream_Start)(const GUID* device, int option, int channel, bool keepWhenOffline);
typedef bool (*PFN_LiveStream_Stop)(const GUID* device, int unused1, int channel, int unused2);
typedef bool (*PFN_LiveStream_SetProfile)(const GUID* device, int profile);
typedef int (*PFN_LiveStream_GetProfileCount)(const GUID* device);
typedef bool (*PFN_LiveStream_IsStarted)(const GUID* device);
typedef int (*PFN_LiveStream_GetActiveProfile)(const GUID* device);
typedef int (*PFN_LiveStream_GetVideoRefs)(const GUID* device, int* counts, int maxCount);
typedef int (*PFN_LiveStream_GetAudioRefs)(const GUID* device, int* counts, int maxCount);
typedef uint32_t (*PFN_LiveStream_GetVideoMask)(const GUID* device);
typedef uint32_t (*PFN_LiveStream_GetAudioMask)(const GUID* device);
typedef bool (*PFN_LiveStream_ChangeVideoRef)(const GUID* device, bool add, int channel, bool* maskChanged);
typedef bool (*PFN_LiveStream_ChangeAudioRef)(const GUID* device, bool add, int channel, bool* maskChanged);
typedef bool (*PFN_LiveStream_UpdateVideoRef)(const GUID* device, bool add, int channel, bool checkMask,
                                              uint32_t expectedMask);
typedef bool (*PFN_LiveStream_UpdateAudioRef)(const GUID* device, bool add, int channel, bool checkMask,
                                              uint32_t expectedMask);
typedef bool (*PFN_LiveStream_ApplyMasks)(const GUID* device, bool checkMasks, uint32_t videoMask,
                                          uint32_t audioMask);

// Recorded streams. Times are DATE values (days since 1899-12-30) with a COleDateTime status.
typedef void (*PFN_RecordedStream_Open)(GUID* result, const GUID* device, double begin, int beginStatus, double end,
                                        int endStatus, int option, bool* created);
typedef void (*PFN_RecordedStream_Remove)(const GUID* device, const GUID* stream, bool onlyIfUnused);
typedef void (*PFN_RecordedStream_OpenAndStart)(GUID* result, const GUID* device, int profile, int channel,
                                                double begin, int beginStatus, double end, int endStatus,
                                                int option);
typedef bool (*PFN_RecordedStream_Start)(const GUID* device, const GUID* stream, int profile, bool registerIt);
typedef void (*PFN_RecordedStream_Close)(const GUID* device, const GUID* stream, int channel,
                                         IDeviceOP_Stream_StreamCallback* sink);
typedef bool (*PFN_RecordedStream_SetProfile)(const GUID* device, const GUID* stream, int profile);
typedef uint32_t (*PFN_RecordedStream_GetVideoMask)(const GUID* device, const GUID* stream);
typedef uint32_t (*PFN_RecordedStream_GetAudioMask)(const GUID* device, const GUID* stream);
typedef bool (*PFN_RecordedStream_ChangeVideoRef)(const GUID* device, const GUID* stream, bool add, int channel,
                                                  bool* maskChanged);
typedef bool (*PFN_RecordedStream_ChangeAudioRef)(const GUID* device, const GUID* stream, bool add, int channel,
                                                  bool* maskChanged);
typedef bool (*PFN_RecordedStream_UpdateVideoRef)(const GUID* device, const GUID* stream, bool add, int channel,
                                                  bool checkMask, uint32_t expectedMask);
typedef bool (*PFN_RecordedStream_UpdateAudioRef)(const GUID* device, const GUID* stream, bool add, int channel,
                                                  bool checkMask, uint32_t expectedMask);
typedef bool (*PFN_RecordedStream_ApplyMasks)(const GUID* device, const GUID* stream, bool checkMasks,
                                              uint32_t videoMask, uint32_t audioMask);

// PTZ. Directions 0-7, speed 0-100, lens commands 4-9 (EM_DeviceOP_PTZKind).
typedef uint32_t (*PFN_PTZ_GetCapabilities)(const GUID* device, const char16_t* address, int port, int channel,
                                            int kind);
typedef bool (*PFN_PTZ_Reserved1)(const GUID* device, const char16_t* address, int port, int channel, int a, int b,
                                  int c, int d, int e);
typedef void (*PFN_PTZ_Stop)(const GUID* device, const char16_t* address, int port, int channel);
// Moves only with mode 2.
typedef void (*PFN_PTZ_Move)(const GUID* device, const char16_t* address, int port, int channel, int mode,
                             int direction, float speed, int reserved);
typedef bool (*PFN_PTZ_Reserved4)(const GUID* device, const char16_t* address, int port, int channel, int a, int b);
typedef bool (*PFN_PTZ_Reserved5)(const GUID* device, const char16_t* address, int port, int channel, int a, int b);
typedef void (*PFN_PTZ_GoHome)(const GUID* device, const char16_t* address, int port, int channel);
typedef bool (*PFN_PTZ_Reserved7)(const GUID* device, const char16_t* address, int port, int channel, int a, int b,
                                  int c);
typedef void (*PFN_PTZ_Lens)(const GUID* device, const char16_t* address, int port, int channel, int command,
                             int direction, float speed, int reserved);
// Called once without an array for the count, then with one; -1 for an unknown or offline device.
typedef int (*PFN_PTZ_GetPresets)(const GUID* device, const char16_t* address, int port, int channel,
                                  CPTZPresetData* presets, int capacity);
typedef bool (*PFN_PTZ_SetPreset)(const GUID* device, const char16_t* address, int port, int channel,
                                  const CPTZPresetData* preset);
typedef void (*PFN_PTZ_GoPreset)(const GUID* device, const char16_t* address, int port, int channel, int preset);

// Viewer panes.
typedef bool (*PFN_Viewer_CanOpen)(EM_LayoutOP_PaneType type, const GUID* identity, double time, int timeStatus,
                                   char16_t* message, int messageChars);
typedef int (*PFN_Viewer_Open)(EM_LayoutOP_PaneType type, const GUID* identity, double time, int timeStatus,
                               EM_LayoutOP_PaneKind kind, const CStreamRequestData* requests, int count,
                               int singleCell, const char16_t* title, const char16_t* subtitle);
typedef void (*PFN_Viewer_ReleaseStream)(EM_LayoutOP_PaneType type, const GUID* paneIdentity,
                                         const COleDateTime* paneTime, const GUID* device, int channel);
typedef void (*PFN_Viewer_ReplaceTitlePart)(EM_LayoutOP_PaneType type, const GUID* paneIdentity,
                                            const COleDateTime* paneTime, int titlePart, const char16_t* newText,
                                            const char16_t* oldText);
typedef int (*PFN_Viewer_GetSupportMaximum)();
typedef void (*PFN_Pane_RequestClose)(EM_LayoutOP_PaneKind kind, QWidget* pane);
typedef int (*PFN_StreamProfile_Select)(int previousLayout, int currentLayout);
typedef bool (*PFN_Pane_Find)(EM_LayoutOP_PaneType type, const GUID* identity, double time, int timeStatus,
                              QWidget** fixedPane, QWidget** floatingPane);
typedef void (*PFN_FloatingPane_Created)(QWidget* pane);
typedef void (*PFN_FloatingPane_Register)(QWidget* pane);

// Settings, profile and data files.
typedef int (*PFN_StreamResolution_Get)(int channel, int* stream);
// Copies at most `length` characters (no terminator added) and answers the full stored length.
typedef unsigned int (*PFN_Profile_ReadString)(const char16_t* section, const char16_t* key, char16_t* buffer,
                                               unsigned int length);
typedef bool (*PFN_Profile_WriteString)(const char16_t* section, const char16_t* key, const char16_t* value);
typedef int (*PFN_DataFile_GetLength)(int type, const char16_t* name, void* buffer, int bufferSize, int count);
typedef bool (*PFN_DataFile_CheckName)(int type, const char16_t* name, int a, int b, int c, int d);

// Drag and drop: the device tree starts a drag of `count` items. The host takes the pixmap
// (may be null) and owns it from then on; answers true when it took over the drag.
typedef bool (*PFN_Drag_Begin)(QPixmap* image, int hotX, int hotY, QWidget* dragWindow, int x, int y, void* item,
                               QWidget* tree, QWidget* pane, const CDragItemData* items, int count);
