/*
 * Runs frames through the viewer on the caller's thread, from InputVideo through decoder,
 * converter and drawer to a recording surface, and checks what the surface shows. Some tests
 * decode a generated clip with four coloured quadrants; others install scripted or counting fakes
 * through ScopedFactories to force format changes and failures. A decode failure comes back as the
 * return value with the decoder's code in extra, whereas a failure while converting or drawing is
 * painted in the cell and the call still returns 0. The last parts cover the layout of messages
 * and of the overlay. A surface has to outlive its viewer, so it is declared first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Fakes.h"
#include "StreamGlimper.h"
#include "TestClip.h"

namespace {

// Lets a unique_ptr hold a viewer, which is given up through Release and not through delete.
struct ViewerDeleter {
  void operator()(IGlimper* g) const {
    if (g) g->Release();
  }
};
using ViewerPtr = std::unique_ptr<IGlimper, ViewerDeleter>;

ViewerPtr MakeViewer(CCellSurface& surface, int channel = 0) {
  // Both start at -1 so that the zeros checked below must have been written by CreateGlimper.
  int result = -1, extra = -1;
  IGlimper* g = CreateGlimper(channel, &surface, 1, &result, &extra);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(extra, 0);
  return ViewerPtr(g);
}

int Feed(IGlimper& g, const ClipFrame& f, int width, int height, int* extra = nullptr, uint64_t ptsBase = 0) {
  // The 64-bit timestamp is handed over as two 32-bit halves. A base of 0x100000000 with a frame
  // time of 0 gives a low half of 0 and a high half of 1.
  const uint64_t pts = ptsBase + f.pts;
  return g.InputVideo(0, f.data.data(), static_cast<int>(f.data.size()), width, height,
                      static_cast<UINT>(pts & 0xFFFFFFFF), static_cast<UINT>(pts >> 32),
                      f.key ? GLIMP_FRAME_I : GLIMP_FRAME_P, 0, extra);
}

// Colour of the snapshot's frame at the centre of quadrant q (0 TL, 1 TR, 2 BL, 3 BR).
uint32_t QuadrantColour(const CellSurfaceSnapshot& s, int q) {
  // Picks one quarter or three quarters of each side. In a 320 x 240 frame the columns are 80 and
  // 240 and the rows 60 and 180, well away from the quadrant edges.
  const int x = (q % 2 == 0 ? 1 : 3) * s.frameWidth / 4;
  const int y = (q < 2 ? 1 : 3) * s.frameHeight / 4;
  return s.FramePixel(x, y) & 0xFFFFFF;
}

}  // namespace

TEST(GlimpArguments, CreateRefusesMissingWindowAndLeavesExtraZero) {
  // The starting values differ from the expected ones, so leaving either of them untouched would
  // fail the test.
  int result = 0, extra = 77;
  EXPECT_EQ(CreateGlimper(0, nullptr, 1, &result, &extra), nullptr);
  EXPECT_EQ(result, GLIMP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(extra, 0);
  // Both out-parameters may be missing.
  EXPECT_EQ(CreateGlimper(0, nullptr, 1, nullptr, nullptr), nullptr);
}

TEST(GlimpArguments, InputRefusesMissingDataAndSizesBelowOne) {
  CRecordingCellSurface surface(320, 240);
  ViewerPtr g = MakeViewer(surface);
  const BYTE bytes[8] = {0, 0, 0, 1, 0x65, 0, 0, 0};
  // Each entry spoils exactly one argument, so a refusal can be traced to that argument alone.
  struct VideoCase {
    const BYTE* data;
    int size, width, height;
  } video[] = {{nullptr, 8, 320, 240}, {bytes, 0, 320, 240}, {bytes, 8, 0, 240}, {bytes, 8, 320, 0},
               {bytes, -1, 320, 240}, {bytes, 8, -5, 240}};
  for (const auto& c : video) {
    int extra = 5;
    EXPECT_EQ(g->InputVideo(0, c.data, c.size, c.width, c.height, 0, 0, GLIMP_FRAME_I, 0, &extra),
              GLIMP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(extra, 0);
  }
  struct AudioCase {
    const BYTE* data;
    int size, channels, bits, rate;
  } audio[] = {{nullptr, 8, 1, 16, 8000}, {bytes, 0, 1, 16, 8000}, {bytes, 8, 0, 16, 8000},
               {bytes, 8, 1, 0, 8000},    {bytes, 8, 1, 16, 0}};
  for (const auto& c : audio) {
    EXPECT_EQ(g->InputAudio(0, c.data, c.size, c.channels, c.bits, c.rate, 0, 0, 1, 0, nullptr),
              GLIMP_ERROR_INVALID_ARGUMENT);
  }
  // Refused input must leave no trace in the cell: no picture, no message, not even a black fill.
  const auto counts = surface.GetCounts();
  EXPECT_EQ(counts.frames, 0);
  EXPECT_EQ(counts.messages, 0);
  EXPECT_EQ(counts.fillBlack, 0);
  EXPECT_EQ(surface.Snapshot().painted, false);
}

TEST(GlimpDirect, DecodesRealClipIntoSurfaceWithSizeAndContent) {
  const auto clip = MakeQuadrantClip(320, 240, 8);
  ASSERT_EQ(clip.size(), 8u);
  CRecordingCellSurface surface(320, 240);
  ViewerPtr g = MakeViewer(surface);
  for (const auto& f : clip) {
    int extra = -1;
    ASSERT_EQ(Feed(*g, f, 320, 240, &extra), 0);
    EXPECT_EQ(extra, 0);
  }
  // Eight frames in and eight drawn: the decoder holds none back for later input.
  EXPECT_EQ(surface.GetCounts().frames, 8);
  const CellSurfaceSnapshot s = surface.Snapshot();
  ASSERT_TRUE(s.frame);
  EXPECT_EQ(s.frameWidth, 320);
  EXPECT_EQ(s.frameHeight, 240);
  for (int q = 0; q < 4; ++q) {
    EXPECT_TRUE(ColourNear(QuadrantColour(s, q), kQuadrantColours[q])) << "quadrant " << q << std::hex << " got "
                                                                       << QuadrantColour(s, q);
  }
  EXPECT_TRUE(s.messages.empty());
}

TEST(GlimpDirect, LargeFrameInSmallCellIsHalvedToViewSize) {
  const auto clip = MakeQuadrantClip(1280, 720, 2);
  CRecordingCellSurface surface(320, 180);
  ViewerPtr g = MakeViewer(surface);
  for (const auto& f : clip) ASSERT_EQ(Feed(*g, f, 1280, 720), 0);
  const auto s = surface.Snapshot();
  // Both sides are halved twice: 1280 to 640 to 320, and 720 to 360 to 180. One more halving would
  // no longer cover the cell.
  EXPECT_EQ(s.frameWidth, 320);
  EXPECT_EQ(s.frameHeight, 180);
  EXPECT_TRUE(ColourNear(QuadrantColour(s, 3), kQuadrantColours[3]));
}

TEST(GlimpViewSize, HalvesWhileTheHalfStillCoversTheClient) {
  // Width and height are halved independently. For 1920 x 1080 in 400 x 300, the width stops at
  // 480 because 240 is below 400, and the height stops at 540 because 270 is below 300. A frame
  // smaller than the client keeps its size, and integer division takes 3 to 1.
  struct Case {
    int frameW, frameH, clientW, clientH, viewW, viewH;
  } cases[] = {
      {1920, 1080, 400, 300, 480, 540}, {352, 288, 704, 576, 352, 288}, {1280, 720, 320, 180, 320, 180},
      {1920, 1080, 1, 1, 1, 1},         {3, 3, 1, 1, 1, 1},             {1920, 1080, 1920, 1080, 1920, 1080},
  };
  for (const auto& c : cases) {
    CRecordingCellSurface surface(c.clientW, c.clientH);
    CStreamGlimper g(0, 0);
    ASSERT_EQ(g.Initialize(0, &surface, 1, nullptr), 0);
    g.UpdateViewSize(c.frameW, c.frameH);
    EXPECT_EQ(g.ViewWidth(), c.viewW) << c.frameW << "x" << c.frameH << " in " << c.clientW << "x" << c.clientH;
    EXPECT_EQ(g.ViewHeight(), c.viewH) << c.frameW << "x" << c.frameH << " in " << c.clientW << "x" << c.clientH;
  }
}

TEST(GlimpViewSize, ClientWithoutWidthOrHeightGivesNoViewAndPaintsTheCode) {
  // A zero client dimension once made the halving loop spin forever under the video lock.
  for (auto [w, h] : {std::pair{0, 240}, std::pair{320, 0}, std::pair{0, 0}}) {
    CRecordingCellSurface surface(w, h);
    CStreamGlimper probe(0, 0);
    ASSERT_EQ(probe.Initialize(0, &surface, 1, nullptr), 0);
    probe.UpdateViewSize(1920, 1080);
    // One missing dimension is enough to make both view sides 0, even if the other is usable.
    EXPECT_EQ(probe.ViewWidth(), 0);
    EXPECT_EQ(probe.ViewHeight(), 0);

    const auto clip = MakeQuadrantClip(64, 48, 1);
    ViewerPtr g = MakeViewer(surface);
    EXPECT_EQ(Feed(*g, clip[0], 64, 48), 0);  // the decode itself worked
    EXPECT_EQ(surface.GetCounts().frames, 0);
    const auto history = surface.GetMessageHistory();
    ASSERT_FALSE(history.empty());
    // GLIMP_ERROR_VIEW_SIZE travels with an extra of 0, which is what the cell shows.
    EXPECT_EQ(history.back().at(0).text, "Error : 0x00000000");
  }
}

TEST(GlimpDirect, FormatChangeMidStreamKeepsTheDecoderAndDrawsNewSize) {
  const auto small = MakeQuadrantClip(320, 240, 3);
  const auto large = MakeQuadrantClip(640, 480, 3);
  CRecordingCellSurface surface(640, 480);
  ViewerPtr g = MakeViewer(surface);
  for (const auto& f : small) ASSERT_EQ(Feed(*g, f, 320, 240), 0);
  // The cell is 640 x 480, yet the smaller frame is not enlarged.
  EXPECT_EQ(surface.Snapshot().frameWidth, 320);
  // The device header still says the old size: the decoder finds the new one itself.
  for (const auto& f : large) ASSERT_EQ(Feed(*g, f, 320, 240), 0);
  const auto s = surface.Snapshot();
  EXPECT_EQ(s.frameWidth, 640);
  EXPECT_EQ(s.frameHeight, 480);
  // Three frames of each size: the switch costs no picture.
  EXPECT_EQ(surface.GetCounts().frames, 6);
  for (int q = 0; q < 4; ++q) EXPECT_TRUE(ColourNear(QuadrantColour(s, q), kQuadrantColours[q]));
}

// Replaces the decoder with one that answers from a list and the converter with one that counts
// how often it is made and released. The frame bytes have no meaning here, since the scripted
// decoder decides the outcome.
class GlimpScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeDecoder().Reset();
    FakeConverter().Reset();
    GlimpMediaFactories f;
    f.createPictuner = &CreateFakePictuner;
    f.createShapeshifter = &CreateCountingShapeshifter;
    factories = std::make_unique<ScopedFactories>(f);
  }
  void TearDown() override { factories.reset(); }
  std::unique_ptr<ScopedFactories> factories;
  const BYTE frame[4] = {1, 2, 3, 4};
};

TEST_F(GlimpScripted, FormatChangedThenSuccessDrawsOnSecondAttemptAtNewSize) {
  CRecordingCellSurface surface(640, 480);
  ViewerPtr g = MakeViewer(surface);
  // Only the first decode has a scripted answer, reporting 352 x 288 where the caller said 176 x
  // 144. The retry finds the list used up and succeeds.
  FakeDecoder().answers = {{PICTUNER_RESULT_FORMAT_CHANGED, 352, 288, true, false}};
  ASSERT_EQ(g->InputVideo(0, frame, 4, 176, 144, 0, 0, GLIMP_FRAME_I, 0, nullptr), 0);
  const auto& s = FakeDecoder();
  ASSERT_EQ(s.calls.size(), 2u);
  EXPECT_EQ(s.calls[1].width, 352);
  EXPECT_EQ(s.calls[1].height, 288);
  // The restart made a second decoder for the new size.
  ASSERT_EQ(s.createdSizes.size(), 2u);
  // Index 0 is the decoder made before the change was reported.
  EXPECT_EQ(s.createdSizes[1], (std::pair<int, int>{352, 288}));
  EXPECT_EQ(surface.Snapshot().frameWidth, 352);
  EXPECT_EQ(surface.Snapshot().frameHeight, 288);
}

TEST_F(GlimpScripted, ThreeFailuresGiveDecodeErrorWithTheDecodersCode) {
  CRecordingCellSurface surface(320, 240);
  ViewerPtr g = MakeViewer(surface);
  // One failure for each attempt the viewer makes. A shorter list would let a later attempt
  // succeed and hide the error.
  FakeDecoder().answers = {{0x1000301}, {0x1000301}, {0x1000301}};
  int extra = 0;
  EXPECT_EQ(g->InputVideo(0, frame, 4, 320, 240, 0, 0, GLIMP_FRAME_P, 0, &extra), GLIMP_ERROR_DECODE_VIDEO);
  EXPECT_EQ(extra, 0x1000301);
  ASSERT_EQ(FakeDecoder().calls.size(), 3u);
  for (const auto& c : FakeDecoder().calls) EXPECT_EQ(c.data, frame);  // the same frame each time
  EXPECT_EQ(surface.GetCounts().frames, 0);
}

TEST_F(GlimpScripted, ConverterRefusalReleasesItAndNextFrameMakesANewOne) {
  CRecordingCellSurface surface(320, 240);
  ViewerPtr g = MakeViewer(surface);
  ASSERT_EQ(g->InputVideo(0, frame, 4, 320, 240, 0, 0, GLIMP_FRAME_I, 0, nullptr), 0);
  EXPECT_EQ(FakeConverter().created, 1);
  // Just the next conversion fails, so the third frame can show the recovery.
  FakeConverter().failNext = 1;
  FakeConverter().failResult = SHAPESHIFTER_RESULT_SCALE_FAILED;
  // The decode worked, so the call returns 0 although no picture could be drawn.
  ASSERT_EQ(g->InputVideo(0, frame, 4, 320, 240, 0, 0, GLIMP_FRAME_P, 0, nullptr), 0);
  EXPECT_EQ(FakeConverter().released, 1);
  // The failure is painted with the converter's own code.
  EXPECT_EQ(surface.GetMessageHistory().back().at(0).text, "Error : 0x02000202");
  ASSERT_EQ(g->InputVideo(0, frame, 4, 320, 240, 0, 0, GLIMP_FRAME_P, 0, nullptr), 0);
  EXPECT_EQ(FakeConverter().created, 2);
  // The first and third frames were drawn; the refused conversion accounts for the gap.
  EXPECT_EQ(surface.GetCounts().frames, 2);
}

TEST_F(GlimpScripted, OtherConverterFailureKeepsTheConverter) {
  CRecordingCellSurface surface(320, 240);
  ViewerPtr g = MakeViewer(surface);
  ASSERT_EQ(g->InputVideo(0, frame, 4, 320, 240, 0, 0, GLIMP_FRAME_I, 0, nullptr), 0);
  FakeConverter().failNext = 1;
  FakeConverter().failResult = SHAPESHIFTER_ERROR_INVALID_ARGUMENT;
  ASSERT_EQ(g->InputVideo(0, frame, 4, 320, 240, 0, 0, GLIMP_FRAME_P, 0, nullptr), 0);
  // A failed conversion alone is no reason to replace the converter: this code leaves the same one
  // in use, while the scaling failure in the test above gets it released.
  EXPECT_EQ(FakeConverter().released, 0);
  EXPECT_EQ(FakeConverter().created, 1);
}

TEST_F(GlimpScripted, ResizeSwapsInAConverterForTheNewCellSize) {
  CRecordingCellSurface surface(640, 480);
  ViewerPtr g = MakeViewer(surface);
  ASSERT_EQ(g->InputVideo(0, frame, 4, 640, 480, 0, 0, GLIMP_FRAME_I, 0, nullptr), 0);
  EXPECT_EQ(surface.Snapshot().frameWidth, 640);
  surface.SetClientSize(320, 240);
  g->Resize(false);
  // The swap happens inside Resize, before another frame arrives, and the old converter is
  // released with it.
  EXPECT_EQ(FakeConverter().created, 2);
  EXPECT_EQ(FakeConverter().released, 1);
  ASSERT_EQ(g->InputVideo(0, frame, 4, 640, 480, 0, 0, GLIMP_FRAME_P, 0, nullptr), 0);
  EXPECT_EQ(surface.Snapshot().frameWidth, 320);
  // Same size again: nothing to swap unless forced; a hidden cell is left alone.
  g->Resize(false);
  EXPECT_EQ(FakeConverter().created, 2);
  g->Resize(true);
  EXPECT_EQ(FakeConverter().created, 3);
  surface.SetVisible(false);
  g->Resize(true);
  EXPECT_EQ(FakeConverter().created, 3);
}

TEST(GlimpDefaults, LoadTimeFormatOutsideConverterRangeGivesTargetMinusOne) {
  // -2 is none of the expected results, so both values must really be written.
  int draw = -2, target = -2;
  Glimp_GetDefaultFormats(&draw, &target);
  EXPECT_EQ(draw, MEDIA_FORMAT_RGB32);
  EXPECT_EQ(target, MEDIA_FORMAT_RGB32);
  Glimp_LoadDefaultFormats([](int) { return 7; });
  Glimp_GetDefaultFormats(&draw, &target);
  EXPECT_EQ(draw, 7);
  // The drawing format is kept as the loader gave it, but the target becomes -1 because the
  // converter has no format 7.
  EXPECT_EQ(target, -1);
  {
    // A viewer made now asks the drawer for format 7, which it refuses: the code is painted.
    CRecordingCellSurface surface(320, 240);
    int result = 0;
    IGlimper* g = CreateGlimper(0, &surface, 1, &result, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(static_cast<CStreamGlimper*>(g)->DrawFormat(), 7);
    EXPECT_EQ(static_cast<CStreamGlimper*>(g)->TargetFormat(), -1);
    g->Release();
  }
  // The defaults are shared by the whole process. Without this reload, viewers made by later tests
  // would start with format 7.
  Glimp_LoadDefaultFormats(&GetMostSuitableFormat);
  Glimp_GetDefaultFormats(&draw, &target);
  EXPECT_EQ(draw, 0);
  EXPECT_EQ(target, 0);
}

TEST(GlimpErrors, DrawerThatCannotBeMadeIsPaintedWithItsCode) {
  CRecordingCellSurface surface(320, 240);
  CStreamGlimper* g = new CStreamGlimper(0, 7);  // a draw format Limn does not take
  ASSERT_EQ(g->Initialize(0, &surface, 1, nullptr), 0);
  const auto clip = MakeQuadrantClip(320, 240, 1);
  EXPECT_EQ(g->InputVideo(0, clip[0].data.data(), static_cast<int>(clip[0].data.size()), 320, 240, 0, 0,
                          GLIMP_FRAME_I, 0, nullptr),
            0);
  const auto s = surface.Snapshot();
  // The drawer's code takes the error line and the extra is 0, so there is no second line.
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].text, "Error : 0x03000101");
  EXPECT_EQ(s.messages[0].textColour, 0x00FF00u);
  EXPECT_EQ(s.messages[0].backColour, 0x000000u);
  // No drawer yet: the cell was cleared black first.
  EXPECT_GE(surface.GetCounts().fillBlack, 1);
  g->Release();
}

TEST(GlimpErrors, MissingDecoderIsReturnedWithItsCode) {
  GlimpMediaFactories f;
  // The factory reports its reason through the error pointer, and that value must arrive in the
  // caller's extra.
  f.createPictuner = [](void*, int, int, int, PFN_PictunerOutput, int* error) -> IPictuner* {
    *error = PICTUNER_ERROR_NO_CODEC;
    return nullptr;
  };
  // Declared before the viewer, so the viewer is released while these factories are still
  // installed.
  ScopedFactories scoped(f);
  CRecordingCellSurface surface(320, 240);
  ViewerPtr g = MakeViewer(surface);
  const BYTE b[4] = {};
  int extra = 0;
  // Without a decoder nothing was decoded, so this failure is returned and not just painted,
  // unlike a missing drawer.
  EXPECT_EQ(g->InputVideo(0, b, 4, 320, 240, 0, 0, GLIMP_FRAME_I, 0, &extra), GLIMP_ERROR_CREATE_PICTUNER);
  EXPECT_EQ(extra, PICTUNER_ERROR_NO_CODEC);
}

// ---- messages ----

TEST(GlimpMessages, ShowErrorFormsAndCentring) {
  CRecordingCellSurface surface(320, 240, CellTextMetrics{12, 6});
  CStreamGlimper g(0, 0);
  ASSERT_EQ(g.Initialize(0, &surface, 1, nullptr), 0);

  // The last argument asks for the compact form, which leaves out a zero extra and draws nothing
  // at all when both codes are 0.
  g.ShowError(0, 0, true);
  EXPECT_EQ(surface.GetCounts().messages, 0);

  // Before any frame the centre is 0: the message starts at the top left corner.
  g.ShowError(0, 0, false);
  auto s = surface.Snapshot();
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_EQ(s.messages[0].text, "Error : 0x00000000");
  EXPECT_EQ(s.messages[1].text, "Extra : 0x00000000");
  EXPECT_EQ(s.messages[0].x, 0);
  EXPECT_EQ(s.messages[0].y, 0);
  EXPECT_EQ(s.messages[1].y, 12);

  g.ShowError(GLIMP_ERROR_PLAY_AUDIO, 0, true);
  s = surface.Snapshot();
  // The two lines from the call before are gone, so a new message replaces the old one.
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].text, "Error : 0x06000305");

  // With a view size the centre is known: 18 characters of 6 pixels round (160, 120).
  g.UpdateViewSize(320, 240);
  g.ShowError(GLIMP_ERROR_PLAY_AUDIO, WARBLE_ERROR_RENDER_PIN, true);
  s = surface.Snapshot();
  ASSERT_EQ(s.messages.size(), 2u);
  // The line starts at 160 - 54 = 106. The first row is half a text height above the middle, at
  // 114, and the second is a full height lower, at 126.
  EXPECT_EQ(s.messages[0].x, 160 - 18 * 6 / 2);
  EXPECT_EQ(s.messages[0].y, 120 - 6);
  EXPECT_EQ(s.messages[1].x, s.messages[0].x);
  EXPECT_EQ(s.messages[1].y, 120 - 6 + 12);
  EXPECT_EQ(s.messages[1].text, "Extra : 0x05000104");
}

TEST(GlimpMessages, SecondLineWithoutMetricsIsTwentyPixelsLower) {
  CRecordingCellSurface surface(320, 240, CellTextMetrics{0, 0});
  CStreamGlimper g(0, 0);
  ASSERT_EQ(g.Initialize(0, &surface, 1, nullptr), 0);
  // A text height of 0 would put both lines on top of each other, so a fixed distance is used
  // instead.
  g.ShowError(1, 2, false);
  const auto s = surface.Snapshot();
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_EQ(s.messages[1].y - s.messages[0].y, 20);
}

TEST(GlimpMessages, MessageOverVideoKeepsThePictureAndSelectionFrameFollowsRefresh) {
  const auto clip = MakeQuadrantClip(160, 120, 1);
  CRecordingCellSurface surface(160, 120);
  ViewerPtr g = MakeViewer(surface);
  ASSERT_EQ(Feed(*g, clip[0], 160, 120), 0);
  const int blacks = surface.GetCounts().fillBlack;
  // An empty second text adds no line, which is why a single message is expected below.
  static_cast<CStreamGlimper*>(g.get())->ShowMessage("hello", "", true);
  auto s = surface.Snapshot();
  EXPECT_TRUE(s.frame);  // a drawer exists: written over the picture, no clearing
  EXPECT_EQ(surface.GetCounts().fillBlack, blacks);
  ASSERT_EQ(s.messages.size(), 1u);

  g->SetSelected(1, true);
  s = surface.Snapshot();
  EXPECT_TRUE(s.selectionFrame);
  // The next frame covers everything and the refresh after it draws the frame again.
  ASSERT_EQ(Feed(*g, clip[0], 160, 120), 0);
  s = surface.Snapshot();
  EXPECT_TRUE(s.selectionFrame);
  // The message is not drawn again after a new frame, while the selection frame is.
  EXPECT_TRUE(s.messages.empty());
}

TEST(GlimpMessages, DrawerFlagBeforeFirstFrameIsDropped) {
  GlimpMediaFactories f;
  // Static, because the factory is a plain function pointer and a lambda with captures would not
  // convert to one.
  static ILimner* lastDrawer;
  lastDrawer = nullptr;
  f.createLimner = [](int channel, CCellSurface* s, int format, int* error) {
    // Makes the real drawer and only remembers it, so the test can ask for its flag.
    lastDrawer = CreateLimner(channel, s, format, error);
    return lastDrawer;
  };
  ScopedFactories scoped(f);
  CRecordingCellSurface surface(160, 120);
  ViewerPtr g = MakeViewer(surface);
  // No drawer exists before the first frame, so the 5 has nowhere to go and is not kept for later.
  g->SetDrawerFlag(5);
  const auto clip = MakeQuadrantClip(160, 120, 2);
  ASSERT_EQ(Feed(*g, clip[0], 160, 120), 0);
  ASSERT_NE(lastDrawer, nullptr);
  EXPECT_EQ(lastDrawer->GetFlag(), 0);
  g->SetDrawerFlag(3);
  EXPECT_EQ(lastDrawer->GetFlag(), 3);
  // Playback mode and the reserved flag change nothing that shows.
  const uint64_t serial = surface.Snapshot().serial;
  g->SetPlaybackMode(1);
  g->SetReservedFlag(1);
  EXPECT_EQ(surface.Snapshot().serial, serial);
}

// ---- overlay ----

TEST(GlimpOverlay, SevenLinesWithTheirTextsInTheBottomRightCorner) {
  const auto clip = MakeQuadrantClip(320, 240, 2);
  CRecordingCellSurface surface(320, 240, CellTextMetrics{10, 5});
  // Channels count from 0 but are shown from 1, so channel 2 appears as [03].
  ViewerPtr g = MakeViewer(surface, 2);
  g->SetOverlay(true, 2, false);
  // The base sets the high half of the timestamp, so the display has to join both halves
  // correctly.
  ASSERT_EQ(Feed(*g, clip[0], 320, 240, nullptr, 0x100000000ULL), 0);
  auto s = surface.Snapshot();
  ASSERT_EQ(s.overlay.size(), 7u);
  EXPECT_EQ(s.overlay[0].text, "[03] (320 x 240) - I");
  EXPECT_EQ(s.overlay[1].text, "S : 320 x 240 (320 x 240)");
  EXPECT_EQ(s.overlay[2].text, "VD : 320 x 240");
  EXPECT_EQ(s.overlay[3].text, "FC(S) : 320 x 240 (5)");
  EXPECT_EQ(s.overlay[4].text, "FC(D) : 320 x 240 (0)");
  EXPECT_EQ(s.overlay[5].text, "VDR : 320 x 240 (320 x 240)");
  EXPECT_EQ(s.overlay[6].text, "PTS : [00] 000000 (0000)");
  // Line 7 ends at the right edge on the bottom row; line 1 is six lines above it.
  const auto& l7 = s.overlay[6];
  // The text has 24 characters of 5 pixels, so it starts at 320 - 120 = 200.
  EXPECT_EQ(l7.x + static_cast<int>(l7.text.size()) * 5, 320);
  EXPECT_EQ(l7.y, 240 - 10);
  EXPECT_EQ(s.overlay[0].y, l7.y - 6 * 10);
  EXPECT_EQ(l7.font, CellFont::Overlay);

  ASSERT_EQ(Feed(*g, clip[1], 320, 240, nullptr, 0x100000000ULL), 0);  // 40 ms later
  s = surface.Snapshot();
  ASSERT_EQ(s.overlay.size(), 7u);
  EXPECT_EQ(s.overlay[0].text, "[03] (320 x 240) - P");
  // 40 ms is 40000 microseconds, shown as 040000, and 1000 / 40 gives the 25. Searching backwards
  // from position 0 is a test for the beginning only, which leaves the value in the round brackets
  // open.
  EXPECT_EQ(s.overlay[6].text.rfind("PTS : [25] 040000 (", 0), 0u) << s.overlay[6].text;
}

TEST(GlimpOverlay, CornersPlaceLines) {
  CRecordingCellSurface surface(200, 100, CellTextMetrics{10, 4});
  CStreamGlimper g(0, 0);
  ASSERT_EQ(g.Initialize(0, &surface, 1, nullptr), 0);
  g.DrawOverlayLine("abc", 1, 7);
  EXPECT_TRUE(surface.Snapshot().overlay.empty());  // hidden overlay draws nothing
  struct Case {
    int corner, line, x, y;
  } cases[] = {
      {0, 1, 0, 0},   {0, 3, 0, 20},  {3, 1, 188, 0},  {3, 2, 188, 10},
      {1, 1, 0, 30},  {1, 7, 0, 90},  {2, 1, 188, 30}, {2, 7, 188, 90},
  };
  for (const auto& c : cases) {
    g.SetOverlay(true, c.corner, false);
    // Removes the line drawn for the previous case, so exactly one is found below.
    surface.Clear();
    g.DrawOverlayLine("abc", c.line, 7);
    const auto s = surface.Snapshot();
    ASSERT_EQ(s.overlay.size(), 1u);
    EXPECT_EQ(s.overlay[0].x, c.x) << "corner " << c.corner << " line " << c.line;
    EXPECT_EQ(s.overlay[0].y, c.y) << "corner " << c.corner << " line " << c.line;
  }
  surface.Clear();
  g.DrawOverlayLine("", 1, 7);
  g.DrawOverlayLine("abc", 0, 7);
  EXPECT_TRUE(surface.Snapshot().overlay.empty());
}

TEST(GlimpOverlay, SetOverlayCyclesOnlyAShownOverlay) {
  CRecordingCellSurface surface(200, 100, CellTextMetrics{10, 4});
  CStreamGlimper g(0, 0);
  ASSERT_EQ(g.Initialize(0, &surface, 1, nullptr), 0);
  auto cornerOfLine1 = [&]() {
    surface.Clear();
    g.DrawOverlayLine("abc", 1, 7);
    const auto s = surface.Snapshot();
    if (s.overlay.empty()) return -1;
    const auto& t = s.overlay[0];
    if (t.x == 0 && t.y == 0) return 0;
    if (t.x == 0) return 1;
    if (t.y == 0) return 3;
    return 2;
  };
  // The third argument asks for cycling, which needs a visible overlay to start from.
  g.SetOverlay(true, 0, true);  // hidden: shown in the given corner
  EXPECT_EQ(cornerOfLine1(), 0);
  g.SetOverlay(true, 3, false);
  EXPECT_EQ(cornerOfLine1(), 3);
  g.SetOverlay(true, 0, true);  // shown and cycling: 3 -> 0, given corner ignored
  EXPECT_EQ(cornerOfLine1(), 0);
  g.SetOverlay(true, 2, true);  // 0 -> 1
  EXPECT_EQ(cornerOfLine1(), 1);
  g.SetOverlay(true, 4, false);  // corner 4 changes nothing
  EXPECT_EQ(cornerOfLine1(), 1);
  // Hiding wins whatever corner is passed along with it.
  g.SetOverlay(false, 0, false);
  EXPECT_EQ(cornerOfLine1(), -1);
}
