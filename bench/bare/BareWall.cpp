/*
 * Feeds looped H.264 frames to one decoder per cell and converts each picture into that decoder's
 * single RGB buffer, which the next picture overwrites. RunPage drives every cell on the calling
 * thread and the decoders use one thread, so the thread's CPU clock sees the decoding as well as
 * the scaling. Feed adds to the caller's figures, which lets one result gather a whole page.
 */
#include "BareWall.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstdlib>

namespace barewall {

// A 1080 line frame for a 300 line cell gives 540, as 270 would no longer cover it. The test
// against 1 ends the loop for a cell of 0, where halving would otherwise go on at 0 forever.
int ViewSize(int frame, int cell) {
  while (frame / 2 >= cell && frame / 2 >= 1) frame /= 2;
  return frame;
}

BareDecoder::BareDecoder(int viewWidth, int viewHeight)
    : m_viewWidth(viewWidth), m_viewHeight(viewHeight), m_rgb(static_cast<size_t>(viewWidth) * viewHeight * 4) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  m_decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (m_decoder) {
    m_decoder->thread_count = 1;
    m_decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
  }
  if (!m_decoder || avcodec_open2(m_decoder, codec, nullptr) < 0) {
    std::fprintf(stderr, "bare decoder: cannot open the H.264 decoder\n");
    std::exit(1);
  }
  m_packet = av_packet_alloc();
  m_frame = av_frame_alloc();
}

BareDecoder::~BareDecoder() {
  sws_freeContext(m_scaler);
  av_frame_free(&m_frame);
  av_packet_free(&m_packet);
  avcodec_free_context(&m_decoder);
}

int BareDecoder::Feed(const uint8_t* data, size_t size, double* decodeCpu, double* scaleCpu) {
  // Each read of the thread's clock is a system call; none when no split is asked for.
  const bool timed = decodeCpu != nullptr && scaleCpu != nullptr;
  int pictures = 0;
  const double t0 = timed ? ThreadCpuSeconds() : 0.0;
  m_packet->data = const_cast<uint8_t*>(data);
  m_packet->size = static_cast<int>(size);
  avcodec_send_packet(m_decoder, m_packet);
  // Start of the decode share still to be counted; it moves past each conversion, so scaling is
  // not charged to the next picture's decoding.
  double mark = t0;
  while (avcodec_receive_frame(m_decoder, m_frame) == 0) {
    const double t1 = timed ? ThreadCpuSeconds() : 0.0;
    if (timed) *decodeCpu += t1 - mark;
    if (!m_scaler) {
      m_scaler = sws_getContext(m_frame->width, m_frame->height, static_cast<AVPixelFormat>(m_frame->format),
                                m_viewWidth, m_viewHeight, AV_PIX_FMT_RGB32, SWS_FAST_BILINEAR, nullptr, nullptr,
                                nullptr);
    }
    uint8_t* dst[4] = {m_rgb.data()};
    int dstStride[4] = {m_viewWidth * 4};
    if (m_scaler) sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, dst, dstStride);
    if (timed) {
      mark = ThreadCpuSeconds();
      *scaleCpu += mark - t1;
    }
    ++pictures;
    av_frame_unref(m_frame);
  }
  // A frame that yields no picture still cost decode time, which the loop did not count.
  if (timed && pictures == 0) *decodeCpu += ThreadCpuSeconds() - t0;
  return pictures;
}

BareFigures RunPage(std::vector<BareCell>& cells, int framesPerCell) {
  BareFigures f;
  const double wallStart = WallSeconds();
  for (int i = 0; i < framesPerCell; ++i) {
    for (BareCell& c : cells) {
      const recordersim::EncodedFrame& e = c.loop->frames[c.next];
      c.next = (c.next + 1) % c.loop->frames.size();
      f.frames += c.decoder->Feed(e.data.data(), e.data.size(), &f.decodeCpu, &f.scaleCpu);
    }
  }
  f.wall = WallSeconds() - wallStart;
  return f;
}

}  // namespace barewall
