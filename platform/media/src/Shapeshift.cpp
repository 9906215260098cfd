/*
 * Converts a decoder's picture to a fixed target size and format with libswscale and passes the
 * result to a callback. CreateShapeshifter checks sizes and formats; Convert builds the scaler at
 * the first picture, which brings the pixel format and colour signalling, and again when these
 * change. A packed result goes into the provider's memory if that is suitable, otherwise into the
 * converter's own buffer. A planar result passes through aligned staging planes and is packed
 * before the callback. The scaler and the buffers are reused between pictures, so one converter
 * must not run two Convert calls at once.
 */
#include "media/Shapeshift.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <new>

#include "glimp/CodecBuffer.h"

// Providers size their memory by the header's figure and the converter's own buffers use the
// other; the build stops if the two drift apart.
static_assert(SHAPESHIFTER_TARGET_PADDING == kCodecBufferPadding);

// Counts in 64 bits and answers 0 for an empty size, an unknown format or a result beyond int, so
// callers can treat 0 as a refusal. RGB32 at 40000x40000 would need 6400000000 bytes and gives 0.
int MediaFormat_FrameBytes(int format, int width, int height) {
  if (width < 1 || height < 1) return 0;
  const long long px = static_cast<long long>(width) * height;
  long long bytes = 0;
  switch (format) {
    case MEDIA_FORMAT_RGB32: bytes = px * 4; break;
    case MEDIA_FORMAT_RGB24:
    case MEDIA_FORMAT_BGR24: bytes = px * 3; break;
    case MEDIA_FORMAT_RGB565: bytes = px * 2; break;
    case MEDIA_FORMAT_YUV420P:
      // Chroma sizes round up, so odd pictures keep their last column and row: 5x3 gives 15 + 2 *
      // 3 * 2 = 27 bytes.
      bytes = px + 2LL * ((width + 1) / 2) * ((height + 1) / 2);
      break;
    default: return 0;
  }
  return bytes > 0x7FFFFFFF ? 0 : static_cast<int>(bytes);
}

namespace {

// AV_PIX_FMT_NONE doubles as the "unsupported" answer that CreateShapeshifter tests for.
AVPixelFormat TargetPixelFormat(int format) {
  switch (format) {
    case MEDIA_FORMAT_RGB32: return AV_PIX_FMT_RGB32;
    case MEDIA_FORMAT_RGB24: return AV_PIX_FMT_RGB24;
    case MEDIA_FORMAT_BGR24: return AV_PIX_FMT_BGR24;
    case MEDIA_FORMAT_RGB565: return AV_PIX_FMT_RGB565;
    case MEDIA_FORMAT_YUV420P: return AV_PIX_FMT_YUV420P;
    default: return AV_PIX_FMT_NONE;
  }
}

class CShapeshifter final : public IShapeshifter {
 public:
  CShapeshifter(void* context, int width, int height, int targetFormat, int targetWidth, int targetHeight,
                PFN_ShapeshifterOutput callback)
      : m_context(context), m_width(width), m_height(height), m_targetFormat(targetFormat),
        m_targetWidth(targetWidth), m_targetHeight(targetHeight), m_callback(callback) {}

  // Separate from the constructor, which has no way to return an error code. It refuses a target
  // whose byte count does not fit an int.
  int Open() {
    const int bytes = MediaFormat_FrameBytes(m_targetFormat, m_targetWidth, m_targetHeight);
    if (bytes == 0) return SHAPESHIFTER_ERROR_INVALID_ARGUMENT;
    m_targetBytes = static_cast<size_t>(bytes);
    return 0;
  }

  int Convert(int sourceFormat, int width, int height, const BYTE* data, int size) override {
    // The data is a MediaPicture record and not pixels, so the size must be exactly that of the
    // record.
    if (!data || size != static_cast<int>(sizeof(MediaPicture))) return SHAPESHIFTER_ERROR_INVALID_ARGUMENT;
    if (!CanAcceptSource(sourceFormat, width, height)) return SHAPESHIFTER_RESULT_SOURCE_CHANGED;
    const auto* picture = reinterpret_cast<const MediaPicture*>(data);
    // The record carries its own size besides the arguments. The scaler reads m_height rows
    // through the record's planes, so a smaller picture would be read past its end.
    if (picture->width != m_width || picture->height != m_height) return SHAPESHIFTER_RESULT_SOURCE_CHANGED;
    if (!m_scaler || picture->pixelFormat != m_sourcePixelFormat || picture->colorSpace != m_sourceColorSpace ||
        picture->colorRange != m_sourceColorRange) {
      // The scaler follows the decoder's pixel format and colour signalling; they are known
      // with the first picture.
      sws_freeContext(m_scaler);
      // These are stored before the scaler is made. If that fails, m_scaler is null and the next
      // call tries again even with the same values.
      m_sourcePixelFormat = picture->pixelFormat;
      m_sourceColorSpace = picture->colorSpace;
      m_sourceColorRange = picture->colorRange;
      m_scaler = sws_getContext(m_width, m_height, static_cast<AVPixelFormat>(picture->pixelFormat), m_targetWidth,
                                m_targetHeight, TargetPixelFormat(m_targetFormat), SWS_FAST_BILINEAR, nullptr,
                                nullptr, nullptr);
      if (!m_scaler) return SHAPESHIFTER_RESULT_SCALE_FAILED;
      SetColourDetails(*picture);
    }
    // Straight into the drawer's memory when it offers some for a packed format.
    int givenStride = 0;
    uint8_t* given = nullptr;
    // A provider describes one block with one row length, which does not fit three planes, so a
    // planar target is packed into m_target instead.
    if (m_provider && m_targetFormat != MEDIA_FORMAT_YUV420P) {
      given = m_provider(m_providerContext, m_targetFormat, m_targetWidth, m_targetHeight, &givenStride);
      // Rows closer together than one packed row would overlap: 100 pixels of RGB32 need a stride
      // of at least 400. A provider that leaves the stride at 0 is refused by the same test.
      if (givenStride < MediaFormat_FrameBytes(m_targetFormat, m_targetWidth, 1)) given = nullptr;
    }
    try {
      if (!given) m_target.resize(m_targetBytes);
      if (m_targetFormat == MEDIA_FORMAT_YUV420P) m_staging.resize(StagingBytes());
    } catch (const std::bad_alloc&) {
      return SHAPESHIFTER_ERROR_OUT_OF_MEMORY;
    }
    uint8_t* base = given ? given : m_target.data();
    uint8_t* dst[4] = {};
    int dstStride[4] = {};
    if (m_targetFormat == MEDIA_FORMAT_YUV420P) {
      // Each plane's block writes past its row end would land on the next plane's first rows,
      // already written: scale into planes of aligned rows, then pack them.
      const int cw = (m_targetWidth + 1) / 2;
      dstStride[0] = AlignedRow(m_targetWidth);
      dstStride[1] = dstStride[2] = AlignedRow(cw);
      dst[0] = m_staging.data();
      // The planes lie one after another in m_staging; these offsets must add up to what
      // StagingBytes reserves.
      dst[1] = dst[0] + PlaneBytes(dstStride[0], m_targetHeight);
      dst[2] = dst[1] + PlaneBytes(dstStride[1], (m_targetHeight + 1) / 2);
    } else {
      dst[0] = base;
      dstStride[0] = given ? givenStride : MediaFormat_FrameBytes(m_targetFormat, m_targetWidth, 1);
    }
    // The whole source goes in as one slice, so the scaler should return every target row at once.
    // With fewer, the callback is not called.
    const int rows = sws_scale(m_scaler, picture->planes, picture->strides, 0, m_height, dst, dstStride);
    if (rows != m_targetHeight) return SHAPESHIFTER_RESULT_SCALE_FAILED;
    if (m_targetFormat == MEDIA_FORMAT_YUV420P) PackPlanes(dst, dstStride, base);
    if (m_callback) {
      // In the provider's memory the size includes row padding: 10 rows of 100 RGB24 pixels at a
      // stride of 320 make 3200 bytes, not 3000.
      const int size = given ? givenStride * m_targetHeight : static_cast<int>(m_target.size());
      m_callback(m_context, m_targetWidth, m_targetHeight, base, size, 0);
    }
    return 0;
  }

  // The context is only stored, so it must stay valid as long as Convert may ask the provider. A
  // null provider returns to the converter's own buffer.
  void SetTargetProvider(PFN_ShapeshifterTarget provider, void* context) override {
    m_provider = provider;
    m_providerContext = context;
  }

  void Release() override { delete this; }

  bool CanAcceptSource(int sourceFormat, int width, int height) override {
    return sourceFormat == MEDIA_FORMAT_PICTURE && width == m_width && height == m_height;
  }

  void GetSourceFormat(int* format, int* width, int* height) override {
    if (format) *format = MEDIA_FORMAT_PICTURE;
    if (width) *width = m_width;
    if (height) *height = m_height;
  }

  void GetTargetFormat(int* format, int* width, int* height) override {
    if (format) *format = m_targetFormat;
    if (width) *width = m_targetWidth;
    if (height) *height = m_targetHeight;
  }

 protected:
  ~CShapeshifter() override { sws_freeContext(m_scaler); }

 private:
  // Rounds up to a multiple of the alignment: if that were 64, 100 would become 128 and 128 would
  // stay.
  static int AlignedRow(int bytes) {
    const int a = static_cast<int>(kCodecBufferAlignment);
    return (bytes + a - 1) / a * a;
  }
  // Both factors are widened before the multiplication, so the product is not limited to int.
  static size_t PlaneBytes(int stride, int rows) { return static_cast<size_t>(stride) * static_cast<size_t>(rows); }
  size_t StagingBytes() const {
    const int ch = (m_targetHeight + 1) / 2;
    return PlaneBytes(AlignedRow(m_targetWidth), m_targetHeight) + 2 * PlaneBytes(AlignedRow((m_targetWidth + 1) / 2), ch);
  }
  // Into the packed layout the callback hands on: Y, U, V with rows of the plane's width.
  void PackPlanes(uint8_t* const planes[4], const int strides[4], uint8_t* out) const {
    const int widths[3] = {m_targetWidth, (m_targetWidth + 1) / 2, (m_targetWidth + 1) / 2};
    const int heights[3] = {m_targetHeight, (m_targetHeight + 1) / 2, (m_targetHeight + 1) / 2};
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < heights[p]; ++y) {
        // The source advances by the aligned stride and the output by the bare width, which drops
        // the padding. A 5x3 picture leaves 15 + 6 + 6 bytes, the size MediaFormat_FrameBytes
        // gives.
        std::memcpy(out, planes[p] + PlaneBytes(strides[p], y), static_cast<size_t>(widths[p]));
        out += widths[p];
      }
    }
  }

  // The picture's own matrix and range: without them libswscale reads every source as BT.601
  // limited range (HD cameras mostly send BT.709, some full range). The "j" formats are full
  // range whatever the flag says. RGB targets are full range; a YUV target keeps the source's.
  void SetColourDetails(const MediaPicture& picture) {
    int* inverse = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 1 << 16, saturation = 1 << 16;
    // The current settings are read first so that brightness, contrast and saturation go back
    // unchanged; if they cannot be read, neutral values stand in.
    if (sws_getColorspaceDetails(m_scaler, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) < 0) {
      table = const_cast<int*>(sws_getCoefficients(SWS_CS_DEFAULT));
      brightness = 0;
      contrast = saturation = 1 << 16;
    }
    const bool full = picture.colorRange == AVCOL_RANGE_JPEG || IsFullRangeFormat(picture.pixelFormat);
    const int* coefficients = sws_getCoefficients(picture.colorSpace);
    const bool yuvTarget = m_targetFormat == MEDIA_FORMAT_YUV420P;
    // A YUV target gets the source's coefficients on both sides, so no change of matrix takes
    // place.
    sws_setColorspaceDetails(m_scaler, coefficients, full ? 1 : 0, yuvTarget ? coefficients : table,
                             yuvTarget ? (full ? 1 : 0) : 1, brightness, contrast, saturation);
  }

  static bool IsFullRangeFormat(int format) {
    switch (format) {
      case AV_PIX_FMT_YUVJ420P:
      case AV_PIX_FMT_YUVJ422P:
      case AV_PIX_FMT_YUVJ444P:
      case AV_PIX_FMT_YUVJ440P:
      case AV_PIX_FMT_YUVJ411P: return true;
      default: return false;
    }
  }

  void* m_context;
  int m_width;
  int m_height;
  int m_targetFormat;
  int m_targetWidth;
  int m_targetHeight;
  PFN_ShapeshifterOutput m_callback;
  SwsContext* m_scaler = nullptr;
  // What the current scaler was built for; Convert compares each picture with these three.
  int m_sourcePixelFormat = -1;
  int m_sourceColorSpace = -1;
  int m_sourceColorRange = -1;
  PFN_ShapeshifterTarget m_provider = nullptr;
  void* m_providerContext = nullptr;
  size_t m_targetBytes = 0;
  CodecBuffer<uint8_t> m_target;   // made when nobody offers memory to write into
  CodecBuffer<uint8_t> m_staging;  // aligned planes of a YUV target before packing
};

}  // namespace

// Returns a converter only when every check passes, otherwise null with the reason in *error. Both
// sizes are fixed for its life: a picture of another size gets SHAPESHIFTER_RESULT_SOURCE_CHANGED
// from Convert and needs a new converter.
IShapeshifter* CreateShapeshifter(void* context, int /*channel*/, int sourceFormat, int width, int height,
                                  int targetFormat, int targetWidth, int targetHeight,
                                  PFN_ShapeshifterOutput callback, int /*flags*/, int* error) {
  if (error) *error = 0;
  int rc = 0;
  if (width < 1 || height < 1 || targetWidth < 1 || targetHeight < 1 || !callback) {
    rc = SHAPESHIFTER_ERROR_INVALID_ARGUMENT;
  } else if (sourceFormat != MEDIA_FORMAT_PICTURE || TargetPixelFormat(targetFormat) == AV_PIX_FMT_NONE) {
    rc = SHAPESHIFTER_ERROR_UNSUPPORTED_FORMAT;
  }
  if (rc != 0) {
    if (error) *error = rc;
    return nullptr;
  }
  auto* s = new (std::nothrow) CShapeshifter(context, width, height, targetFormat, targetWidth, targetHeight, callback);
  if (!s) {
    if (error) *error = SHAPESHIFTER_ERROR_OUT_OF_MEMORY;
    return nullptr;
  }
  rc = s->Open();
  if (rc != 0) {
    // The destructor is protected, so even here the object can only be ended through Release.
    s->Release();
    if (error) *error = rc;
    return nullptr;
  }
  return s;
}
