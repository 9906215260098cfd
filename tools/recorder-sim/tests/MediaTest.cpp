/*
 * Checks generated video and audio by decoding them again and measuring the result, mostly without
 * comparing against stored bytes. Encoded loops go packet by packet through libavcodec's H.264
 * decoder, which reveals their size, picture types, delay and profile, while drawn pictures are
 * compared plane by plane before any encoding. The library tests ask for the same key from several
 * threads and use the encoding count to prove that work is shared. The G.711 tests check single
 * codes first, and the tone test then relies on that decoder to count sign changes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <thread>

#include "recordersim/Media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

using namespace recordersim;

namespace {

struct Decoded {
  int frames = 0;
  int width = 0;
  int height = 0;
  // Taken from the encoder's keyFrame flags while sending, not from the decoder, and counted on
  // across rounds.
  std::vector<int> keyIndexes;
  std::vector<uint8_t> firstLuma;  // of the first picture, tightly packed
};

// Decodes a loop with libavcodec's own H.264 decoder, twice round, as replay does.
Decoded DecodeLoop(const VideoLoop& loop, int rounds = 1) {
  Decoded out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  EXPECT_NE(codec, nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&] {
    // Runs until the decoder has no more pictures to give, which leaves it ready to accept the
    // next packet.
    while (avcodec_receive_frame(ctx, frame) == 0) {
      if (out.frames == 0) {
        out.width = frame->width;
        out.height = frame->height;
        for (int y = 0; y < frame->height; ++y) {
          // linesize can be larger than the width because of padding, so rows are found by stride
          // and only the visible width is copied.
          const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
          out.firstLuma.insert(out.firstLuma.end(), row, row + frame->width);
        }
      }
      EXPECT_EQ(frame->width, loop.key.width);
      EXPECT_EQ(frame->height, loop.key.height);
      ++out.frames;
    }
  };
  int index = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const EncodedFrame& f : loop.frames) {
      if (f.keyFrame) out.keyIndexes.push_back(index);
      ++index;
      // av_new_packet also allocates the zeroed padding that the decoder may read past the end of
      // the data, which the frame's own vector does not promise.
      av_new_packet(pkt, static_cast<int>(f.data.size()));
      std::copy(f.data.begin(), f.data.end(), pkt->data);
      EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
      av_packet_unref(pkt);
      receive();
    }
  }
  // A null packet switches the decoder to draining, so pictures it still holds come out and are
  // counted.
  avcodec_send_packet(ctx, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

MediaSettings Small() {
  MediaSettings s;
  s.fps = 25;
  s.gopFrames = 10;
  s.loopFrames = 20;
  s.workers = 2;
  return s;
}

}  // namespace

TEST(MediaLoop, DecodesBackToItsSizeWithKeyFramesEveryGop) {
  // The 25-frame case with a GOP of 10 tests the rounding: (25 + 9) / 10 * 10 gives 30. Heights
  // such as 180 and 1080 are not multiples of 16, so the stream has to carry cropping for the
  // decoder to return the exact size.
  struct Case {
    int width, height, gop, frames;
  } cases[] = {{160, 96, 10, 20}, {320, 180, 10, 25}, {640, 360, 25, 50}, {1920, 1080, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    MediaSettings s;
    s.gopFrames = c.gop;
    s.loopFrames = c.frames;
    std::string error;
    auto loop = Media_EncodeLoop({c.width, c.height, 1, 0, 0}, s, &error);
    ASSERT_TRUE(loop) << error;
    const int expected = (c.frames + c.gop - 1) / c.gop * c.gop;  // whole GOPs
    ASSERT_EQ(static_cast<int>(loop->frames.size()), expected);
    // Replaying the loop twice decodes cleanly: every loop start is an IDR picture.
    Decoded d = DecodeLoop(*loop, 2);
    EXPECT_EQ(d.frames, 2 * expected);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    std::vector<int> keys;
    for (int i = 0; i < 2 * expected; i += c.gop) keys.push_back(i);
    EXPECT_EQ(d.keyIndexes, keys);
  }
}

TEST(MediaLoop, RefusesUnusableSizes) {
  // 161x96 and 160x97 each differ by one from 160x96, which encodes elsewhere in these tests, so
  // an odd width and an odd height are each refused on their own. Each refusal must also fill in
  // the error text.
  for (auto [w, h] : {std::pair{0, 0}, {15, 16}, {161, 96}, {160, 97}, {8192, 64}}) {
    std::string error;
    EXPECT_FALSE(Media_EncodeLoop({w, h, 0, 0, 0}, Small(), &error)) << w << "x" << h;
    EXPECT_FALSE(error.empty());
  }
}

TEST(MediaPicture, ChannelsLookDifferentAndTheMarkMoves) {
  const int w = 320, h = 180;
  // Returns the luma plane followed by both quarter-size chroma planes, so a difference in any of
  // them makes two pictures unequal.
  auto draw = [&](int channel, int frame, int pan = 0, int tilt = 0) {
    std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
    Media_DrawPicture({w, h, channel, pan, tilt}, frame, 50, y.data(), w, u.data(), v.data(), w / 2);
    y.insert(y.end(), u.begin(), u.end());
    y.insert(y.end(), v.begin(), v.end());
    return y;
  };
  EXPECT_EQ(draw(3, 7), draw(3, 7));       // deterministic, so loops can be shared
  EXPECT_NE(draw(3, 7), draw(4, 7));       // another channel, another picture
  EXPECT_NE(draw(3, 7), draw(3, 8));       // the mark and the noise move
  EXPECT_NE(draw(3, 7), draw(3, 7, 1, 0)); // pan moves the scene
  EXPECT_NE(draw(3, 7), draw(3, 7, 0, 1)); // tilt too
}

TEST(MediaPicture, PanShiftsTheSceneBySixteenthsOfThePicture) {
  const int w = 320, h = 180;
  std::vector<uint8_t> a(w * h), b(w * h), u(w * h / 4), v(w * h / 4);
  Media_DrawPicture({w, h, 0, 0, 0}, 0, 50, a.data(), w, u.data(), v.data(), w / 2);
  Media_DrawPicture({w, h, 0, 2, 0}, 0, 50, b.data(), w, u.data(), v.data(), w / 2);
  // Rows between the channel plate and the noise corner, away from the mark's path: the picture
  // with pan +2 shows what the other shows 2 * w / 16 pixels to the right.
  const int shift = 2 * w / 16;
  // With w = 320 the shift is 40, so 8 rows of 120 pixels give a total of 960, and more than 912
  // must match. Stopping at w / 2 - shift keeps x + shift inside the left half. Both pictures are
  // frame 0, so time adds no difference.
  int same = 0, total = 0;
  for (int y = h / 2 - 4; y < h / 2 + 4; ++y) {
    for (int x = 0; x < w / 2 - shift; ++x) {
      ++total;
      same += b[y * w + x] == a[y * w + x + shift];
    }
  }
  EXPECT_GT(same, total * 95 / 100);
}

TEST(MediaLibrary, MakesEachLoopOnceAndTellsWhenReady) {
  MediaLibrary lib(Small());
  const VideoKey key{160, 96, 5, 0, 0};
  std::mutex mutex;
  std::condition_variable cv;
  int ready = 0;
  auto tell = [&] {
    // Counting and notifying under one lock means the waiting test cannot wake, return and destroy
    // cv while notify_all is still using it.
    std::lock_guard lock(mutex);
    ++ready;
    cv.notify_all();
  };
  // Several asks before the loop exists queue one encoding; each caller hears when it is ready.
  auto first = lib.Find(key, tell);
  lib.Find(key, tell);
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<const VideoLoop>> got(4);
  // Each thread writes only its own element of a vector that is already full size, so the results
  // need no lock, and join makes them visible here. i is captured by value because the loop goes
  // on changing it.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { got[i] = lib.Get(key); });
  for (auto& t : threads) t.join();
  for (auto& g : got) {
    ASSERT_TRUE(g);
    // Compares pointers, not contents: every caller must share the same loop object.
    EXPECT_EQ(g, got[0]);
  }
  EXPECT_EQ(lib.EncodedCount(), 1u);
  EXPECT_EQ(lib.Find(key), got[0]);
  EXPECT_EQ(lib.LoopCount(), 1u);
  if (first) {
    EXPECT_EQ(first, got[0]);
  }
  // The callbacks run on the thread that made the loop, perhaps just after Get returned.
  std::unique_lock lock(mutex);
  // The predicate reads the count under the mutex, so callbacks that ran before this wait are not
  // missed. Two are expected, one for each Find that passed tell; Get and the later Find passed
  // none.
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return ready == 2; })) << ready;
}

TEST(MediaLibrary, AFailedLoopIsReportedNotRetriedForever) {
  MediaLibrary lib(Small());
  std::string error;
  EXPECT_FALSE(lib.Get({17, 17, 0, 0, 0}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(lib.Find({17, 17, 0, 0, 0}));
  // The failed attempt counts as one encoding, and the Find after it has not added another.
  EXPECT_EQ(lib.EncodedCount(), 1u);
}

TEST(G711, MuLawMatchesTheStandardTable) {
  // Codes are stored inverted, with the top bit set for non-negative samples, so 1000 and -1000
  // differ in that bit alone. For 1000, adding the bias of 132 gives 1132, which is segment 3 and
  // step 1, or 0x31, and inverting that gives 0xCE. Both extremes are clipped, which is why they
  // decode to 32124 and -32124.
  struct Case {
    int16_t sample;
    uint8_t code;
  } cases[] = {{0, 0xFF}, {-1, 0x7F}, {32767, 0x80}, {-32768, 0x00}, {1000, 0xCE}, {-1000, 0x4E}};
  for (const Case& c : cases) EXPECT_EQ(G711_MuLawEncode(c.sample), c.code) << c.sample;
  EXPECT_EQ(G711_MuLawDecode(0xFF), 0);
  EXPECT_EQ(G711_MuLawDecode(0x80), 32124);
  EXPECT_EQ(G711_MuLawDecode(0x00), -32124);
  // Round trip stays within the companding step.
  for (int s = -32000; s <= 32000; s += 250) {
    const int back = G711_MuLawDecode(G711_MuLawEncode(static_cast<int16_t>(s)));
    // The allowed error grows with the sample, as the steps do: 2000 at 32000, but never less than
    // 16 near zero.
    EXPECT_LE(std::abs(back - s), std::max(16, std::abs(s) / 16)) << s;
  }
}

TEST(G711, ToneLoopHasTheChannelsFrequency) {
  for (int channel : {0, 3, 9}) {
    const auto tone = Media_ToneLoop(channel);
    ASSERT_EQ(tone.size(), static_cast<size_t>(kAudioSampleRate));
    int crossings = 0;
    // Starting from the last sample counts a sign change at the seam too, since the loop is played
    // end to start.
    int prev = G711_MuLawDecode(tone.back());
    for (uint8_t code : tone) {
      const int s = G711_MuLawDecode(code);
      if ((prev < 0) != (s < 0)) ++crossings;
      prev = s;
    }
    // Two sign changes per cycle over one second.
    EXPECT_NEAR(crossings, 2 * Media_ToneFrequency(channel), 4) << channel;
  }
  EXPECT_NE(Media_ToneFrequency(0), Media_ToneFrequency(1));
}

namespace {

// What a decoder sees of a loop fed one packet at a time.
struct StreamShape {
  int profile = FF_PROFILE_UNKNOWN;
  int reorderDelay = 0;               // has_b_frames: pictures held back for reordering
  // Counts a packet that yields no picture and also one that yields several.
  int lateFrames = 0;                 // packets whose picture did not come out at once
  std::vector<int> keyPictures;       // indexes of the decoded key pictures
  std::vector<char> types;            // picture type per decoded picture ('I', 'P', 'B', ...)
};

// Nothing is drained at the end, unlike in DecodeLoop, so a picture the decoder still holds is
// missing from types as well as counted as late.
StreamShape ShapeOf(const VideoLoop& loop) {
  StreamShape out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // Frame threading would delay pictures by itself and make lateFrames say nothing about the
  // stream.
  ctx->thread_count = 1;
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int decoded = 0;
  for (const EncodedFrame& f : loop.frames) {
    av_new_packet(pkt, static_cast<int>(f.data.size()));
    std::copy(f.data.begin(), f.data.end(), pkt->data);
    EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
    av_packet_unref(pkt);
    int got = 0;
    while (avcodec_receive_frame(ctx, frame) == 0) {
      if (frame->key_frame) out.keyPictures.push_back(decoded);
      out.types.push_back(av_get_picture_type_char(frame->pict_type));
      ++decoded;
      ++got;
    }
    if (got != 1) ++out.lateFrames;
  }
  // Read after decoding, because these values come from the stream's own headers, and before the
  // context is freed.
  out.profile = ctx->profile;
  out.reorderDelay = ctx->has_b_frames;
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

}  // namespace

TEST(MediaEncoding, CameraLoopsAreMainProfileWithoutBFramesAtTheirBitRate) {
  struct Case {
    VideoEncoding encoding;
    int width, height;
    int profile;  // without the constraint flags
  } cases[] = {
      {VideoEncoding::Camera, 640, 360, FF_PROFILE_H264_MAIN},
      {VideoEncoding::Camera, 1920, 1080, FF_PROFILE_H264_MAIN},
      {VideoEncoding::Fast, 640, 360, FF_PROFILE_H264_BASELINE},  // the default stays as it was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(VideoEncoding_Name(c.encoding)) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    MediaSettings s;  // 25 fps, a key frame every 25 frames, 50-frame loops
    std::string error;
    auto loop = Media_EncodeLoop({c.width, c.height, 2, 0, 0, c.encoding}, s, &error);
    ASSERT_TRUE(loop) << error;
    ASSERT_EQ(loop->frames.size(), 50u);
    const StreamShape shape = ShapeOf(*loop);
    // Clearing the flag lets constrained baseline, 66 plus 512, compare equal to plain baseline,
    // 66.
    EXPECT_EQ(shape.profile & ~FF_PROFILE_H264_CONSTRAINED, c.profile);
    // No B frames: nothing reordered, every packet gives its picture at once.
    EXPECT_EQ(shape.reorderDelay, 0);
    EXPECT_EQ(shape.lateFrames, 0);
    ASSERT_EQ(shape.types.size(), 50u);
    for (size_t i = 0; i < shape.types.size(); ++i) {
      EXPECT_EQ(shape.types[i], i % 25 == 0 ? 'I' : 'P') << i;
    }
    EXPECT_EQ(shape.keyPictures, (std::vector<int>{0, 25}));
    for (size_t i = 0; i < loop->frames.size(); ++i) EXPECT_EQ(loop->frames[i].keyFrame, i % 25 == 0) << i;
    if (c.encoding == VideoEncoding::Camera) {
      // 50 frames at 25 fps last 2 seconds. At 1920x1080 the wanted rate is 4000000, so the loop
      // may hold between 600000 and 1400000 bytes.
      const double bitsPerSecond = loop->totalBytes * 8.0 / (loop->frames.size() / 25.0);
      const double wanted = static_cast<double>(Media_CameraBitRate(c.width, c.height));
      EXPECT_GT(bitsPerSecond, 0.6 * wanted);
      EXPECT_LT(bitsPerSecond, 1.4 * wanted);
    }
  }
}

TEST(MediaEncoding, BitRatesNamesAndSeparateLoops) {
  EXPECT_EQ(Media_CameraBitRate(1920, 1080), 4000000);
  // 640x360 has a ninth of the pixels of 1920x1080 but gets about an eighth of its rate, so the
  // rate falls more slowly than the picture area.
  EXPECT_NEAR(static_cast<double>(Media_CameraBitRate(640, 360)), 500000.0, 25000.0);
  EXPECT_LT(Media_CameraBitRate(320, 180), Media_CameraBitRate(640, 360));
  EXPECT_EQ(Media_CameraBitRate(64, 36), kMinCameraBitRate);

  for (VideoEncoding e : {VideoEncoding::Fast, VideoEncoding::Camera}) {
    // Starts as the other encoding, so a parse that returned true without writing its result would
    // be caught.
    VideoEncoding back = e == VideoEncoding::Fast ? VideoEncoding::Camera : VideoEncoding::Fast;
    EXPECT_TRUE(VideoEncoding_Parse(VideoEncoding_Name(e), back));
    EXPECT_EQ(back, e);
  }
  VideoEncoding untouched = VideoEncoding::Camera;
  // Names must match exactly, including case and trailing spaces, and a failed parse must leave
  // the output as it was.
  for (const char* bad : {"", "Camera", "fast ", "main"}) {
    EXPECT_FALSE(VideoEncoding_Parse(bad, untouched)) << bad;
    EXPECT_EQ(untouched, VideoEncoding::Camera);
  }

  // The same picture in both encodings: two loops, each made once.
  MediaLibrary lib(Small());
  auto fast = lib.Get({160, 96, 0, 0, 0, VideoEncoding::Fast});
  auto camera = lib.Get({160, 96, 0, 0, 0, VideoEncoding::Camera});
  ASSERT_TRUE(fast && camera);
  EXPECT_EQ(lib.EncodedCount(), 2u);
  EXPECT_NE(fast->frames[0].data, camera->frames[0].data);
  // The encoding is part of the key, so this finds the existing camera loop and the count stays at
  // two.
  EXPECT_EQ(lib.Get({160, 96, 0, 0, 0, VideoEncoding::Camera}), camera);
  EXPECT_EQ(lib.EncodedCount(), 2u);
}
