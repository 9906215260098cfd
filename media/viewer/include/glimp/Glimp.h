#pragma once

// Glimp: one viewer per live-view cell. Takes compressed H.264 video and G.711/PCM audio from
// any thread, decodes at once (direct mode) or through frame files and worker threads (buffer
// mode), draws on the cell surface and plays the sound.

#include <cstdint>

#include "glimp/CellSurface.h"

// What libGlimp.so exports; everything else in it is hidden.
#define GLIMP_API __attribute__((visibility("default")))

typedef uint8_t BYTE;
typedef unsigned int UINT;

enum EM_Glimp_FrameType : int {
  GLIMP_FRAME_UNKNOWN = 0,
  GLIMP_FRAME_I = 1,
  GLIMP_FRAME_P = 2,
  GLIMP_FRAME_B = 3,
};

enum : int {
  GLIMP_ERROR_INVALID_ARGUMENT = 0x6000001,
  GLIMP_ERROR_OUT_OF_MEMORY = 0x6000002,
  GLIMP_ERROR_CREATE_PICTUNER = 0x6000201,
  GLIMP_ERROR_CREATE_SHAPESHIFTER = 0x6000202,
  GLIMP_ERROR_CREATE_LIMNER = 0x6000203,
  GLIMP_ERROR_CREATE_SONTUNER = 0x6000204,
  GLIMP_ERROR_CREATE_WARBLER = 0x6000205,
  GLIMP_ERROR_DECODE_VIDEO = 0x6000301,
  GLIMP_ERROR_CONVERT_VIDEO = 0x6000302,
  GLIMP_ERROR_DRAW_VIDEO = 0x6000303,
  GLIMP_ERROR_DECODE_AUDIO = 0x6000304,
  GLIMP_ERROR_PLAY_AUDIO = 0x6000305,
  GLIMP_ERROR_VIEW_SIZE = 0x600FFFF,
  GLIMP_ERROR_VIDEO_QUEUE_ENABLE = 0x6000401,
  GLIMP_ERROR_VIDEO_THREAD_START = 0x6000402,
  GLIMP_ERROR_VIDEO_QUEUE_FULL = 0x6000403,
  GLIMP_ERROR_VIDEO_FILE_WRITE = 0x6000404,
  GLIMP_ERROR_VIDEO_FILE_NAME = 0x6000405,
  GLIMP_ERROR_VIDEO_QUEUE_EMPTY = 0x6000406,
  GLIMP_ERROR_VIDEO_FILE_READ = 0x6000407,
  GLIMP_ERROR_VIDEO_DELAY = 0x6000408,
  GLIMP_ERROR_VIDEO_QUEUE_OFF = 0x6000409,
  GLIMP_ERROR_AUDIO_QUEUE_ENABLE = 0x6000501,
  GLIMP_ERROR_AUDIO_THREAD_START = 0x6000502,
  GLIMP_ERROR_AUDIO_QUEUE_FULL = 0x6000503,
  GLIMP_ERROR_AUDIO_FILE_WRITE = 0x6000504,
  GLIMP_ERROR_AUDIO_FILE_NAME = 0x6000505,
  GLIMP_ERROR_AUDIO_QUEUE_EMPTY = 0x6000506,
  GLIMP_ERROR_AUDIO_FILE_READ = 0x6000507,
  GLIMP_ERROR_AUDIO_DELAY = 0x6000508,
  GLIMP_ERROR_AUDIO_QUEUE_OFF = 0x6000509,
};

// "extra" receives the outside component's own code when a call fails, 0 otherwise; may be NULL.
class IGlimper {
 public:
  virtual void Release() = 0;
  virtual int InputVideo(int channel, const BYTE* data, int size, int width, int height, UINT ptsLow, UINT ptsHigh,
                         EM_Glimp_FrameType type, int reserved, int* extra) = 0;
  virtual int InputAudio(int channel, const BYTE* data, int size, int channels, int bits, int rate, UINT ptsLow,
                         UINT ptsHigh, int codec, int reserved, int* extra) = 0;
  // folder: UTF-8 path of the stream-buffer folder (NULL or empty refuses buffer mode).
  virtual int SetBufferMode(bool enable, const char* folder) = 0;
  virtual void FlushVideo(int) = 0;
  virtual void FlushAudio(int) = 0;
  virtual void SetPlaybackMode(BYTE mode) = 0;
  virtual void SetDrawerFlag(BYTE flag) = 0;
  virtual void SetSelected(int selected, bool redraw) = 0;
  virtual void Resize(bool force) = 0;
  virtual int WaitAudioIdle(int, int) = 0;
  virtual void SetOverlay(bool show, int corner, bool cycle) = 0;
  virtual void SetReservedFlag(BYTE flag) = 0;

 protected:
  virtual ~IGlimper() = default;
};

// window: the cell's surface; it must outlive the viewer.
GLIMP_API IGlimper* CreateGlimper(int channel, CCellSurface* window, int reserved, int* result, int* extra);
