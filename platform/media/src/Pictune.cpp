#include "media/Pictune.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <cstring>
#include <new>

namespace {

// What an access unit holds, from its Annex B start codes.
enum class UnitKind { NoStartCode, NoSlice, Slice };

UnitKind Classify(const BYTE* data, int size) {
  bool anyStart = false;
  for (int i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    anyStart = true;
    const int type = data[i + 3] & 0x1F;
    if (type >= 1 && type <= 5) return UnitKind::Slice;
    i += 2;
  }
  return anyStart ? UnitKind::NoSlice : UnitKind::NoStartCode;
}

class CPictuner final : public IPictuner {
 public:
  CPictuner(void* context, int width, int height, PFN_PictunerOutput callback)
      : m_context(context), m_width(width), m_height(height), m_callback(callback) {}

  int Open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return PICTUNER_ERROR_NO_CODEC;
    m_codec = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_codec || !m_packet || !m_frame) return PICTUNER_ERROR_OUT_OF_MEMORY;
    // One thread per decoder: a wall of cells has many decoders. Low delay lets a stream
    // without B frames give each picture from the call that fed it; a stream with B frames
    // still gives its pictures as late as its reordering needs.
    m_codec->thread_count = 1;
    m_codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(m_codec, codec, nullptr) < 0) return PICTUNER_ERROR_OPEN_CODEC;
    return 0;
  }

  int Decode(const BYTE* data, int size, int width, int height, int* outWidth, int* outHeight,
             int /*frameType*/) override {
    if (outWidth) *outWidth = 0;
    if (outHeight) *outHeight = 0;
    if (!data || size < 1 || width < 1 || height < 1) return PICTUNER_ERROR_INVALID_ARGUMENT;
    if (outWidth) *outWidth = m_width;
    if (outHeight) *outHeight = m_height;
    if (!FillPacket(data, size)) return PICTUNER_ERROR_OUT_OF_MEMORY;
    int rc = avcodec_send_packet(m_codec, m_packet);
    av_packet_unref(m_packet);
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
      // Parameter sets alone are kept by the decoder though it answers "no frame"; a slice
      // before the first picture has nothing to refer to yet. Neither is a failure, and
      // offering it again would not help.
      const UnitKind kind = Classify(data, size);
      if (kind == UnitKind::NoSlice || (kind == UnitKind::Slice && !m_pictureSeen)) return 0;
      return PICTUNER_ERROR_SEND_PACKET;
    }
    for (;;) {
      rc = avcodec_receive_frame(m_codec, m_frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
      if (rc < 0) return m_pictureSeen ? PICTUNER_ERROR_RECEIVE_FRAME : 0;
      m_pictureSeen = true;
      // A new size keeps this decoder: its references and parameter sets are still good.
      m_width = m_frame->width;
      m_height = m_frame->height;
      if (outWidth) *outWidth = m_frame->width;
      if (outHeight) *outHeight = m_frame->height;
      MediaPicture picture;
      for (int i = 0; i < 4; ++i) {
        picture.planes[i] = m_frame->data[i];
        picture.strides[i] = m_frame->linesize[i];
      }
      picture.width = m_frame->width;
      picture.height = m_frame->height;
      picture.pixelFormat = m_frame->format;
      picture.colorSpace = m_frame->colorspace;
      picture.colorRange = m_frame->color_range;
      if (m_callback) {
        m_callback(m_context, picture.width, picture.height, reinterpret_cast<const BYTE*>(&picture),
                   static_cast<int>(sizeof picture), 0);
      }
      av_frame_unref(m_frame);
    }
  }

  // The packet takes the frame in a reference-counted, padded buffer of a pool of this decoder's,
  // so the decoder keeps a reference instead of copying it into a fresh allocation each frame.
  // The decoder still holds the previous frame's buffer while the next one is filled, so one
  // buffer alone would never be free again: the pool hands out another and takes each back once
  // the decoder lets go. A larger frame starts a larger pool.
  bool FillPacket(const BYTE* data, int size) {
    const size_t need = static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!m_pool || m_poolSize < need) {
      av_buffer_pool_uninit(&m_pool);  // what the decoder still holds is freed when it lets go
      m_poolSize = need + need / 2;
      m_pool = av_buffer_pool_init(m_poolSize, nullptr);
      if (!m_pool) return false;
    }
    AVBufferRef* buffer = av_buffer_pool_get(m_pool);
    if (!buffer) return false;
    std::memcpy(buffer->data, data, static_cast<size_t>(size));
    std::memset(buffer->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    m_packet->buf = buffer;
    m_packet->data = buffer->data;
    m_packet->size = size;
    return true;
  }

  void Release() override { delete this; }
  bool NeedsRestart() override { return false; }
  int GetWidth() override { return m_width; }
  int GetHeight() override { return m_height; }

 protected:
  ~CPictuner() override {
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    av_buffer_pool_uninit(&m_pool);
    avcodec_free_context(&m_codec);
  }

 private:
  void* m_context;
  int m_width;
  int m_height;
  PFN_PictunerOutput m_callback;
  bool m_pictureSeen = false;
  AVCodecContext* m_codec = nullptr;
  AVPacket* m_packet = nullptr;
  AVBufferPool* m_pool = nullptr;
  size_t m_poolSize = 0;
  AVFrame* m_frame = nullptr;
};

}  // namespace

IPictuner* CreatePictuner(void* context, int /*channel*/, int width, int height, PFN_PictunerOutput callback,
                          int* error) {
  if (error) *error = 0;
  if (width < 1 || height < 1 || !callback) {
    if (error) *error = PICTUNER_ERROR_INVALID_ARGUMENT;
    return nullptr;
  }
  auto* p = new (std::nothrow) CPictuner(context, width, height, callback);
  if (!p) {
    if (error) *error = PICTUNER_ERROR_OUT_OF_MEMORY;
    return nullptr;
  }
  const int rc = p->Open();
  if (rc != 0) {
    p->Release();
    if (error) *error = rc;
    return nullptr;
  }
  return p;
}
