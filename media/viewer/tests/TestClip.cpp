#include "TestClip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <stdexcept>

namespace {

void Collect(AVCodecContext* ctx, AVPacket* pkt, std::vector<ClipFrame>& out) {
  while (avcodec_receive_packet(ctx, pkt) == 0) {
    ClipFrame f;
    f.data.assign(pkt->data, pkt->data + pkt->size);
    f.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    f.pts = static_cast<uint64_t>(pkt->pts) * 40000;
    out.push_back(std::move(f));
    av_packet_unref(pkt);
  }
}

}  // namespace

std::vector<ClipFrame> MakeQuadrantClip(int width, int height, int frames, int shift, int gop) {
  av_log_set_level(AV_LOG_WARNING);
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) throw std::runtime_error("libx264 missing");
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  ctx->gop_size = gop > 0 ? gop : frames;
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("libx264 open");

  AVFrame* rgb = av_frame_alloc();
  rgb->format = AV_PIX_FMT_RGB32;
  rgb->width = width;
  rgb->height = height;
  av_frame_get_buffer(rgb, 0);
  AVFrame* yuv = av_frame_alloc();
  yuv->format = AV_PIX_FMT_YUV420P;
  yuv->width = width;
  yuv->height = height;
  av_frame_get_buffer(yuv, 0);
  SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_RGB32, width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                   nullptr, nullptr, nullptr);
  AVPacket* pkt = av_packet_alloc();
  std::vector<ClipFrame> out;
  for (int i = 0; i < frames; ++i) {
    av_frame_make_writable(rgb);
    const int border = (width / 2 + i * shift) % width;
    for (int y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(rgb->data[0] + static_cast<size_t>(y) * rgb->linesize[0]);
      for (int x = 0; x < width; ++x) {
        const int q = (y >= height / 2 ? 2 : 0) + (x >= border ? 1 : 0);
        row[x] = 0xFF000000u | kQuadrantColours[q];
      }
    }
    av_frame_make_writable(yuv);
    sws_scale(sws, rgb->data, rgb->linesize, 0, height, yuv->data, yuv->linesize);
    yuv->pts = i;
    avcodec_send_frame(ctx, yuv);
    Collect(ctx, pkt, out);
  }
  avcodec_send_frame(ctx, nullptr);
  Collect(ctx, pkt, out);
  av_packet_free(&pkt);
  sws_freeContext(sws);
  av_frame_free(&yuv);
  av_frame_free(&rgb);
  avcodec_free_context(&ctx);
  return out;
}

bool ColourNear(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xFF);
    const int cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}
