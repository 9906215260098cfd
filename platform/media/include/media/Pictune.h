#pragma once

// Pictune: H.264 video decoder. Hands each decoded picture (format MEDIA_FORMAT_PICTURE) to the
// output callback on the decoding thread, from inside Decode.

#include "media/MediaFormats.h"

enum : int {
  PICTUNER_RESULT_OK = 0,
  PICTUNER_ERROR_INVALID_ARGUMENT = 0x1000001,
  PICTUNER_ERROR_OUT_OF_MEMORY = 0x1000002,
  PICTUNER_ERROR_NO_CODEC = 0x1000101,
  PICTUNER_ERROR_OPEN_CODEC = 0x1000102,
  PICTUNER_RESULT_FORMAT_CHANGED = 0x1000222,
  PICTUNER_ERROR_SEND_PACKET = 0x1000301,
  PICTUNER_ERROR_RECEIVE_FRAME = 0x1000302,
};

typedef void (*PFN_PictunerOutput)(void* context, int width, int height, const BYTE* data, int size, int error);

class IPictuner {
 public:
  // Decodes one compressed frame and hands on every picture that comes out, which may be none
  // (a stream with B frames gives each picture some calls later) or several. A picture of
  // another size than the last one keeps the decoder and its references: it is handed on at its
  // own size, which GetWidth/GetHeight and outWidth/outHeight then tell. A frame that cannot
  // give a picture yet (parameter sets alone, a slice before the first key frame) answers 0.
  // PICTUNER_RESULT_FORMAT_CHANGED with NeedsRestart() is left to decoders that must be made
  // again for a new size; this one never asks for it.
  virtual int Decode(const BYTE* data, int size, int width, int height, int* outWidth, int* outHeight,
                     int frameType) = 0;
  virtual void Release() = 0;
  virtual bool NeedsRestart() = 0;
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;

 protected:
  virtual ~IPictuner() = default;
};

IPictuner* CreatePictuner(void* context, int channel, int width, int height, PFN_PictunerOutput callback,
                          int* error);
