#pragma once

// Limn: draws converted pictures onto a cell surface, scaled to its client area.

#include "media/MediaFormats.h"

class CCellSurface;

enum : int {
  LIMNER_ERROR_INVALID_ARGUMENT = 0x3000001,
  LIMNER_ERROR_OUT_OF_MEMORY = 0x3000002,
  LIMNER_ERROR_UNSUPPORTED_FORMAT = 0x3000101,
  LIMNER_ERROR_NO_SURFACE = 0x3000102,
  LIMNER_ERROR_PICTURE_SIZE = 0x3000201,  // data does not hold viewWidth x viewHeight pixels
};

class ILimner {
 public:
  virtual int Draw(int viewWidth, int viewHeight, const BYTE* data, int size, int x, int y, int mode, float scaleX,
                   float scaleY) = 0;
  virtual void SetFlag(BYTE flag) = 0;
  virtual void OnTargetChanged() = 0;
  virtual void Redraw() = 0;
  virtual void Release() = 0;
  virtual int GetFlag() = 0;
  virtual int GetSourceWidth() = 0;
  virtual int GetSourceHeight() = 0;
  virtual int GetTargetWidth() = 0;
  virtual int GetTargetHeight() = 0;
  // Memory that a converter may write the next picture into, with its row length in *stride:
  // the surface's back buffer, or for a picture larger than the cell the drawer's own, which
  // Draw scales down into the back buffer. Draw with that memory then shows it without a
  // further copy. NULL when the drawer has none for that format and size.
  virtual BYTE* GetDrawBuffer(int format, int width, int height, int* stride) {
    (void)format;
    (void)width;
    (void)height;
    (void)stride;
    return nullptr;
  }

 protected:
  virtual ~ILimner() = default;
};

// The draw format this drawer prefers (the argument is unused, pass 0): MEDIA_FORMAT_RGB32.
int GetMostSuitableFormat(int reserved);

// drawFormat must be MEDIA_FORMAT_RGB32.
ILimner* CreateLimner(int channel, CCellSurface* surface, int drawFormat, int* error);
