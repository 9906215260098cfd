// Real streams through the viewer: colour signalling, B frames and size changes, and frames
// that give no picture yet.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Fakes.h"
#include "TestClip.h"
#include "glimp/Glimp.h"

namespace {

// Viewers come from CreateGlimper and go back through Release, not delete. Holding them in a
// unique_ptr gives them back on an early return from a failed ASSERT too. The tests declare the
// surface before the viewer, so the viewer, which was given the surface's address, goes first.
struct ViewerDeleter {
  void operator()(IGlimper* g) const {
    if (g) g->Release();
  }
};
using ViewerPtr = std::unique_ptr<IGlimper, ViewerDeleter>;

ViewerPtr MakeViewer(CCellSurface& surface) {
  // Starts at a value that is not success, so a factory that forgets to report a result fails the
  // check below.
  int result = -1;
  IGlimper* g = CreateGlimper(0, &surface, 1, &result, nullptr);
  EXPECT_EQ(result, 0);
  return ViewerPtr(g);
}

EM_Glimp_FrameType TypeOf(const ClipFrame& f) {
  return f.type == 'I' ? GLIMP_FRAME_I : f.type == 'B' ? GLIMP_FRAME_B : GLIMP_FRAME_P;
}

// Sends one frame on channel argument 0. Tests that pass `extra` set it to -1 first, so a 0
// afterwards proves that the call wrote it.
int Feed(IGlimper& g, const uint8_t* data, size_t size, int width, int height, EM_Glimp_FrameType type,
         int* extra = nullptr) {
  return g.InputVideo(0, data, static_cast<int>(size), width, height, 0, 0, type, 0, extra);
}

int Feed(IGlimper& g, const ClipFrame& f, int width, int height, int* extra = nullptr) {
  return Feed(g, f.data.data(), f.data.size(), width, height, TypeOf(f), extra);
}

// Pictures per size that libavcodec alone gives for the frames, with the viewer's settings.
std::map<std::pair<int, int>, int> BarePictures(const std::vector<ClipFrame>& frames) {
  // No flush packet is sent at the end, so pictures still waiting to be reordered are not counted.
  // The viewer is not drained in these tests either, which is what makes the two counts
  // comparable.
  AVCodecContext* ctx = OpenBareDecoder();
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::map<std::pair<int, int>, int> counts;
  for (const auto& f : frames) {
    // The packet only borrows the clip's bytes: it has no buffer reference of its own, so
    // av_packet_free leaves them alone. The cast is there because AVPacket has no const data
    // pointer.
    pkt->data = const_cast<uint8_t*>(f.data.data());
    pkt->size = static_cast<int>(f.data.size());
    avcodec_send_packet(ctx, pkt);
    // One packet may give no picture or several, so everything ready is taken out before the next
    // packet goes in. A decoder with output still pending may refuse new input.
    while (avcodec_receive_frame(ctx, frame) == 0) {
      ++counts[{frame->width, frame->height}];
      av_frame_unref(frame);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return counts;
}

std::map<std::pair<int, int>, int> DrawnPictures(const CRecordingCellSurface& surface) {
  std::map<std::pair<int, int>, int> counts;
  for (const auto& size : surface.GetFrameSizes()) ++counts[size];
  return counts;
}

// The NAL units of an Annex B access unit whose type is (or is not) among `types`.
std::vector<uint8_t> NalUnits(const std::vector<uint8_t>& au, bool parameterSets) {
  // With `parameterSets` true only types 7 and 8 are kept; with false everything else is, so the
  // two calls split an access unit between them without overlap.
  std::vector<size_t> starts;
  // Each entry is the index just after a 00 00 01. For 00 00 00 01 67 the match is at i = 1 and 4
  // is stored. The bound i + 3 < size means a header byte always follows, so reading au[begin]
  // stays in range.
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<uint8_t> out;
  for (size_t n = 0; n < starts.size(); ++n) {
    const size_t begin = starts[n];
    // The next entry minus 3 is where its 00 00 01 begins. If a four-byte start code occupies 20
    // to 23, the entry is 24 and end is 21; the loop below then drops the zero at 20. No payload
    // is lost, as an H.264 NAL unit may not end in a zero byte.
    size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : au.size();
    while (end > begin && au[end - 1] == 0) --end;  // the zero byte of a four-byte start code
    // The low five bits of the header byte are the H.264 unit type: 7 is a sequence parameter set,
    // 8 a picture parameter set.
    const int type = au[begin] & 0x1F;
    if ((type == 7 || type == 8) != parameterSets) continue;
    // Written with four bytes whatever length the start code had, so the result is again a valid
    // Annex B stream.
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), au.begin() + static_cast<long>(begin), au.begin() + static_cast<long>(end));
  }
  return out;
}

// Moving quadrants with two B frames between references.
ClipSpec MovingWithBFrames(int width, int height, int frames, int gop) {
  ClipSpec spec;
  spec.width = width;
  spec.height = height;
  spec.frames = frames;
  spec.gop = gop;
  spec.bFrames = 2;
  spec.shift = 8;
  return spec;
}

class GlimpRealStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter is shared by all tests, so it has to start from zero for the exact call counts
    // below to hold.
    RealDecodeCalls() = 0;
    GlimpMediaFactories f;
    f.createPictuner = &CreateCountingPictuner;
    // Kept in the fixture, so the counting decoder factory stays in place for the whole test body,
    // during which the viewers are created and released.
    factories = std::make_unique<ScopedFactories>(f);
  }
  std::unique_ptr<ScopedFactories> factories;
};

}  // namespace

TEST_F(GlimpRealStream, ColourBarsFollowTheStreamsMatrixAndRange) {
  struct Case {
    const char* name;
    int pixelFormat, colorSpace, colorRange;
  } cases[] = {
      {"BT.601 limited", AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG},
      {"BT.709 limited", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
      {"BT.601 full, 8-bit yuvj", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG},
      {"BT.709 full, 8-bit flagged", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
      {"BT.709 full, 10-bit", AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
      {"BT.601 limited, 10-bit", AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG},
  };
  for (const auto& c : cases) {
    ClipSpec spec;
    spec.width = 256;
    spec.height = 64;
    spec.frames = 1;
    spec.pattern = ClipSpec::Pattern::Bars;
    spec.pixelFormat = c.pixelFormat;
    spec.colorSpace = c.colorSpace;
    spec.colorRange = c.colorRange;
    const auto clip = MakeClip(spec);
    ASSERT_EQ(clip.size(), 1u) << c.name;
    // The surface has the clip's size, so no scaling shifts or blurs the bars before they are
    // sampled.
    CRecordingCellSurface surface(256, 64);
    ViewerPtr g = MakeViewer(surface);
    ASSERT_EQ(Feed(*g, clip[0], 256, 64), 0) << c.name;
    const auto s = surface.Snapshot();
    ASSERT_EQ(s.frameWidth, 256) << c.name;
    for (int bar = 0; bar < 8; ++bar) {
      // Samples the middle of each 32 pixel wide bar, for instance x = 112 for bar 3, away from
      // edges where subsampled chroma mixes neighbours. The mask drops the alpha byte.
      const uint32_t got = s.FramePixel(bar * 32 + 16, 32) & 0xFFFFFF;
      EXPECT_TRUE(ColourNear(got, kBarColours[bar], 4))
          << c.name << ", bar " << bar << std::hex << ": got 0x" << got << ", want 0x" << kBarColours[bar];
    }
  }
}

TEST_F(GlimpRealStream, SizeChangeWithBFramesKeepsTheDecoderAndLosesNoPicture) {
  const auto hd = MakeClip(MovingWithBFrames(1280, 720, 16, 0));
  const auto fullHd = MakeClip(MovingWithBFrames(1920, 1080, 16, 0));
  // Without B frames there would be no reordering, and the test would pass without checking it.
  int bFrames = 0;
  for (const auto& f : fullHd) bFrames += f.type == 'B';
  ASSERT_GE(bFrames, 8) << "the encoder made no B frames";

  std::vector<ClipFrame> stream = hd;
  stream.insert(stream.end(), fullHd.begin(), fullHd.end());
  // One bare decoder takes both clips in a row, so the 1280 x 720 pictures it still holds when the
  // size changes are counted too. The viewer has to match this, not just the number of frames fed.
  const auto expected = BarePictures(stream);
  // The reorder delay keeps the last two pictures in the decoder; everything before is shown.
  ASSERT_GE(expected.at({1920, 1080}), 14);

  // As large as the bigger clip, so pictures are drawn at their decoded size and can be counted by
  // it.
  CRecordingCellSurface surface(1920, 1080);
  ViewerPtr g = MakeViewer(surface);
  int drawnAfterThree = -1;
  for (size_t i = 0; i < hd.size(); ++i) {
    int extra = -1;
    EXPECT_EQ(Feed(*g, hd[i], 1280, 720, &extra), 0) << "frame " << i;
    EXPECT_EQ(extra, 0);
    if (i == 2) drawnAfterThree = surface.GetCounts().frames;
  }
  // Pictures come some calls after the frame that fed them, and not one per call.
  EXPECT_LT(drawnAfterThree, 3);
  for (size_t i = 0; i < fullHd.size(); ++i) EXPECT_EQ(Feed(*g, fullHd[i], 1920, 1080), 0) << "frame " << i;
  EXPECT_EQ(DrawnPictures(surface), expected);
  // 16 + 16 = 32 calls. Offering a frame again after the size change would raise the count.
  EXPECT_EQ(RealDecodeCalls(), static_cast<int>(stream.size()));  // each frame offered once
  EXPECT_TRUE(surface.Snapshot().messages.empty());
}

TEST_F(GlimpRealStream, BFrameStreamWhoseHeadersCarryAnotherSize) {
  const auto clip = MakeClip(MovingWithBFrames(640, 360, 20, 10));
  const auto expected = BarePictures(clip);
  ASSERT_GE(expected.at({640, 360}), 18);

  CRecordingCellSurface surface(640, 360);
  ViewerPtr g = MakeViewer(surface);
  // The device says 704 x 576 in every frame header.
  for (size_t i = 0; i < clip.size(); ++i) EXPECT_EQ(Feed(*g, clip[i], 704, 576), 0) << "frame " << i;
  // The pictures are expected at the 640 x 360 of the stream itself; the size given with each call
  // must not win.
  EXPECT_EQ(DrawnPictures(surface), expected);
  EXPECT_EQ(RealDecodeCalls(), static_cast<int>(clip.size()));
  const auto s = surface.Snapshot();
  EXPECT_EQ(s.frameWidth, 640);
  EXPECT_EQ(s.frameHeight, 360);
  EXPECT_TRUE(ColourNear(s.FramePixel(10, 10) & 0xFFFFFF, kQuadrantColours[0]));
}

TEST_F(GlimpRealStream, FramesThatGiveNoPictureYetAreNoFailure) {
  const auto clip = MakeQuadrantClip(320, 240, 4);
  const auto parameterSets = NalUnits(clip[0].data, true);
  const auto keySlices = NalUnits(clip[0].data, false);
  ASSERT_FALSE(parameterSets.empty());
  ASSERT_FALSE(keySlices.empty());

  {
    // Parameter sets in a frame of their own, then the key frame's slices.
    CRecordingCellSurface surface(320, 240);
    ViewerPtr g = MakeViewer(surface);
    int extra = -1;
    EXPECT_EQ(Feed(*g, parameterSets.data(), parameterSets.size(), 320, 240, GLIMP_FRAME_I, &extra), 0);
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(RealDecodeCalls(), 1);
    EXPECT_EQ(Feed(*g, keySlices.data(), keySlices.size(), 320, 240, GLIMP_FRAME_I), 0);
    for (size_t i = 1; i < clip.size(); ++i) EXPECT_EQ(Feed(*g, clip[i], 320, 240), 0);
    EXPECT_EQ(surface.GetCounts().frames, 4);
    // One call for the parameter sets, one for the key slices and three for the P frames make
    // five, yet only four pictures are drawn.
    EXPECT_EQ(RealDecodeCalls(), 5);
    EXPECT_EQ(surface.GetCounts().messages, 0);
  }
  // The second part uses a new viewer but the same counter.
  RealDecodeCalls() = 0;
  {
    // The stream joined between key frames: P frames first.
    CRecordingCellSurface surface(320, 240);
    ViewerPtr g = MakeViewer(surface);
    for (size_t i = 1; i < clip.size(); ++i) {
      int extra = -1;
      EXPECT_EQ(Feed(*g, clip[i], 320, 240, &extra), 0) << "frame " << i;
      EXPECT_EQ(extra, 0);
    }
    // The P frames do reach the decoder, all three of them, but without their reference nothing
    // may be drawn.
    EXPECT_EQ(RealDecodeCalls(), 3);
    EXPECT_EQ(surface.GetCounts().frames, 0);
    // The same viewer must recover once the key frame arrives, and draw all four pictures.
    for (const auto& f : clip) EXPECT_EQ(Feed(*g, f, 320, 240), 0);
    EXPECT_EQ(surface.GetCounts().frames, 4);
    EXPECT_EQ(surface.GetCounts().messages, 0);
  }
}

TEST_F(GlimpRealStream, EachPictureIsConvertedIntoTheSurfaceAndNeverCopied) {
  const auto clip = MakeQuadrantClip(640, 360, 10, 8);
  CRecordingCellSurface surface(320, 180);
  ViewerPtr g = MakeViewer(surface);
  const uint32_t* previous = nullptr;
  int distinct = 0;
  for (const auto& f : clip) {
    ASSERT_EQ(Feed(*g, f, 640, 360), 0);
    const auto s = surface.Snapshot();
    ASSERT_TRUE(s.frame);
    // Counts changes of address between neighbouring pictures; the first counts as well because
    // `previous` starts null. The old pointer is only compared, not read, since its snapshot is
    // gone by then.
    if (s.frame->data() != previous) ++distinct;
    previous = s.frame->data();
  }
  const auto counts = surface.GetCounts();
  EXPECT_EQ(counts.frames, 10);
  EXPECT_EQ(counts.copiedFrames, 0);
  EXPECT_GE(distinct, 10);  // every picture swapped in its own buffer
  const auto s = surface.Snapshot();
  EXPECT_EQ(s.frameWidth, 320);
  // The picture is halved, so (20, 20) shows source pixel (40, 40) in the first quadrant, and
  // (300, 170) below shows (600, 340) in the last.
  EXPECT_TRUE(ColourNear(s.FramePixel(20, 20) & 0xFFFFFF, kQuadrantColours[0]));
  EXPECT_TRUE(ColourNear(s.FramePixel(300, 170) & 0xFFFFFF, kQuadrantColours[3]));
}
