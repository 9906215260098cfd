#pragma once

// The host callbacks a pane view keeps (copied in by the layout builder when it makes the
// pane), and the twelve PTZ callbacks of its PTZ pane. All null until filled.

#include "interfaces/HostCallbacks.h"

struct CPaneHostCallbacks {
  PFN_Profile_ReadString profileRead = nullptr;
  PFN_Profile_WriteString profileWrite = nullptr;
  PFN_Label_Request labelRequest = nullptr;
  PFN_LabelChannel_Request labelChannelRequest = nullptr;
  PFN_LabelChannel_Move labelChannelMove = nullptr;
  PFN_StreamCallback_Remove streamRemove = nullptr;
  PFN_LiveStream_Stop liveStop = nullptr;
  PFN_LiveStream_UpdateVideoRef liveUpdateVideoRef = nullptr;
  PFN_LiveStream_UpdateAudioRef liveUpdateAudioRef = nullptr;
  PFN_RecordedStream_Close recClose = nullptr;
  PFN_RecordedStream_UpdateVideoRef recUpdateVideoRef = nullptr;
  PFN_RecordedStream_UpdateAudioRef recUpdateAudioRef = nullptr;
  PFN_StreamProfile_Select profileSelect = nullptr;
  PFN_Pane_RequestClose requestClose = nullptr;
  // Not in the view's own set in the original layout, but SetCell needs them and they come
  // from the same registration.
  PFN_StreamCallback_Add streamAdd = nullptr;
  PFN_LiveStream_Start liveStart = nullptr;
};

struct CPTZCallbacks {
  PFN_PTZ_GetCapabilities getCapabilities = nullptr;
  PFN_PTZ_Reserved1 reserved1 = nullptr;
  PFN_PTZ_Stop stop = nullptr;
  PFN_PTZ_Move move = nullptr;
  PFN_PTZ_Reserved4 reserved4 = nullptr;
  PFN_PTZ_Reserved5 reserved5 = nullptr;
  PFN_PTZ_GoHome goHome = nullptr;
  PFN_PTZ_Reserved7 reserved7 = nullptr;
  PFN_PTZ_Lens lens = nullptr;
  PFN_PTZ_GetPresets getPresets = nullptr;
  PFN_PTZ_SetPreset setPreset = nullptr;
  PFN_PTZ_GoPreset goPreset = nullptr;
};
