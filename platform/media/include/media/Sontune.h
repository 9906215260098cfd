#pragma once

// Sontune: audio decoder. Codecs 1 G.711 mu-law, 2 G.711 A-law, 3 unsigned 8-bit PCM; hands
// signed 16-bit interleaved PCM at the input rate to the output callback from inside Decode.

#include "media/MediaFormats.h"

enum : int {
  SONTUNE_CODEC_MULAW = 1,
  SONTUNE_CODEC_ALAW = 2,
  SONTUNE_CODEC_PCM_U8 = 3,
};

enum : int {
  SONTUNER_ERROR_INVALID_ARGUMENT = 0x4000001,
  SONTUNER_ERROR_OUT_OF_MEMORY = 0x4000002,
  SONTUNER_ERROR_UNKNOWN_CODEC = 0x4000101,
  SONTUNER_ERROR_OPEN_CODEC = 0x4000102,
  SONTUNER_ERROR_RESAMPLER = 0x4000103,
  SONTUNER_RESULT_FORMAT_CHANGED = 0x4000222,
  SONTUNER_ERROR_DECODE = 0x4000301,
};

typedef void (*PFN_SontunerOutput)(void* context, int channels, int bits, int rate, const BYTE* data, int size,
                                   int error);

class ISontuner {
 public:
  // A block of another codec, channel count or rate than the first one answers
  // SONTUNER_RESULT_FORMAT_CHANGED and NeedsRestart() turns true.
  virtual int Decode(const BYTE* data, int size, int channels, int bits, int rate, int codec) = 0;
  virtual void Release() = 0;
  virtual bool NeedsRestart() = 0;

 protected:
  virtual ~ISontuner() = default;
};

ISontuner* CreateSontuner(void* context, int channel, int channels, int bits, int rate, PFN_SontunerOutput callback,
                          int* error);
