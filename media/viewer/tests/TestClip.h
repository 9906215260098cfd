#pragma once

// H.264 test clips made with libx264 for the viewer's tests and benchmarks.

#include <cstdint>
#include <vector>

struct ClipFrame {
  std::vector<uint8_t> data;  // Annex B access unit
  bool key = false;
  uint64_t pts = 0;           // microseconds
};

// Four quadrants: top left red, top right green, bottom left blue, bottom right white.
// `shift` moves the quadrant borders right by that many pixels per frame (some motion).
std::vector<ClipFrame> MakeQuadrantClip(int width, int height, int frames, int shift = 0, int gop = 0);

// 0xRRGGBB of each quadrant.
inline constexpr uint32_t kQuadrantColours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// True when two 0xRRGGBB colours differ by at most `tolerance` in each component.
bool ColourNear(uint32_t a, uint32_t b, int tolerance = 40);
