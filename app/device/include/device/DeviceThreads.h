#pragma once

#include "linkvane/Linkvane.h"

// The device-event handlers the manager installs into every device it takes; the SDK calls
// them on its own threads with the device as context.
struct CPeerEventHandlers {
  linkvane::Event<linkvane::ErrorEventArgs>::Handler error = nullptr;
  linkvane::Event<linkvane::DisConnectionEventArgs>::Handler disconnection = nullptr;
  linkvane::Event<linkvane::VideoLossEventArgs>::Handler videoLoss = nullptr;
  linkvane::Event<linkvane::VideoMotionEventArgs>::Handler videoMotion = nullptr;
  linkvane::Event<linkvane::RecordStatusEventArgs>::Handler recordStatus = nullptr;
  linkvane::Event<linkvane::LogListEventArgs>::Handler logList = nullptr;
};

void PeerEvent_ErrorOccurred(void* context, const linkvane::ErrorEventArgs& args);
void PeerEvent_DisConnectionOccurred(void* context, const linkvane::DisConnectionEventArgs& args);
void PeerEvent_VideoLossChanged(void* context, const linkvane::VideoLossEventArgs& args);
void PeerEvent_VideoMotionChanged(void* context, const linkvane::VideoMotionEventArgs& args);
void PeerEvent_RecordStatusChanged(void* context, const linkvane::RecordStatusEventArgs& args);
void PeerEvent_LogListOccurred(void* context, const linkvane::LogListEventArgs& args);

// The six handlers above.
const CPeerEventHandlers& PeerEvent_DeviceHandlers();
