#pragma once

// The bare decode path a video wall's figures are put beside: plain libavcodec H.264 decoding
// (one thread, low delay) plus libswscale conversion (fast bilinear, RGB32) to the size the cell
// viewer converts to. Shared by the wall benchmark and the whole-program benchmark.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "BenchClock.h"
#include "recordersim/Media.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace barewall {

using benchclock::ProcessCpuSeconds;
using benchclock::ThreadCpuSeconds;
using benchclock::WallSeconds;

// The picture size the cell viewer converts to: the frame halved while it still covers the
// cell (the painter scales the rest).
int ViewSize(int frame, int cell);

// One cell's decoder and scaler, as the client has one viewer per cell.
class BareDecoder {
 public:
  BareDecoder(int viewWidth, int viewHeight);
  ~BareDecoder();
  BareDecoder(const BareDecoder&) = delete;
  BareDecoder& operator=(const BareDecoder&) = delete;

  // Decodes one frame and converts every picture that comes out; answers how many. The thread
  // CPU of each half is added to *decodeCpu and *scaleCpu; with both null the clock is not read.
  int Feed(const uint8_t* data, size_t size, double* decodeCpu, double* scaleCpu);
  int ViewWidth() const { return m_viewWidth; }
  int ViewHeight() const { return m_viewHeight; }

 private:
  AVCodecContext* m_decoder = nullptr;
  SwsContext* m_scaler = nullptr;
  AVPacket* m_packet = nullptr;
  AVFrame* m_frame = nullptr;
  int m_viewWidth = 0;
  int m_viewHeight = 0;
  std::vector<uint8_t> m_rgb;
};

// One cell of a page: its stream's loop and its decoder.
struct BareCell {
  std::shared_ptr<const recordersim::VideoLoop> loop;
  std::unique_ptr<BareDecoder> decoder;
  size_t next = 0;
};

struct BareFigures {
  int frames = 0;
  double decodeCpu = 0;
  double scaleCpu = 0;
  double wall = 0;
  double Cpu() const { return decodeCpu + scaleCpu; }
};

// Decodes and converts `framesPerCell` frames of every cell on this thread, the cells rounded
// frame by frame the way a wall's frames arrive.
BareFigures RunPage(std::vector<BareCell>& cells, int framesPerCell);

}  // namespace barewall
