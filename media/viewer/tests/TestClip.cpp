/*
 * Produces short H.264 clips in memory by painting pictures and encoding them with libx264.
 * MakeClip opens the encoder, then for each picture paints it, sends it and lets Collect take
 * whatever packets are ready; a last empty send brings out those still held back. The returned
 * frames are therefore in coding order, which differs from display order once B frames are used. A
 * decoder opener and a tolerant colour comparison serve for checking the decoded result.
 */
#include "TestClip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// Takes packets until the encoder has none ready, which is the normal end both between pictures
// and after the flush. `maxPts` belongs to the caller and must live across calls, since a B frame
// is recognised by comparing it with packets from earlier calls.
void Collect(AVCodecContext* ctx, AVPacket* pkt, std::vector<ClipFrame>& out, int64_t& maxPts) {
  while (avcodec_receive_packet(ctx, pkt) == 0) {
    ClipFrame f;
    f.data.assign(pkt->data, pkt->data + pkt->size);
    f.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    // With two B frames the packets come as pts 0, 3, 1, 2: 0 is the key frame, 3 passes the
    // highest so far and is P, then 1 and 2 lie below 3 and are B.
    f.type = f.key ? 'I' : (pkt->pts < maxPts ? 'B' : 'P');
    if (pkt->pts > maxPts) maxPts = pkt->pts;
    // One tick of the encoder's time base is 1/25 s, or 40000 microseconds, so picture 3 gets
    // 120000.
    f.pts = static_cast<uint64_t>(pkt->pts) * 40000;
    out.push_back(std::move(f));
    av_packet_unref(pkt);
  }
}

// Writes one bar colour into the YUV planes by the standard's own equations, so the stream
// carries exactly what its colour space and range promise.
void FillBars(AVFrame* yuv, const ClipSpec& spec) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(yuv->format));
  const int bits = desc->comp[0].depth;
  const bool wide = bits > 8;
  const bool full = spec.colorRange == AVCOL_RANGE_JPEG || yuv->format == AV_PIX_FMT_YUVJ420P;
  const bool bt709 = spec.colorSpace == AVCOL_SPC_BT709;
  // Any colour space other than BT.709, unspecified included, gets the BT.601 weights.
  const double kr = bt709 ? 0.2126 : 0.299;
  const double kb = bt709 ? 0.0722 : 0.114;
  // Limited-range codes are defined for 8 bits and grow with the depth: at 10 bits the scale is 4,
  // so white moves from 235 to 940.
  const double scale = std::ldexp(1.0, bits - 8);
  const double maxCode = std::ldexp(1.0, bits) - 1;
  auto put = [&](int plane, int x, int y, double value) {
    const long v = std::lround(value);
    // `linesize` counts bytes while `x` counts samples, so the row is found on the byte pointer
    // before any cast to 16 bits.
    uint8_t* row = yuv->data[plane] + static_cast<size_t>(y) * yuv->linesize[plane];
    if (wide) {
      reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(v);
    } else {
      row[x] = static_cast<uint8_t>(v);
    }
  };
  auto codes = [&](uint32_t rgb, double* yc, double* cb, double* cr) {
    const double r = ((rgb >> 16) & 0xFF) / 255.0, g = ((rgb >> 8) & 0xFF) / 255.0, b = (rgb & 0xFF) / 255.0;
    const double luma = kr * r + (1 - kr - kb) * g + kb * b;
    // The divisors bring both differences into -0.5..0.5: for pure blue, luma equals kb and pb is
    // (1 - kb) / (2 * (1 - kb)) = 0.5.
    const double pb = (b - luma) / (2 * (1 - kb)), pr = (r - luma) / (2 * (1 - kr));
    // For the grey bar 0xBFBFBF at 8 bits, luma is 191/255: full range gives 191, limited range 16
    // + 164.04, rounded to 180. Both chroma codes are 128.
    if (full) {
      *yc = maxCode * luma;
      *cb = std::ldexp(1.0, bits - 1) + maxCode * pb;
      *cr = std::ldexp(1.0, bits - 1) + maxCode * pr;
    } else {
      *yc = (16 + 219 * luma) * scale;
      *cb = (128 + 224 * pb) * scale;
      *cr = (128 + 224 * pr) * scale;
    }
  };
  for (int y = 0; y < spec.height; ++y) {
    for (int x = 0; x < spec.width; ++x) {
      double yc, cb, cr;
      // At width 320, x = 39 gives bar 0 and x = 40 gives bar 1. Since x stays below the width,
      // the index never reaches 8.
      codes(kBarColours[x * 8 / spec.width], &yc, &cb, &cr);
      put(0, x, y, yc);
      // In 4:2:0 one chroma sample covers a 2x2 block; it takes the colour of the block's top left
      // pixel, without averaging.
      if (x % 2 == 0 && y % 2 == 0) {
        put(1, x / 2, y / 2, cb);
        put(2, x / 2, y / 2, cr);
      }
    }
  }
}

}  // namespace

// Throws std::runtime_error when libx264 is not available or refuses the settings.
std::vector<ClipFrame> MakeClip(const ClipSpec& spec) {
  // This log level is global to the process, so it also affects other libavcodec users in the test
  // program.
  av_log_set_level(AV_LOG_WARNING);
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) throw std::runtime_error("libx264 missing");
  const int width = spec.width, height = spec.height, frames = spec.frames;
  const auto pixelFormat = spec.pixelFormat < 0 ? AV_PIX_FMT_YUV420P : static_cast<AVPixelFormat>(spec.pixelFormat);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = pixelFormat;
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  ctx->gop_size = spec.gop > 0 ? spec.gop : frames;
  ctx->max_b_frames = spec.bFrames;
  ctx->thread_count = 1;
  ctx->colorspace = static_cast<AVColorSpace>(spec.colorSpace);
  ctx->color_range = static_cast<AVColorRange>(spec.colorRange);
  // The private options have to be set before avcodec_open2, which hands them to x264.
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  // Bars are for colour checks: keep the coding error well below the tolerance of a test.
  if (spec.pattern == ClipSpec::Pattern::Bars) av_opt_set(ctx->priv_data, "qp", "8", 0);
  if (spec.bFrames > 0) {
    // With b-adapt=0 x264 places the requested number of B frames instead of choosing by content,
    // so tests can rely on the pattern.
    const std::string params = "bframes=" + std::to_string(spec.bFrames) + ":b-adapt=0:b-pyramid=none";
    av_opt_set(ctx->priv_data, "x264-params", params.c_str(), 0);
  } else {
    // Without B frames this tuning also drops the lookahead, so a packet comes out right after its
    // picture is sent.
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("libx264 open");

  AVFrame* rgb = av_frame_alloc();
  rgb->format = AV_PIX_FMT_RGB32;
  rgb->width = width;
  rgb->height = height;
  av_frame_get_buffer(rgb, 0);
  AVFrame* yuv = av_frame_alloc();
  yuv->format = pixelFormat;
  yuv->width = width;
  yuv->height = height;
  av_frame_get_buffer(yuv, 0);
  SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_RGB32, width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                   nullptr, nullptr, nullptr);
  AVPacket* pkt = av_packet_alloc();
  std::vector<ClipFrame> out;
  int64_t maxPts = -1;
  for (int i = 0; i < frames; ++i) {
    // The encoder may still hold a reference to the picture sent last; this gives the frame its
    // own buffer in that case, so painting cannot alter a queued picture.
    av_frame_make_writable(yuv);
    if (spec.pattern == ClipSpec::Pattern::Bars) {
      FillBars(yuv, spec);
    } else {
      av_frame_make_writable(rgb);
      // The vertical border wraps around: at width 320 and shift 8 it starts at 160 and reaches 0
      // in picture 20, where the right-hand colours fill whole rows. The horizontal border stays
      // at half height.
      const int border = (width / 2 + i * spec.shift) % width;
      for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(rgb->data[0] + static_cast<size_t>(y) * rgb->linesize[0]);
        for (int x = 0; x < width; ++x) {
          const int q = (y >= height / 2 ? 2 : 0) + (x >= border ? 1 : 0);
          // RGB32 is a native-endian 0xAARRGGBB word, so the colour constants fit once the alpha
          // byte is set.
          row[x] = 0xFF000000u | kQuadrantColours[q];
        }
      }
      sws_scale(sws, rgb->data, rgb->linesize, 0, height, yuv->data, yuv->linesize);
    }
    yuv->pts = i;
    avcodec_send_frame(ctx, yuv);
    Collect(ctx, pkt, out, maxPts);
  }
  // A null frame starts draining; the encoder takes no more pictures after it.
  avcodec_send_frame(ctx, nullptr);
  Collect(ctx, pkt, out, maxPts);
  av_packet_free(&pkt);
  sws_freeContext(sws);
  av_frame_free(&yuv);
  av_frame_free(&rgb);
  avcodec_free_context(&ctx);
  return out;
}

std::vector<ClipFrame> MakeQuadrantClip(int width, int height, int frames, int shift, int gop) {
  ClipSpec spec;
  spec.width = width;
  spec.height = height;
  spec.frames = frames;
  spec.shift = shift;
  spec.gop = gop;
  return MakeClip(spec);
}

// Threads and low delay are set before opening because the decoder reads them there. Throws when
// it cannot be opened.
AVCodecContext* OpenBareDecoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("h264 decoder open");
  return ctx;
}

// Compares blue, green and red in turn and ignores the top byte, so a pixel with alpha can be held
// against a plain 0xRRGGBB constant. With tolerance 40, 0xFF matches 0xD7 but not 0xD6.
bool ColourNear(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xFF);
    const int cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}
