#pragma once

// H.264 test clips made with libx264 for the viewer's tests and benchmarks.

#include <cstdint>
#include <vector>

struct ClipFrame {
  std::vector<uint8_t> data;  // Annex B access unit
  bool key = false;
  char type = 'P';            // 'I', 'P' or 'B' (a B frame shows before a frame sent earlier)
  uint64_t pts = 0;           // microseconds
};

// What a clip shows and how it is coded.
struct ClipSpec {
  enum class Pattern { Quadrants, Bars };
  int width = 320;
  int height = 240;
  int frames = 1;
  int shift = 0;     // quadrant borders move right by this many pixels per frame
  int gop = 0;       // 0: one GOP for the whole clip
  int bFrames = 0;   // B frames between references (fixed, no pyramid)
  Pattern pattern = Pattern::Quadrants;
  int pixelFormat = -1;  // the codec library's pixel format; -1: 8-bit 4:2:0
  int colorSpace = 2;    // AVColorSpace written into the stream (2 = unspecified)
  int colorRange = 0;    // AVColorRange written into the stream (0 = unspecified)
};

std::vector<ClipFrame> MakeClip(const ClipSpec& spec);

// Four quadrants: top left red, top right green, bottom left blue, bottom right white.
// `shift` moves the quadrant borders right by that many pixels per frame (some motion).
std::vector<ClipFrame> MakeQuadrantClip(int width, int height, int frames, int shift = 0, int gop = 0);

// 0xRRGGBB of each quadrant.
inline constexpr uint32_t kQuadrantColours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// 75% colour bars, left to right, each an eighth of the width.
inline constexpr uint32_t kBarColours[8] = {0xBFBFBF, 0xBFBF00, 0x00BFBF, 0x00BF00,
                                            0xBF00BF, 0xBF0000, 0x0000BF, 0x000000};

struct AVCodecContext;
// An H.264 decoder of libavcodec with the viewer's settings (one thread, low delay), for
// comparing with the viewer; free it with avcodec_free_context.
AVCodecContext* OpenBareDecoder();

// True when two 0xRRGGBB colours differ by at most `tolerance` in each component.
bool ColourNear(uint32_t a, uint32_t b, int tolerance = 40);
