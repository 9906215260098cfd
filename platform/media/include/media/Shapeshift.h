#pragma once

// Shapeshift: scales and converts a decoded picture (format 5) to a target format and size and
// hands the result to the output callback from inside Convert.

#include "media/MediaFormats.h"

enum : int {
  SHAPESHIFTER_ERROR_INVALID_ARGUMENT = 0x2000001,
  SHAPESHIFTER_ERROR_OUT_OF_MEMORY = 0x2000002,
  SHAPESHIFTER_RESULT_SOURCE_CHANGED = 0x2000100,  // the picture is not the one this converter was made for
  SHAPESHIFTER_ERROR_UNSUPPORTED_FORMAT = 0x2000101,
  SHAPESHIFTER_ERROR_CREATE_SCALER = 0x2000102,
  SHAPESHIFTER_RESULT_SCALE_FAILED = 0x2000202,    // the scaler refused the picture
};

typedef int (*PFN_ShapeshifterOutput)(void* context, int width, int height, const BYTE* data, int size, int error);

// Gives the converter the memory to write one picture of the target format and size into,
// with its row length in bytes in *stride; NULL lets the converter use its own buffer. The
// memory must hold SHAPESHIFTER_TARGET_PADDING bytes more than stride * height and should start
// on a 64-byte boundary: libswscale writes whole SIMD blocks past the last pixel.
enum { SHAPESHIFTER_TARGET_PADDING = 128 };
typedef BYTE* (*PFN_ShapeshifterTarget)(void* context, int format, int width, int height, int* stride);

class IShapeshifter {
 public:
  virtual int Convert(int sourceFormat, int width, int height, const BYTE* data, int size) = 0;
  virtual void Release() = 0;
  virtual bool CanAcceptSource(int sourceFormat, int width, int height) = 0;
  virtual void GetSourceFormat(int* format, int* width, int* height) = 0;
  virtual void GetTargetFormat(int* format, int* width, int* height) = 0;
  // Asked before each picture for where to write it (the drawer's back buffer), so a picture is
  // converted once and not copied again; the output callback then gets that memory.
  virtual void SetTargetProvider(PFN_ShapeshifterTarget provider, void* context) {
    (void)provider;
    (void)context;
  }

 protected:
  virtual ~IShapeshifter() = default;
};

// sourceFormat must be MEDIA_FORMAT_PICTURE; targetFormat 0 to 4.
IShapeshifter* CreateShapeshifter(void* context, int channel, int sourceFormat, int width, int height,
                                  int targetFormat, int targetWidth, int targetHeight,
                                  PFN_ShapeshifterOutput callback, int flags, int* error);
