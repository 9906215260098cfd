#pragma once

#include <cstdint>

typedef uint8_t BYTE;

// Picture format codes shared by the decoder, the converter and the drawer.
enum EM_Media_Format : int {
  MEDIA_FORMAT_RGB32 = 0,    // 32-bit 0xFFRRGGBB words (QImage::Format_RGB32)
  MEDIA_FORMAT_RGB24 = 1,    // R, G, B bytes
  MEDIA_FORMAT_BGR24 = 2,    // B, G, R bytes
  MEDIA_FORMAT_RGB565 = 3,   // 16-bit native words
  MEDIA_FORMAT_YUV420P = 4,  // planar Y, U, V, packed without padding
  MEDIA_FORMAT_PICTURE = 5,  // a MediaPicture descriptor: the decoder's own planes, not copied
};

// What the decoder hands on as format 5: the planes of its current picture, valid only during
// the output callback. `data` of the callback points to this record and `size` is its size.
struct MediaPicture {
  const uint8_t* planes[4] = {};
  int strides[4] = {};
  int width = 0;
  int height = 0;
  int pixelFormat = -1;  // the codec library's own pixel format number
  int colorSpace = 2;    // the codec library's colour space number (2: unspecified, read as BT.601)
  int colorRange = 0;    // the codec library's range number (0 unspecified, 1 limited, 2 full)
};

// Bytes of one picture of `format` at width x height; 0 for a format without a fixed size.
int MediaFormat_FrameBytes(int format, int width, int height);
