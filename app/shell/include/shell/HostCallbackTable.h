#pragma once

#include "foundation/Label.h"  // Limit_GetMaxLabelChannels
#include "interfaces/HostCallbacks.h"

// The host callbacks the main window hands to the plug-ins. Each finds the main window with
// HostWindow_Get (UI thread only) and answers its failure value without it.

// Devices, labels and data lists.
int Limit_GetMaxCount();
int Device_GetCount(int lock);
bool Device_IsConnected(const GUID* device);
bool Device_GetIdentity(const GUID* device, int* deviceId, char16_t* address, int addressChars, int* port,
                        char16_t* alias, int aliasChars, char16_t* account, int accountChars, char16_t* password,
                        int passwordChars);
int Device_Add(const char16_t* address, int port, const char16_t* alias, const char16_t* account,
               const char16_t* password);
int Device_Modify(int deviceId, const char16_t* address, int port, const char16_t* alias, const char16_t* account,
                  const char16_t* password);
int Device_Remove(int deviceId, const char16_t* address, int port);
int Device_RemoveAll();
bool Device_IsInList(int deviceId, const char16_t* address, int port);
int Device_GetConnectReason(const GUID* device, char16_t* text, int capacity);
int Label_GetCount();
bool Label_SwapChannels(const GUID* label, int position, const GUID* device, int channel, int otherPosition);
bool Label_QueueOperation(int op, const GUID* label, const char16_t* name, int value);
bool Label_QueueChannelOperation(int op, const GUID* label, int position, const GUID* device, int channel,
                                 const char16_t* text, int flags);
bool Label_QueueChannelOperationEx(int op, const GUID* label, int position, const GUID* device, int channel,
                                   const char16_t* text, int flags, int extra);
int Device_RequestDataList(int type, GUID device);

// Live streams.
void Stream_Subscribe(const GUID* device, IDeviceOP_Stream_StreamCallback* sink);
// Takes the same device and sink pair as Stream_Subscribe. A raw pointer says nothing about
// lifetime, so keep the sink alive until it has been unsubscribed.
void Stream_Unsubscribe(const GUID* device, IDeviceOP_Stream_StreamCallback* sink);
bool Stream_StartLive(const GUID* device, int option, int channel, bool keepWhenOffline);
bool Stream_StopLive(const GUID* device, int unused1, int channel, int unused2);
bool Stream_SetLiveProfile(const GUID* device, int profile);
int Stream_GetLiveProfileCount(const GUID* device);
bool Stream_IsLiveStarted(const GUID* device);
int Stream_GetLiveActiveProfile(const GUID* device);
// The array belongs to the caller, and maxCount is its length in ints, not its size in bytes.
int Stream_GetLiveVideoRefs(const GUID* device, int* counts, int maxCount);
int Stream_GetLiveAudioRefs(const GUID* device, int* counts, int maxCount);
uint32_t Stream_GetLiveVideoMask(const GUID* device);
uint32_t Stream_GetLiveAudioMask(const GUID* device);
// A reference count and a mask bit do not move together: going from one user of a channel to two
// changes the count but not a one-bit-per-channel mask. maskChanged therefore reports something
// the return value does not.
bool Stream_ChangeLiveVideoRef(const GUID* device, bool add, int channel, bool* maskChanged);
bool Stream_ChangeLiveAudioRef(const GUID* device, bool add, int channel, bool* maskChanged);
// The separate checkMask flag is needed because 0 is itself a possible mask, so expectedMask has
// no spare value to mean that no check is wanted.
bool Stream_ApplyLiveVideoRef(const GUID* device, bool add, int channel, bool checkMask, uint32_t expectedMask);
bool Stream_ApplyLiveAudioRef(const GUID* device, bool add, int channel, bool checkMask, uint32_t expectedMask);
// One flag governs both masks, so a caller that wants the check has to supply the video and the
// audio mask together.
bool Stream_ReapplyLiveMask(const GUID* device, bool checkMasks, uint32_t videoMask, uint32_t audioMask);

// Recorded streams.
void Stream_OpenRecorded(GUID* result, const GUID* device, double begin, int beginStatus, double end, int endStatus,
                         int option, bool* created);
void Stream_CloseRecorded(const GUID* device, const GUID* stream, bool onlyIfUnused);
// With no return value, the stream GUID comes back only through result. Each time is split into
// the two parts of a COleDateTime, a day count and a status; in the day count 0.25 is six hours,
// and the status tells a missing or invalid time from a real one.
void Stream_StartRecordedChannel(GUID* result, const GUID* device, int profile, int channel, double begin,
                                 int beginStatus, double end, int endStatus, int option);
bool Stream_StartRecorded(const GUID* device, const GUID* stream, int profile, bool registerIt);
void Stream_StopRecorded(const GUID* device, const GUID* stream, int channel, IDeviceOP_Stream_StreamCallback* sink);
bool Stream_SetRecordedProfile(const GUID* device, const GUID* stream, int profile);
uint32_t Stream_GetRecordedVideoMask(const GUID* device, const GUID* stream);
uint32_t Stream_GetRecordedAudioMask(const GUID* device, const GUID* stream);
bool Stream_ChangeRecordedVideoRef(const GUID* device, const GUID* stream, bool add, int channel, bool* maskChanged);
bool Stream_ChangeRecordedAudioRef(const GUID* device, const GUID* stream, bool add, int channel, bool* maskChanged);
bool Stream_ApplyRecordedVideoRef(const GUID* device, const GUID* stream, bool add, int channel, bool checkMask,
                                  uint32_t expectedMask);
bool Stream_ApplyRecordedAudioRef(const GUID* device, const GUID* stream, bool add, int channel, bool checkMask,
                                  uint32_t expectedMask);
bool Stream_ReapplyRecordedMask(const GUID* device, const GUID* stream, bool checkMasks, uint32_t videoMask,
                                uint32_t audioMask);

// PTZ.
uint32_t Ptz_GetCapabilities(const GUID* device, const char16_t* address, int port, int channel, int kind);
bool Ptz_ReservedMove(const GUID* device, const char16_t* address, int port, int channel, int a, int b, int c, int d,
                      int e);
void Ptz_Stop(const GUID* device, const char16_t* address, int port, int channel);
// No argument limits how long the movement lasts; Ptz_Stop is the separate call for ending it and
// names the camera with the same first four arguments.
void Ptz_Move(const GUID* device, const char16_t* address, int port, int channel, int mode, int direction,
              float speed, int reserved);
bool Ptz_ReservedHome(const GUID* device, const char16_t* address, int port, int channel, int a, int b);
void Ptz_GoHome(const GUID* device, const char16_t* address, int port, int channel);
bool Ptz_ReservedLens(const GUID* device, const char16_t* address, int port, int channel, int a, int b, int c);
void Ptz_AdjustLens(const GUID* device, const char16_t* address, int port, int channel, int command, int direction,
                    float speed, int reserved);
// The caller owns the array, and capacity counts CPTZPresetData elements.
int Ptz_GetPresets(const GUID* device, const char16_t* address, int port, int channel, CPTZPresetData* presets,
                   int capacity);
bool Ptz_SetPreset(const GUID* device, const char16_t* address, int port, int channel, const CPTZPresetData* preset);
void Ptz_GoPreset(const GUID* device, const char16_t* address, int port, int channel, int preset);

// Viewers, panes and settings.
bool Viewer_CanOpen(EM_LayoutOP_PaneType type, const GUID* identity, double time, int timeStatus, char16_t* message,
                    int messageChars);
int Viewer_Open(EM_LayoutOP_PaneType type, const GUID* identity, double time, int timeStatus,
                EM_LayoutOP_PaneKind kind, const CStreamRequestData* requests, int count, int singleCell,
                const char16_t* title, const char16_t* subtitle);
// The time is a pointer, so it can be left out; CMainFrame's queued stream request has an anyTime
// flag beside its time.
void Viewer_ReleaseStream(EM_LayoutOP_PaneType type, const GUID* paneIdentity, const COleDateTime* paneTime,
                          const GUID* device, int channel);
// The new text comes before the old one, as in CMainFrame::ReplaceViewerTitlePart. Both have the
// same type, so swapping them still compiles.
void Viewer_ReplaceTitlePart(EM_LayoutOP_PaneType type, const GUID* paneIdentity, const COleDateTime* paneTime,
                             int titlePart, const char16_t* newText, const char16_t* oldText);
void Viewer_Close(EM_LayoutOP_PaneKind kind, QWidget* pane);
int Setting_GetViewStreamIndex(int previousLayout, int currentLayout);
int Setting_GetStreamResolution(int channel, int* stream);
// Fixed and floating panes have separate out pointers, whereas CMainFrame::FindViewer returns one
// window and reports its kind.
bool Viewer_FindPane(EM_LayoutOP_PaneType type, const GUID* identity, double time, int timeStatus,
                     QWidget** fixedPane, QWidget** floatingPane);
void Viewer_OnFloatingPaneCreated(QWidget* pane);
// CMainFrame lists floating panes as QPointers, which turn null when a pane is destroyed, so code
// that walks the list has to expect null entries.
void Viewer_RegisterFloatingPane(QWidget* pane);

// Registry profile and data files.
unsigned int Profile_GetString(const char16_t* section, const char16_t* key, char16_t* buffer, unsigned int length);
bool Profile_WriteString(const char16_t* section, const char16_t* key, const char16_t* value);
int Data_GetFileLength(int type, const char16_t* name, void* buffer, int bufferSize, int count);
bool Data_CheckFileName(int type, const char16_t* name, int a, int b, int c, int d);
