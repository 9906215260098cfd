#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <vector>

#include "TestClip.h"
#include "glimp/CellSurface.h"
#include "media/Limn.h"
#include "media/Pictune.h"
#include "media/Shapeshift.h"
#include "media/Sontune.h"

namespace {

// A solid YUV 4:2:0 picture.
struct SolidPicture {
  // Chroma sizes round up, so 16 x 8 gives planes of 8 x 4 and a width of 15 would still give 8.
  // The picture points into this object's vectors, so it is valid only while the object lives, and
  // a copy would still point at the original's planes.
  SolidPicture(int w, int h, uint8_t y, uint8_t u, uint8_t v)
      : luma(static_cast<size_t>(w) * h, y), cb(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2), u), cr(cb.size(), v) {
    picture.planes[0] = luma.data();
    picture.planes[1] = cb.data();
    picture.planes[2] = cr.data();
    picture.strides[0] = w;
    picture.strides[1] = picture.strides[2] = (w + 1) / 2;
    picture.width = w;
    picture.height = h;
    picture.pixelFormat = AV_PIX_FMT_YUV420P;
  }
  // For MEDIA_FORMAT_PICTURE the bytes handed to Convert are the MediaPicture structure itself,
  // not pixels, which is why callers pass sizeof(MediaPicture) as the size.
  const BYTE* data() const { return reinterpret_cast<const BYTE*>(&picture); }
  // The order matters: members are initialised as declared, and cr takes its length from cb.
  std::vector<uint8_t> luma, cb, cr;
  MediaPicture picture;
};

std::vector<uint8_t> g_output;
int g_outputs = 0;
int KeepOutput(void*, int, int, const BYTE* data, int size, int) {
  // Copied, so the tests can look at the bytes after Convert has returned.
  g_output.assign(data, data + size);
  ++g_outputs;
  return 0;
}

struct Pictures {
  int count = 0;
  int width = 0, height = 0;
};
// Adds up the pictures but keeps only the last size, so a test that sees the size change must
// check it after the right frame.
void CountPicture(void* context, int width, int height, const BYTE*, int, int) {
  auto* p = static_cast<Pictures*>(context);
  ++p->count;
  p->width = width;
  p->height = height;
}

}  // namespace

TEST(Shapeshift, ConvertsAPictureIntoEveryTargetFormat) {
  const SolidPicture red(16, 8, 81, 90, 240);  // red in limited-range BT.601
  struct Case {
    int format;
    // The whole output for 8 x 4 pixels: 128 bytes for RGB32, and for YUV 4:2:0 32 luma bytes plus
    // two chroma planes of 4 x 2, together 48.
    size_t bytes;
    // Bytes in memory order. Red in RGB565 is 0xF800, stored low byte first as 00 F8; the YUV
    // target keeps the source's luma code 81.
    std::vector<uint8_t> firstPixel;
  } cases[] = {
      {MEDIA_FORMAT_RGB32, 8 * 4 * 4, {0, 0, 255, 255}},  // B, G, R, 0xFF in memory
      {MEDIA_FORMAT_RGB24, 8 * 4 * 3, {255, 0, 0}},
      {MEDIA_FORMAT_BGR24, 8 * 4 * 3, {0, 0, 255}},
      {MEDIA_FORMAT_RGB565, 8 * 4 * 2, {0x00, 0xF8}},
      {MEDIA_FORMAT_YUV420P, 8 * 4 + 2 * 4 * 2, {81}},
  };
  for (const auto& c : cases) {
    // Starts nonzero, so a successful creation must write 0 itself.
    int error = -1;
    IShapeshifter* s = CreateShapeshifter(nullptr, 0, MEDIA_FORMAT_PICTURE, 16, 8, c.format, 8, 4, &KeepOutput, 0, &error);
    ASSERT_NE(s, nullptr) << c.format;
    EXPECT_EQ(error, 0);
    int f = 0, w = 0, h = 0;
    s->GetSourceFormat(&f, &w, &h);
    EXPECT_EQ(f, MEDIA_FORMAT_PICTURE);
    EXPECT_EQ(w, 16);
    s->GetTargetFormat(&f, &w, &h);
    EXPECT_EQ(f, c.format);
    EXPECT_EQ(h, 4);
    g_output.clear();
    ASSERT_EQ(s->Convert(MEDIA_FORMAT_PICTURE, 16, 8, red.data(), sizeof(MediaPicture)), 0) << c.format;
    ASSERT_EQ(g_output.size(), c.bytes) << c.format;
    for (size_t i = 0; i < c.firstPixel.size(); ++i) {
      EXPECT_NEAR(g_output[i], c.firstPixel[i], 8) << "format " << c.format << " byte " << i;
    }
    s->Release();
  }
}

TEST(Shapeshift, ReadsEachPictureWithItsOwnMatrixAndRange) {
  // 75% green (0, 191, 0) written by each standard's equations, 8 x 4 pixels of 4:2:0.
  struct Case {
    const char* name;
    int pixelFormat, colorSpace, colorRange;
    // For BT.601 limited, green 191/255 = 0.749 gives y = 16 + 219 x 0.587 x 0.749, about 112. The
    // yuvj case names neither matrix nor range: its pixel format alone implies full range, and its
    // codes expect BT.601 for the unspecified matrix.
    int y, cb, cr;  // codes at the picture's bit depth
    // True when each sample takes two bytes, as in the 10-bit format.
    bool wide;
  } cases[] = {
      {"BT.601 limited", AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, 112, 72, 58, false},
      {"BT.709 limited", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 133, 63, 52, false},
      {"BT.709 full", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, 137, 54, 41, false},
      {"BT.601 full yuvj", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, 112, 65, 48, false},
      {"BT.709 full 10-bit", AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, 548, 217, 164, true},
  };
  for (const auto& c : cases) {
    const int w = 8, h = 4;
    std::vector<uint16_t> luma(static_cast<size_t>(w) * h), cb(static_cast<size_t>(w / 2) * (h / 2)), cr(cb.size());
    std::vector<uint8_t> luma8(luma.size()), cb8(cb.size()), cr8(cr.size());
    for (auto& v : luma) v = static_cast<uint16_t>(c.y);
    for (auto& v : cb) v = static_cast<uint16_t>(c.cb);
    for (auto& v : cr) v = static_cast<uint16_t>(c.cr);
    // The 8-bit planes are filled for every case, but a wide one does not use them: its luma 548
    // would be cut to 36 here.
    for (size_t i = 0; i < luma.size(); ++i) luma8[i] = static_cast<uint8_t>(c.y);
    for (size_t i = 0; i < cb.size(); ++i) cb8[i] = static_cast<uint8_t>(c.cb), cr8[i] = static_cast<uint8_t>(c.cr);
    MediaPicture picture;
    picture.planes[0] = c.wide ? reinterpret_cast<const uint8_t*>(luma.data()) : luma8.data();
    picture.planes[1] = c.wide ? reinterpret_cast<const uint8_t*>(cb.data()) : cb8.data();
    picture.planes[2] = c.wide ? reinterpret_cast<const uint8_t*>(cr.data()) : cr8.data();
    // Strides count bytes, not samples: 10-bit luma of 8 pixels needs 16, its chroma 8.
    const int bytes = c.wide ? 2 : 1;
    picture.strides[0] = w * bytes;
    picture.strides[1] = picture.strides[2] = w / 2 * bytes;
    picture.width = w;
    picture.height = h;
    picture.pixelFormat = c.pixelFormat;
    picture.colorSpace = c.colorSpace;
    picture.colorRange = c.colorRange;
    IShapeshifter* s = CreateShapeshifter(nullptr, 0, MEDIA_FORMAT_PICTURE, w, h, MEDIA_FORMAT_RGB32, w, h,
                                          &KeepOutput, 0, nullptr);
    ASSERT_NE(s, nullptr);
    g_output.clear();
    ASSERT_EQ(s->Convert(MEDIA_FORMAT_PICTURE, w, h, reinterpret_cast<const BYTE*>(&picture), sizeof picture), 0)
        << c.name;
    ASSERT_EQ(g_output.size(), static_cast<size_t>(w * h * 4));
    // B, G, R in memory.
    EXPECT_NEAR(g_output[0], 0, 3) << c.name;
    // The tolerance of 3 is tight enough to tell the matrices apart: the BT.709 limited codes 133,
    // 63, 52 read as BT.601 would give green near 223.
    EXPECT_NEAR(g_output[1], 191, 3) << c.name;
    EXPECT_NEAR(g_output[2], 0, 3) << c.name;
    s->Release();
  }
}

TEST(Shapeshift, WritesIntoTheMemoryItIsOffered) {
  const SolidPicture red(16, 8, 81, 90, 240);
  struct Offer {
    // Filled with 0x11, a value that red output does not contain, so untouched bytes would stand
    // out.
    std::vector<uint8_t> memory = std::vector<uint8_t>(8 * 4 * 4, 0x11);
    int asked = 0;
  } offer;
  IShapeshifter* s = CreateShapeshifter(nullptr, 0, MEDIA_FORMAT_PICTURE, 16, 8, MEDIA_FORMAT_RGB32, 8, 4,
                                        &KeepOutput, 0, nullptr);
  ASSERT_NE(s, nullptr);
  // The lambda captures nothing, so it can serve as a plain function pointer, and its state
  // travels through the context. `offer` is declared first and so outlives the converter that
  // holds its address.
  s->SetTargetProvider(
      [](void* context, int format, int width, int height, int* stride) -> BYTE* {
        auto* o = static_cast<Offer*>(context);
        ++o->asked;
        // Memory is offered only for the exact target; a request for anything else would get null,
        // and the checks below would fail.
        if (format != MEDIA_FORMAT_RGB32 || width != 8 || height != 4) return nullptr;
        *stride = width * 4;
        return o->memory.data();
      },
      &offer);
  g_output.clear();
  ASSERT_EQ(s->Convert(MEDIA_FORMAT_PICTURE, 16, 8, red.data(), sizeof(MediaPicture)), 0);
  EXPECT_EQ(offer.asked, 1);
  // Byte 2 is red in the B, G, R, 0xFF layout.
  EXPECT_NEAR(offer.memory[2], 255, 8);  // red, written where it was offered
  EXPECT_EQ(g_output, offer.memory);     // and that memory went to the output
  s->Release();
}

TEST(Shapeshift, RefusesOtherSourcesAndFormats) {
  int error = 0;
  // Three refusals in turn: an unknown source format, an unknown target format and a target width
  // of 0. The last has its own code, so callers can tell a bad size from a format that is not
  // supported.
  EXPECT_EQ(CreateShapeshifter(nullptr, 0, 3, 16, 8, 0, 8, 4, &KeepOutput, 0, &error), nullptr);
  EXPECT_EQ(error, SHAPESHIFTER_ERROR_UNSUPPORTED_FORMAT);
  EXPECT_EQ(CreateShapeshifter(nullptr, 0, MEDIA_FORMAT_PICTURE, 16, 8, 9, 8, 4, &KeepOutput, 0, &error), nullptr);
  EXPECT_EQ(error, SHAPESHIFTER_ERROR_UNSUPPORTED_FORMAT);
  EXPECT_EQ(CreateShapeshifter(nullptr, 0, MEDIA_FORMAT_PICTURE, 16, 8, 0, 0, 4, &KeepOutput, 0, &error), nullptr);
  EXPECT_EQ(error, SHAPESHIFTER_ERROR_INVALID_ARGUMENT);

  IShapeshifter* s = CreateShapeshifter(nullptr, 0, MEDIA_FORMAT_PICTURE, 16, 8, 0, 8, 4, &KeepOutput, 0, &error);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->CanAcceptSource(MEDIA_FORMAT_PICTURE, 16, 8));
  // A converter is bound to the source size it was made for; another size needs a new one.
  EXPECT_FALSE(s->CanAcceptSource(MEDIA_FORMAT_PICTURE, 32, 8));
  EXPECT_FALSE(s->CanAcceptSource(0, 16, 8));
  // Only the width matters here, 32 against the converter's 16.
  const SolidPicture other(32, 8, 16, 128, 128);
  EXPECT_EQ(s->Convert(MEDIA_FORMAT_PICTURE, 32, 8, other.data(), sizeof(MediaPicture)),
            SHAPESHIFTER_RESULT_SOURCE_CHANGED);
  // The caller's size and the picture's own must agree too.
  EXPECT_EQ(s->Convert(MEDIA_FORMAT_PICTURE, 16, 8, other.data(), sizeof(MediaPicture)),
            SHAPESHIFTER_RESULT_SOURCE_CHANGED);
  // This picture also has the wrong width, yet the answer is an invalid argument: a size too small
  // for a MediaPicture must be caught before its fields are looked at.
  EXPECT_EQ(s->Convert(MEDIA_FORMAT_PICTURE, 16, 8, other.data(), 3), SHAPESHIFTER_ERROR_INVALID_ARGUMENT);
  s->Release();
}

TEST(Pictune, DecodesAClipAndFollowsAnotherSizeWithoutARestart) {
  const auto clip = MakeQuadrantClip(320, 240, 3);
  Pictures pictures;
  int error = -1;
  IPictuner* d = CreatePictuner(&pictures, 0, 320, 240, &CountPicture, &error);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(error, 0);
  for (const auto& f : clip) {
    int ow = 0, oh = 0;
    EXPECT_EQ(d->Decode(f.data.data(), static_cast<int>(f.data.size()), 320, 240, &ow, &oh, 1), 0);
    EXPECT_EQ(ow, 320);
  }
  // Three frames give three pictures, so this clip is decoded without reorder delay.
  EXPECT_EQ(pictures.count, 3);
  EXPECT_EQ(pictures.width, 320);
  EXPECT_FALSE(d->NeedsRestart());
  d->Release();

  // Made for 176 x 144, fed 320 x 240: the pictures come at their own size from this decoder.
  Pictures other;
  d = CreatePictuner(&other, 0, 176, 144, &CountPicture, &error);
  int ow = 0, oh = 0;
  EXPECT_EQ(d->Decode(clip[0].data.data(), static_cast<int>(clip[0].data.size()), 176, 144, &ow, &oh, 1), 0);
  EXPECT_EQ(ow, 320);
  EXPECT_EQ(oh, 240);
  EXPECT_FALSE(d->NeedsRestart());
  // The decoder's own size has moved from the 176 x 144 it was made with to that of the stream,
  // although the calls keep passing the old one.
  EXPECT_EQ(d->GetWidth(), 320);
  EXPECT_EQ(d->GetHeight(), 240);
  EXPECT_EQ(d->Decode(clip[1].data.data(), static_cast<int>(clip[1].data.size()), 176, 144, &ow, &oh, 2), 0);
  EXPECT_EQ(other.count, 2);
  EXPECT_EQ(other.width, 320);
  EXPECT_EQ(other.height, 240);
  // A null pointer is refused even though the length is not zero.
  EXPECT_EQ(d->Decode(nullptr, 4, 320, 240, &ow, &oh, 2), PICTUNER_ERROR_INVALID_ARGUMENT);
  d->Release();

  EXPECT_EQ(CreatePictuner(nullptr, 0, 0, 240, &CountPicture, &error), nullptr);
  EXPECT_EQ(error, PICTUNER_ERROR_INVALID_ARGUMENT);
}

TEST(Pictune, GarbageGivesNoPicture) {
  Pictures pictures;
  IPictuner* d = CreatePictuner(&pictures, 0, 64, 48, &CountPicture, nullptr);
  ASSERT_NE(d, nullptr);
  std::vector<BYTE> junk(200);
  // As 37 is odd, the 200 bytes are all different modulo 256: 11, 48, 85 and so on. Two zeros in a
  // row cannot occur, so there is no start code to find.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<BYTE>(i * 37 + 11);
  int ow = 0, oh = 0;
  const int rc = d->Decode(junk.data(), static_cast<int>(junk.size()), 64, 48, &ow, &oh, 1);
  // The decoder may swallow the junk or report it at either stage; the only firm demand is that no
  // picture comes out.
  EXPECT_TRUE(rc == 0 || rc == PICTUNER_ERROR_SEND_PACKET || rc == PICTUNER_ERROR_RECEIVE_FRAME) << std::hex << rc;
  EXPECT_EQ(pictures.count, 0);
  d->Release();
}

TEST(Sontune, FormatOtherThanTheFirstAsksForARestart) {
  int error = -1;
  ISontuner* s = CreateSontuner(nullptr, 0, 1, 16, 8000,
                                [](void*, int, int, int, const BYTE*, int, int) {}, &error);
  ASSERT_NE(s, nullptr);
  const BYTE block[80] = {};
  EXPECT_EQ(s->Decode(block, 80, 1, 16, 8000, SONTUNE_CODEC_MULAW), 0);
  EXPECT_EQ(s->Decode(block, 80, 1, 16, 8000, SONTUNE_CODEC_MULAW), 0);
  EXPECT_FALSE(s->NeedsRestart());
  // A rate of 0 or an unknown codec is a plain error, while a valid format that differs from the
  // first is reported as a change.
  EXPECT_EQ(s->Decode(block, 80, 1, 16, 0, 1), SONTUNER_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(s->Decode(block, 80, 1, 16, 8000, 7), SONTUNER_ERROR_UNKNOWN_CODEC);
  EXPECT_EQ(s->Decode(block, 80, 1, 16, 16000, SONTUNE_CODEC_MULAW), SONTUNER_RESULT_FORMAT_CHANGED);
  // The change is also remembered, so the owner can ask for it after the call.
  EXPECT_TRUE(s->NeedsRestart());
  s->Release();

  s = CreateSontuner(nullptr, 0, 1, 16, 8000, [](void*, int, int, int, const BYTE*, int, int) {}, &error);
  EXPECT_EQ(s->Decode(block, 80, 1, 16, 8000, SONTUNE_CODEC_ALAW), 0);
  // The codec belongs to the format: here it is the only thing that differs from the first block.
  EXPECT_EQ(s->Decode(block, 80, 1, 16, 8000, SONTUNE_CODEC_MULAW), SONTUNER_RESULT_FORMAT_CHANGED);
  s->Release();
  EXPECT_EQ(CreateSontuner(nullptr, 0, 0, 16, 8000, [](void*, int, int, int, const BYTE*, int, int) {}, &error),
            nullptr);
  EXPECT_EQ(error, SONTUNER_ERROR_INVALID_ARGUMENT);
}

TEST(Limn, DrawsOntoTheSurfaceAndRefusesWhatDoesNotFit) {
  EXPECT_EQ(GetMostSuitableFormat(0), MEDIA_FORMAT_RGB32);
  int error = 0;
  EXPECT_EQ(CreateLimner(0, nullptr, MEDIA_FORMAT_RGB32, &error), nullptr);
  EXPECT_EQ(error, LIMNER_ERROR_NO_SURFACE);
  CRecordingCellSurface surface(40, 30);
  // The converter can write RGB24, but the drawer takes only what the surface can show, here
  // RGB32.
  EXPECT_EQ(CreateLimner(0, &surface, MEDIA_FORMAT_RGB24, &error), nullptr);
  EXPECT_EQ(error, LIMNER_ERROR_UNSUPPORTED_FORMAT);

  ILimner* l = CreateLimner(0, &surface, MEDIA_FORMAT_RGB32, &error);
  ASSERT_NE(l, nullptr);
  std::vector<uint32_t> px(8 * 6, 0xFF123456);
  // One byte short of the 192 that 8 x 6 pixels of four bytes need.
  EXPECT_EQ(l->Draw(8, 6, reinterpret_cast<const BYTE*>(px.data()), 8 * 6 * 4 - 1, 0, 0, 0, 1.0f, 1.0f),
            LIMNER_ERROR_PICTURE_SIZE);
  EXPECT_EQ(l->Draw(0, 6, reinterpret_cast<const BYTE*>(px.data()), 8 * 6 * 4, 0, 0, 0, 1.0f, 1.0f),
            LIMNER_ERROR_INVALID_ARGUMENT);
  // Refused pictures must leave the surface untouched.
  EXPECT_EQ(surface.GetCounts().frames, 0);
  EXPECT_EQ(l->Draw(8, 6, reinterpret_cast<const BYTE*>(px.data()), 8 * 6 * 4, 0, 0, 0, 1.0f, 1.0f), 0);
  EXPECT_EQ(l->GetSourceWidth(), 8);
  EXPECT_EQ(l->GetSourceHeight(), 6);
  // The target size comes from the surface, 40 x 30, not from the picture.
  EXPECT_EQ(l->GetTargetWidth(), 40);
  // The last pixel of the 8 x 6 picture, so the whole of it has arrived unscaled.
  EXPECT_EQ(surface.Snapshot().FramePixel(7, 5), 0xFF123456u);
  surface.SetMessage({CellText{0, 0, "over"}});
  // Redrawing repaints the picture already there and takes away the message laid over it.
  l->Redraw();
  EXPECT_EQ(surface.GetCounts().repaints, 1);
  EXPECT_TRUE(surface.Snapshot().messages.empty());
  surface.SetClientSize(20, 10);
  // Tells the drawer to read the surface's size again after it has changed.
  l->OnTargetChanged();
  EXPECT_EQ(l->GetTargetWidth(), 20);
  EXPECT_EQ(l->GetTargetHeight(), 10);
  l->SetFlag(9);
  EXPECT_EQ(l->GetFlag(), 9);
  l->Release();
}

TEST(Limn, APictureLargerThanTheCellIsScaledDownBeforeTheWindowPaintsIt) {
  struct Case {
    const char* name;
    int clientWidth, clientHeight;
    int shownWidth, shownHeight;  // of the frame the surface holds
  };
  // 16 x 8 pictures: larger than the cell in both or one direction, of its size, smaller.
  const Case cases[] = {
      {"smaller cell", 12, 6, 12, 6},
      {"narrower cell", 10, 8, 10, 8},
      {"cell of its size", 16, 8, 16, 8},
      {"larger cell", 40, 30, 16, 8},
      {"wider and lower cell", 20, 4, 16, 8},
  };
  const uint32_t colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
  for (const Case& c : cases) {
    CRecordingCellSurface surface(c.clientWidth, c.clientHeight);
    int error = 0;
    ILimner* l = CreateLimner(0, &surface, MEDIA_FORMAT_RGB32, &error);
    ASSERT_NE(l, nullptr);
    for (int round = 0; round < 2; ++round) {  // the second picture reuses what the first set up
      int stride = 0;
      BYTE* buffer = l->GetDrawBuffer(MEDIA_FORMAT_RGB32, 16, 8, &stride);
      ASSERT_NE(buffer, nullptr) << c.name;
      ASSERT_EQ(stride, 64) << c.name;
      for (int y = 0; y < 8; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(buffer + y * stride);
        for (int x = 0; x < 16; ++x) row[x] = colours[(y < 4 ? 0 : 2) + (x < 8 ? 0 : 1)];
      }
      ASSERT_EQ(l->Draw(16, 8, buffer, 16 * 8 * 4, 0, 0, 0, 1.0f, 1.0f), 0) << c.name;
    }
    EXPECT_EQ(l->GetSourceWidth(), 16) << c.name;
    EXPECT_EQ(surface.GetCounts().copiedFrames, 0) << c.name;
    const CellSurfaceSnapshot s = surface.Snapshot();
    ASSERT_EQ(s.frameWidth, c.shownWidth) << c.name;
    ASSERT_EQ(s.frameHeight, c.shownHeight) << c.name;
    // Every pixel keeps the colour of the quadrant it lies in.
    for (int y = 0; y < s.frameHeight; ++y) {
      for (int x = 0; x < s.frameWidth; ++x) {
        const int q = (2 * y < s.frameHeight ? 0 : 2) + (2 * x < s.frameWidth ? 0 : 1);
        ASSERT_EQ(s.FramePixel(x, y), colours[q]) << c.name << " at " << x << "," << y;
      }
    }
    l->Release();
  }
}
