/*
 * Decodes packets of mu-law, A-law or unsigned 8-bit PCM with FFmpeg and hands interleaved signed
 * 16-bit samples to a callback. Channels, bits and rate are fixed at creation, but the codec is
 * known only from the first packet, so Decode opens the codec and resampler then. Each frame
 * passes through the resampler into the shared buffer m_pcm and on to the callback before Decode
 * returns. A packet in another format stops the object for good, and the caller needs a new one.
 */
#include "media/Sontune.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <new>

#include "glimp/CodecBuffer.h"

namespace {

AVCodecID CodecId(int codec) {
  switch (codec) {
    case SONTUNE_CODEC_MULAW: return AV_CODEC_ID_PCM_MULAW;
    case SONTUNE_CODEC_ALAW: return AV_CODEC_ID_PCM_ALAW;
    case SONTUNE_CODEC_PCM_U8: return AV_CODEC_ID_PCM_U8;
    default: return AV_CODEC_ID_NONE;
  }
}

class CSontuner final : public ISontuner {
 public:
  CSontuner(void* context, int channels, int bits, int rate, PFN_SontunerOutput callback)
      : m_context(context), m_channels(channels), m_bits(bits), m_rate(rate), m_callback(callback) {}

  int Decode(const BYTE* data, int size, int channels, int bits, int rate, int codec) override {
    if (!data || size < 1 || channels < 1 || bits < 1 || rate < 1) return SONTUNER_ERROR_INVALID_ARGUMENT;
    // m_restart is never cleared, so even packets in the first format are turned away from here
    // on.
    if (m_restart) return SONTUNER_RESULT_FORMAT_CHANGED;
    if (CodecId(codec) == AV_CODEC_ID_NONE) return SONTUNER_ERROR_UNKNOWN_CODEC;
    // m_codecNumber stays 0 until Open succeeds, so the first packet may bring any known codec and
    // later ones must match it.
    if (channels != m_channels || bits != m_bits || rate != m_rate || (m_codecNumber != 0 && codec != m_codecNumber)) {
      m_restart = true;
      return SONTUNER_RESULT_FORMAT_CHANGED;
    }
    if (!m_codec) {
      const int rc = Open(codec);
      if (rc != 0) return rc;
    }
    m_packet->data = const_cast<uint8_t*>(data);
    m_packet->size = size;
    int rc = avcodec_send_packet(m_codec, m_packet);
    // The packet only borrows the caller's bytes. FFmpeg copies data that has no reference count,
    // so no pointer to them needs to outlive the call.
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (rc < 0) return SONTUNER_ERROR_DECODE;
    for (;;) {
      rc = avcodec_receive_frame(m_codec, m_frame);
      // EAGAIN is the normal way out: the packet is used up and the decoder wants more input.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
      if (rc < 0) return SONTUNER_ERROR_DECODE;
      const int samples = m_frame->nb_samples;
      try {
        // Two bytes per sample and channel: 320 bytes of stereo mu-law decode to 160 samples per
        // channel, which take 640 bytes here.
        m_pcm.resize(static_cast<size_t>(samples) * m_channels * 2);
      } catch (const std::bad_alloc&) {
        av_frame_unref(m_frame);
        return SONTUNER_ERROR_OUT_OF_MEMORY;
      }
      uint8_t* out[1] = {m_pcm.data()};
      const int done = swr_convert(m_resampler, out, samples, const_cast<const uint8_t**>(m_frame->extended_data), samples);
      av_frame_unref(m_frame);
      if (done < 0) return SONTUNER_ERROR_DECODE;
      if (done > 0 && m_callback) {
        // The callback gets m_pcm itself, which the next frame overwrites, so it must use or copy
        // the samples before it returns. It must not call Release, because the loop goes on using
        // the object.
        m_callback(m_context, m_channels, 16, m_rate, m_pcm.data(), done * m_channels * 2, 0);
      }
    }
  }

  void Release() override { delete this; }
  bool NeedsRestart() override { return m_restart; }

 protected:
  ~CSontuner() override {
    swr_free(&m_resampler);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
  }

 private:
  int Open(int codecNumber) {
    const AVCodec* codec = avcodec_find_decoder(CodecId(codecNumber));
    if (!codec) return SONTUNER_ERROR_UNKNOWN_CODEC;
    m_codec = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_codec || !m_packet || !m_frame) return SONTUNER_ERROR_OUT_OF_MEMORY;
    // Raw samples carry no header, so rate and channels must be set before the codec is opened.
    m_codec->sample_rate = m_rate;
    av_channel_layout_default(&m_codec->ch_layout, m_channels);
    if (avcodec_open2(m_codec, codec, nullptr) < 0) {
      avcodec_free_context(&m_codec);
      return SONTUNER_ERROR_OPEN_CODEC;
    }
    // Same layout in and out: no mixing, only the sample format changes to signed 16 bits.
    if (swr_alloc_set_opts2(&m_resampler, &m_codec->ch_layout, AV_SAMPLE_FMT_S16, m_rate, &m_codec->ch_layout,
                            m_codec->sample_fmt, m_rate, 0, nullptr) < 0 ||
        swr_init(m_resampler) < 0) {
      swr_free(&m_resampler);
      avcodec_free_context(&m_codec);
      return SONTUNER_ERROR_RESAMPLER;
    }
    m_codecNumber = codecNumber;
    return 0;
  }

  void* m_context;
  int m_channels;
  int m_bits;
  int m_rate;
  PFN_SontunerOutput m_callback;
  int m_codecNumber = 0;
  bool m_restart = false;
  AVCodecContext* m_codec = nullptr;
  AVPacket* m_packet = nullptr;
  AVFrame* m_frame = nullptr;
  SwrContext* m_resampler = nullptr;
  CodecBuffer<uint8_t> m_pcm;  // written by libswresample's SIMD code
};

}  // namespace

ISontuner* CreateSontuner(void* context, int /*channel*/, int channels, int bits, int rate,
                          PFN_SontunerOutput callback, int* error) {
  if (error) *error = 0;
  if (channels < 1 || channels > 8 || bits < 1 || rate < 1 || !callback) {
    if (error) *error = SONTUNER_ERROR_INVALID_ARGUMENT;
    return nullptr;
  }
  auto* s = new (std::nothrow) CSontuner(context, channels, bits, rate, callback);
  if (!s && error) *error = SONTUNER_ERROR_OUT_OF_MEMORY;
  return s;
}
