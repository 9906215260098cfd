#pragma once

#include <cstdint>

#include "foundation/DateTime.h"
#include "foundation/Guid.h"

// Kind of a frame handed to a frame sink. A live stream is the device's shared stream and
// carries the zero stream GUID; a recorded stream carries its own GUID.
enum EM_StreamOP_StreamKind : int32_t {
  STREAM_KIND_LIVE_VIDEO = 1,
  STREAM_KIND_RECORDED_VIDEO = 2,
  STREAM_KIND_LIVE_AUDIO = 3,
  STREAM_KIND_RECORDED_AUDIO = 4,
};

// Frame sink a viewer pane subscribes on a device. Called on device-SDK threads while the
// device holds its sink-list lock: the sink must not call back into the device service,
// must not wait for another thread (in particular the UI thread), and copies what it keeps.
// Texts are UTF-8 and may be null; pointers are valid only during the call.
class IDeviceOP_Stream_StreamCallback {
 public:
  // Slot 0: non-zero = deliver this frame to this sink. Asked before every frame.
  virtual int AcceptStream(EM_StreamOP_StreamKind kind, const GUID* stream) = 0;
  // Slot 1.
  virtual void OnVideoFrame(const GUID* stream, const GUID* device, const char* address, int port,
                            const char* alias, int channel, COleDateTime time, int videoType,
                            int width, int height, const uint8_t* data, int length,
                            uint64_t pts) = 0;
  // Slot 2: as OnVideoFrame without width and height.
  virtual void OnAudioFrame(const GUID* stream, const GUID* device, const char* address, int port,
                            const char* alias, int channel, COleDateTime time, int audioType,
                            const uint8_t* data, int length, uint64_t pts) = 0;

 protected:
  // Declared after the slots so they keep their order; never deleted through the interface.
  virtual ~IDeviceOP_Stream_StreamCallback() = default;

 public:
  // Slot 3: recorded stream `stream` of `device` stopped for good: the recorder refused or
  // failed it (`reason` its text) or it reached its end (`reason` null; `terminated` when the
  // recorder ended it early). On a device-service thread; queue and return.
  virtual void OnStreamStopped(const GUID* stream, const GUID* device, const char* reason, bool terminated) {
    (void)stream;
    (void)device;
    (void)reason;
    (void)terminated;
  }
  // Slot 4: channel `channel` of `device` lost its video signal (`lost`) or has it again, as the
  // recorder reports it. On a device-SDK thread; queue and return.
  virtual void OnChannelVideoLoss(const GUID* device, int channel, bool lost) {
    (void)device;
    (void)channel;
    (void)lost;
  }
};
