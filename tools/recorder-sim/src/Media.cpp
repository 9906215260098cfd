/*
 * Produces the simulator's synthetic media: H.264 video loops drawn in code and encoded with
 * libx264, and one-second mu-law tones. Media_EncodeLoop paints each frame with Media_DrawPicture
 * and collects the packets into a VideoLoop. MediaLibrary keeps one entry per VideoKey, so a loop
 * is encoded once and then shared; Find hands the work to the worker threads and returns at once,
 * while Get blocks and may encode on the calling thread. Both go through RunEncode, and the
 * entries, queue and counters are guarded by one mutex, which is released during the encoding
 * itself.
 */
#include "recordersim/Media.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace recordersim {
namespace {

// 5x7 glyphs, one byte per row, bit 4 = leftmost column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
// Holds just the characters that the channel label needs: digits, C, H and the space. A label with
// other characters needs new glyphs, since the drawing loop skips what it can't find.
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
};

const Glyph* FindGlyph(char c) {
  for (const Glyph& g : kGlyphs) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

inline uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Mixes the bits of x so that neighbouring inputs give unrelated outputs. It has no state, so the
// same pixel and frame get the same noise on every run.
inline uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Fills a rectangle clipped to the plane, so callers may pass positions partly outside it. The far
// edges must be computed before x0 and y0 are clamped: x0 = -3 with w = 10 ends at column 7,
// whereas clamping first would fill up to 10.
void FillRect(uint8_t* plane, int stride, int planeW, int planeH, int x0, int y0, int w, int h, uint8_t value) {
  int x1 = std::min(planeW, x0 + w);
  int y1 = std::min(planeH, y0 + h);
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
  for (int y = y0; y < y1; ++y) {
    // A rectangle wholly beyond the right edge gives x1 < x0; without the max the negative width
    // would turn into a huge size_t.
    std::memset(plane + static_cast<ptrdiff_t>(y) * stride + x0, value, static_cast<size_t>(std::max(0, x1 - x0)));
  }
}

// The FFmpeg free functions take the address of a pointer so they can null it. These deleters pass
// the address of their own parameter, which lets unique_ptr own the objects.
struct AvCodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct AvFrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct AvPacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

const char* VideoEncoding_Name(VideoEncoding encoding) {
  return encoding == VideoEncoding::Camera ? "camera" : "fast";
}

bool VideoEncoding_Parse(const std::string& text, VideoEncoding& out) {
  if (text == "fast") {
    out = VideoEncoding::Fast;
  } else if (text == "camera") {
    out = VideoEncoding::Camera;
  } else {
    return false;
  }
  return true;
}

// Scales from 4 Mbit/s at 1920x1080. The exponent below 1 gives smaller pictures more bits per
// pixel: 960x540 has a quarter of the pixels but gets about 1.07 Mbit/s before the lower limit is
// applied. The product is formed in double so it can't overflow an int.
int64_t Media_CameraBitRate(int width, int height) {
  const double pixels = std::max(1.0, static_cast<double>(width) * height);
  // Tiny test pictures still get room for their key frames.
  return std::max<int64_t>(kMinCameraBitRate,
                           std::llround(4000000.0 * std::pow(pixels / (1920.0 * 1080.0), 0.95)));
}

// Paints one 4:2:0 picture in layers, each over the last: background and grid, ring, noise, label
// plate, moving mark, then the colour planes. The result depends only on the arguments. Width and
// height should be even, since each chroma plane is written at half size, and both chroma planes
// share uvStride.
void Media_DrawPicture(const VideoKey& key, int frameIndex, int loopFrames, uint8_t* yPlane, int yStride,
                       uint8_t* uPlane, uint8_t* vPlane, int uvStride) {
  const int w = key.width;
  const int h = key.height;
  // The scene lives in world coordinates; the camera position shifts the window onto it.
  const int offX = key.panStep * w / 16;
  // The sign is reversed because rows count downwards: a positive tilt moves the scene down the
  // picture, just as a positive pan moves it left. At width 1920 a panStep of 4 gives offX = 480,
  // which puts the ring's centre at column 480 instead of 960.
  const int offY = -key.tiltStep * h / 16;
  const int period = std::max(8, w / 8);
  const int line = std::max(1, w / 240);
  const int ch = key.channel;
  const int baseY = 60 + (ch * 37) % 70;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = yPlane + static_cast<ptrdiff_t>(y) * yStride;
    // The added amount is a multiple of both period and 2 * period, so it removes negative values
    // without shifting the pattern.
    const int wy = y + offY + 100000 * period;  // keep the modulo positive
    const bool onRowLine = (wy % period) < line;
    for (int x = 0; x < w; ++x) {
      const int wx = x + offX + 100000 * period;
      // The two ramps add at most 39 and 29 to a base of at most 129 for a non-negative channel.
      // The sum of 197 fits a byte and stays darker than the grid lines at 230.
      int value = baseY + ((wx % (2 * period)) * 40) / (2 * period) + ((wy % (2 * period)) * 30) / (2 * period);
      if (onRowLine || (wx % period) < line) value = 230;
      row[x] = static_cast<uint8_t>(value);
    }
  }
  // A landmark at the centre of the world: a ring, so a pan or tilt is plain to see.
  {
    const int cx = w / 2 - offX;
    const int cy = h / 2 - offY;
    const int r0 = h / 5;
    const int r1 = r0 + std::max(2, h / 40);
    const int yFrom = std::max(0, cy - r1), yTo = std::min(h, cy + r1 + 1);
    const int xFrom = std::max(0, cx - r1), xTo = std::min(w, cx + r1 + 1);
    for (int y = yFrom; y < yTo; ++y) {
      for (int x = xFrom; x < xTo; ++x) {
        // Compares squared distances, which avoids a square root per pixel.
        const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        if (d2 >= r0 * r0 && d2 <= r1 * r1) yPlane[static_cast<ptrdiff_t>(y) * yStride + x] = 20;
      }
    }
  }
  // Sensor-like noise in one corner so P frames are not empty.
  {
    const int nw = w / 5, nh = h / 5;
    for (int y = h - nh; y < h; ++y) {
      uint8_t* row = yPlane + static_cast<ptrdiff_t>(y) * yStride;
      for (int x = w - nw; x < w; ++x) {
        // The frame index is part of the input, so the noise changes from frame to frame. The
        // offset added below lies in -12..12.
        const uint32_t r = Hash(static_cast<uint32_t>(x) * 73856093U ^ static_cast<uint32_t>(y) * 19349663U ^
                                static_cast<uint32_t>(frameIndex) * 83492791U);
        row[x] = Clamp8(row[x] + static_cast<int>(r % 25) - 12);
      }
    }
  }
  // The channel number (as operators count: channel 0 shows "CH 01") on a dark plate.
  {
    char text[16];
    std::snprintf(text, sizeof text, "CH %02d", ch + 1);
    // One glyph dot is scale pixels wide and each character takes six dots, five plus a gap. At
    // height 1080 scale is 24, so the five characters of "CH 01" get a plate of 31 by 9 dots, or
    // 744 by 216 pixels.
    const int scale = std::max(1, h / 45);
    const int len = static_cast<int>(std::strlen(text));
    const int x0 = scale * 2, y0 = scale * 2;
    FillRect(yPlane, yStride, w, h, x0 - scale, y0 - scale, (len * 6 + 1) * scale, 9 * scale, 16);
    for (int i = 0; i < len; ++i) {
      const Glyph* g = FindGlyph(text[i]);
      if (!g) continue;
      for (int gy = 0; gy < 7; ++gy) {
        for (int gx = 0; gx < 5; ++gx) {
          if (g->rows[gy] & (0x10 >> gx)) {
            FillRect(yPlane, yStride, w, h, x0 + (i * 6 + gx) * scale, y0 + gy * scale, scale, scale, 235);
          }
        }
      }
    }
  }
  // The moving mark: a square that circles once per loop, so the wrap is seamless.
  const double angle = 2.0 * M_PI * frameIndex / std::max(1, loopFrames);
  // Kept even so that mark / 2 in the chroma planes is exactly half the luma size.
  const int mark = std::max(4, h / 10) & ~1;
  const int radius = h / 3;
  const int mx = w / 2 + static_cast<int>(radius * std::cos(angle)) - mark / 2;
  const int my = h / 2 + static_cast<int>(radius * std::sin(angle)) - mark / 2;
  FillRect(yPlane, yStride, w, h, mx, my, mark, mark, 250);

  // Colour: a hue of the channel's own, the mark in a contrasting one.
  const double hue = ch * 2.39996;  // golden angle keeps neighbours apart
  const uint8_t baseU = Clamp8(128 + static_cast<int>(48 * std::cos(hue)));
  const uint8_t baseV = Clamp8(128 + static_cast<int>(48 * std::sin(hue)));
  const int cw = w / 2, chh = h / 2;
  for (int y = 0; y < chh; ++y) {
    std::memset(uPlane + static_cast<ptrdiff_t>(y) * uvStride, baseU, static_cast<size_t>(cw));
    std::memset(vPlane + static_cast<ptrdiff_t>(y) * uvStride, baseV, static_cast<size_t>(cw));
  }
  // 256 - base mirrors the colour around the neutral 128. Channel 0 has U = 176 and V = 128, so
  // its mark gets U = 80 and V = 128.
  FillRect(uPlane, uvStride, cw, chh, mx / 2, my / 2, mark / 2, mark / 2, Clamp8(256 - baseU));
  FillRect(vPlane, uvStride, cw, chh, mx / 2, my / 2, mark / 2, mark / 2, Clamp8(256 - baseV));
}

// Encodes a whole loop synchronously and returns null on failure, with the reason in error if that
// is given. The size must be even because 4:2:0 chroma has half the width and height.
std::shared_ptr<const VideoLoop> Media_EncodeLoop(const VideoKey& key, const MediaSettings& settings,
                                                  std::string* error) {
  auto fail = [error](const char* what) -> std::shared_ptr<const VideoLoop> {
    if (error) *error = what;
    return nullptr;
  };
  if (key.width < 16 || key.height < 16 || key.width > 4096 || key.height > 4096 || (key.width & 1) ||
      (key.height & 1)) {
    return fail("picture size not usable (even, 16..4096)");
  }
  const int fps = std::clamp(settings.fps, 1, 60);
  const int gop = std::clamp(settings.gopFrames, 1, 600);
  int frames = std::max(settings.loopFrames, 1);
  // Rounds up to whole key frame intervals, so the wrap back to frame 0 falls where a key frame is
  // due anyway. 100 frames with a gop of 30 become 120.
  frames = (frames + gop - 1) / gop * gop;

  // This level applies to the whole process, not just to this encoder.
  av_log_set_level(AV_LOG_WARNING);  // libx264 prints its statistics at info level
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return fail("libx264 encoder not available");
  std::unique_ptr<AVCodecContext, AvCodecContextFree> ctx(avcodec_alloc_context3(codec));
  if (!ctx) return fail("cannot allocate the encoder");
  ctx->width = key.width;
  ctx->height = key.height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, fps};
  ctx->framerate = AVRational{fps, 1};
  ctx->gop_size = gop;
  ctx->keyint_min = gop;
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;  // the pool runs loops side by side instead
  if (key.encoding == VideoEncoding::Camera) {
    // A camera's encoder: no look-ahead, no B frames, CABAC and deblocking on, and a rate
    // held steady by a one-second buffer.
    const int64_t rate = Media_CameraBitRate(key.width, key.height);
    ctx->profile = FF_PROFILE_H264_MAIN;
    ctx->bit_rate = rate;
    ctx->rc_max_rate = rate;
    ctx->rc_buffer_size = static_cast<int>(std::min<int64_t>(rate, INT32_MAX));
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    av_opt_set(ctx->priv_data, "profile", "main", 0);
  } else {
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  }
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  // Key frames exactly every gop frames, so every loop start is an IDR picture.
  av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:open-gop=0", 0);
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return fail("cannot open the libx264 encoder");

  std::unique_ptr<AVFrame, AvFrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, AvPacketFree> packet(av_packet_alloc());
  if (!frame || !packet) return fail("out of memory");
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = key.width;
  frame->height = key.height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return fail("out of memory");

  auto loop = std::make_shared<VideoLoop>();
  loop->key = key;
  loop->fps = fps;
  loop->gop = gop;
  // Takes every packet that is ready. EAGAIN means the encoder wants another picture and EOF that
  // the flush is finished, so both count as success. The bytes are copied because the packet is
  // released and reused for the next one.
  auto drain = [&]() -> bool {
    for (;;) {
      const int rc = avcodec_receive_packet(ctx.get(), packet.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return false;
      EncodedFrame out;
      out.data.assign(packet->data, packet->data + packet->size);
      out.keyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      loop->totalBytes += out.data.size();
      loop->frames.push_back(std::move(out));
      av_packet_unref(packet.get());
    }
  };
  for (int i = 0; i < frames; ++i) {
    // The encoder may still hold a reference to the buffers of the previous picture; this call
    // provides fresh ones in that case, so drawing can't alter a picture in use.
    if (av_frame_make_writable(frame.get()) < 0) return fail("out of memory");
    Media_DrawPicture(key, i, frames, frame->data[0], frame->linesize[0], frame->data[1], frame->data[2],
                      frame->linesize[1]);
    // Time stamps count in units of time_base, so one step is one frame at fps.
    frame->pts = i;
    frame->pict_type = (i % gop == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(ctx.get(), frame.get()) < 0 || !drain()) return fail("encoding failed");
  }
  // A null frame starts the flush, and drain then collects whatever the encoder still holds.
  if (avcodec_send_frame(ctx.get(), nullptr) < 0 || !drain()) return fail("encoding failed");
  // A usable loop has one packet per picture and opens with a key frame, so that a decoder can
  // start at its beginning.
  if (static_cast<int>(loop->frames.size()) != frames || !loop->frames.front().keyFrame) {
    return fail("encoder gave an unexpected frame sequence");
  }
  return loop;
}

MediaLibrary::MediaLibrary(MediaSettings settings) : m_settings(settings) {
  // Zero or less picks half the hardware threads, within 1..8. hardware_concurrency may report 0,
  // which the clamp turns into one worker. An explicit count is limited to 16.
  if (m_settings.workers <= 0) {
    m_settings.workers = std::clamp(static_cast<int>(std::thread::hardware_concurrency() / 2), 1, 8);
  }
  const int workers = std::clamp(m_settings.workers, 1, 16);
  for (int i = 0; i < workers; ++i) m_workers.emplace_back([this] { WorkerMain(); });
}

// The flag is set under the mutex so that a worker about to wait can't miss it. A worker in the
// middle of an encode finishes it and its callbacks before the join returns; keys still queued are
// not encoded and their callbacks don't run.
MediaLibrary::~MediaLibrary() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  for (auto& t : m_workers) t.join();
}

// Never waits for an encode. Null means either not ready yet or failed. The callback is kept only
// in the first case and is called on success and failure alike, so it should call Find again to
// learn the result. Repeated calls add callbacks but queue the key only once.
std::shared_ptr<const VideoLoop> MediaLibrary::Find(const VideoKey& key, std::function<void()> ready) {
  std::unique_lock lock(m_mutex);
  Entry& e = m_entries[key];
  if (e.loop) return e.loop;
  if (e.failed) return nullptr;
  if (ready) e.waiters.push_back(std::move(ready));
  if (!e.queued && !e.running) {
    e.queued = true;
    m_queue.push_back(key);
    lock.unlock();
    m_wake.notify_one();
  }
  return nullptr;
}

std::shared_ptr<const VideoLoop> MediaLibrary::Get(const VideoKey& key, std::string* error) {
  std::unique_lock lock(m_mutex);
  // The entry is looked up again on each pass because the lock is released while waiting and
  // encoding. After RunEncode the next pass finds either a loop or a failure and returns.
  for (;;) {
    Entry& e = m_entries[key];
    if (e.loop) return e.loop;
    if (e.failed) {
      if (error) *error = m_lastError;
      return nullptr;
    }
    if (e.running) {
      m_done.wait(lock);
      continue;
    }
    // The caller takes over a key that no worker has started, and removes it from the queue so
    // that it isn't encoded a second time.
    if (e.queued) {
      m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), key), m_queue.end());
      e.queued = false;
    }
    RunEncode(key, lock);
  }
}

// Must be entered with the lock held and returns with it held, but releases it twice in between,
// so callers can't rely on state read earlier. The running flag, set before the first release,
// keeps other threads from starting the same key.
void MediaLibrary::RunEncode(const VideoKey& key, std::unique_lock<std::mutex>& lock) {
  m_entries[key].running = true;
  ++m_encoded;
  lock.unlock();
  std::string error;
  auto loop = Media_EncodeLoop(key, m_settings, &error);
  lock.lock();
  Entry& e = m_entries[key];
  e.running = false;
  if (loop) {
    e.loop = std::move(loop);
  } else {
    // Failure is remembered: Find and Get test this flag before queueing or encoding, so the key
    // isn't tried again.
    e.failed = true;
    m_lastError = error;
  }
  std::vector<std::function<void()>> waiters;
  waiters.swap(e.waiters);
  // All waiting threads share this condition whatever their key, so each must wake and check its
  // own entry.
  m_done.notify_all();
  lock.unlock();
  // Callbacks run without the lock, on the thread that did the encoding, so they may call back
  // into the library without deadlock.
  for (auto& w : waiters) w();
  lock.lock();
}

void MediaLibrary::WorkerMain() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
    if (m_stopping) return;
    VideoKey key = m_queue.front();
    m_queue.erase(m_queue.begin());
    // queued is cleared and running set in RunEncode without releasing the lock between them, so
    // Find can't see the key as idle and queue it again.
    m_entries[key].queued = false;
    RunEncode(key, lock);
  }
}

size_t MediaLibrary::LoopCount() const {
  std::lock_guard lock(m_mutex);
  size_t n = 0;
  for (const auto& [k, e] : m_entries) n += e.loop ? 1 : 0;
  return n;
}

size_t MediaLibrary::EncodedCount() const {
  std::lock_guard lock(m_mutex);
  // Counts encodes started, including those that failed, so it can exceed LoopCount.
  return m_encoded;
}

std::string MediaLibrary::LastError() const {
  std::lock_guard lock(m_mutex);
  return m_lastError;
}

// Packs a sample into sign, 3-bit exponent and 4-bit mantissa, then inverts the bits. For 1000 the
// biased value is 1132, whose top bit gives exponent 3 and mantissa 1, so the code is 0xCE;
// decoding returns 988. Working in int lets -32768 be negated, and the clip keeps the biased value
// within 32767.
uint8_t G711_MuLawEncode(int16_t sample) {
  constexpr int kBias = 0x84;
  constexpr int kClip = 32635;
  int s = sample;
  int sign = 0;
  if (s < 0) {
    s = -s;
    sign = 0x80;
  }
  if (s > kClip) s = kClip;
  s += kBias;
  int exponent = 7;
  // The bias makes the value at least 132, so bit 7 or a higher one is set and exponent 0 is the
  // correct end of the search.
  for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (s >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

// Undoes the inversion, rebuilds the magnitude at the middle of its step and removes the bias. The
// largest result is 32124, so the cast can't overflow.
int16_t G711_MuLawDecode(uint8_t code) {
  const int u = ~code & 0xFF;
  const int exponent = (u >> 4) & 0x07;
  const int mantissa = u & 0x0F;
  const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
  return static_cast<int16_t>((u & 0x80) ? -magnitude : magnitude);
}

// Eight tones from 400 to 1100 Hz that repeat, so channel 8 sounds like channel 0. The second
// modulo brings negative channels into range: -1 gives 1100.
int Media_ToneFrequency(int channel) { return 400 + 100 * (((channel % 8) + 8) % 8); }

// One second of samples. The frequency is a whole number of hertz, so the buffer holds complete
// cycles and can be repeated without a click.
std::vector<uint8_t> Media_ToneLoop(int channel) {
  const int freq = Media_ToneFrequency(channel);
  std::vector<uint8_t> out(kAudioSampleRate);
  for (int i = 0; i < kAudioSampleRate; ++i) {
    const double s = std::sin(2.0 * M_PI * freq * i / kAudioSampleRate);
    out[static_cast<size_t>(i)] = G711_MuLawEncode(static_cast<int16_t>(8000.0 * s));
  }
  return out;
}

}  // namespace recordersim
