#include "media/Limn.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "glimp/CellSurface.h"

namespace {

// The source row or column whose centre lies nearest the centre of target row or column `i`.
int NearestSource(int i, int sourceCount, int targetCount) {
  return static_cast<int>((2LL * i + 1) * sourceCount / (2LL * targetCount));
}

// Nearest-pixel scaling, as an unsmoothed paint scales. `columns` holds the source column of
// each target column. The converter writes its packed pictures with streaming stores, so the
// source is in memory, not in this core's cache: the rows about 4 KB ahead are asked for while
// a row is scaled, so their loads overlap instead of each waiting its turn (half the scale's
// time at 160x90).
void ScaleNearest(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dst, int dstWidth, int dstHeight,
                  const std::vector<int>& columns) {
  constexpr size_t kLine = 64;
  const size_t rowBytes = static_cast<size_t>(srcWidth) * 4;
  const int ahead = static_cast<int>(std::max<size_t>(1, 4096 / rowBytes));
  const int* column = columns.data();
  for (int y = 0; y < dstHeight; ++y) {
    if (y + ahead < dstHeight) {
      const auto* next = reinterpret_cast<const char*>(
          src + static_cast<size_t>(NearestSource(y + ahead, srcHeight, dstHeight)) * static_cast<size_t>(srcWidth));
      for (size_t at = 0; at < rowBytes; at += kLine) __builtin_prefetch(next + at);
    }
    const int sy = NearestSource(y, srcHeight, dstHeight);
    const uint32_t* row = src + static_cast<size_t>(sy) * static_cast<size_t>(srcWidth);
    uint32_t* out = dst + static_cast<size_t>(y) * static_cast<size_t>(dstWidth);
    for (int x = 0; x < dstWidth; ++x) out[x] = row[column[x]];
  }
}

class CLimner final : public ILimner {
 public:
  explicit CLimner(CCellSurface* surface) : m_surface(surface) {}

  int Draw(int viewWidth, int viewHeight, const BYTE* data, int size, int, int, int, float, float) override {
    if (!data || viewWidth < 1 || viewHeight < 1) return LIMNER_ERROR_INVALID_ARGUMENT;
    if (size < MediaFormat_FrameBytes(MEDIA_FORMAT_RGB32, viewWidth, viewHeight) ||
        MediaFormat_FrameBytes(MEDIA_FORMAT_RGB32, viewWidth, viewHeight) == 0) {
      return LIMNER_ERROR_PICTURE_SIZE;
    }
    m_sourceWidth = viewWidth;
    m_sourceHeight = viewHeight;
    if (m_targetWidth == 0 && m_targetHeight == 0) OnTargetChanged();
    const bool converted = data == reinterpret_cast<const BYTE*>(m_scratch.data()) && viewWidth == m_scratchWidth &&
                           viewHeight == m_scratchHeight;
    if (converted && PresentScaled(viewWidth, viewHeight)) {
      return 0;
    }
    // A picture converted into the back buffer is shown by a swap; any other is copied.
    if (!m_surface->PresentBackBuffer(data, viewWidth, viewHeight)) {
      m_surface->DrawFrame(data, viewWidth, viewHeight, viewWidth * 4);
    }
    return 0;
  }

  BYTE* GetDrawBuffer(int format, int width, int height, int* stride) override {
    if (format != MEDIA_FORMAT_RGB32 || MediaFormat_FrameBytes(MEDIA_FORMAT_RGB32, width, height) == 0) return nullptr;
    // A picture larger than the client area is converted here and scaled down on this thread,
    // while its pixels are still in this core's cache; the window's paint then copies a picture
    // of its own size instead of scaling one another core wrote.
    int clientWidth = 0, clientHeight = 0;
    if (m_surface->GetClientSize(&clientWidth, &clientHeight) && clientWidth > 0 && clientHeight > 0 &&
        clientWidth <= width && clientHeight <= height && (clientWidth < width || clientHeight < height)) {
      try {
        m_scratch.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
      } catch (const std::bad_alloc&) {
        m_scratchWidth = m_scratchHeight = 0;
        return nullptr;
      }
      m_scratchWidth = width;
      m_scratchHeight = height;
      m_scaledWidth = clientWidth;
      m_scaledHeight = clientHeight;
      if (stride) *stride = width * 4;
      return reinterpret_cast<BYTE*>(m_scratch.data());
    }
    m_scratchWidth = m_scratchHeight = 0;
    uint32_t* pixels = m_surface->BackBuffer(width, height);
    if (!pixels) return nullptr;
    if (stride) *stride = width * 4;
    return reinterpret_cast<BYTE*>(pixels);
  }

  void SetFlag(BYTE flag) override { m_flag = flag; }

  void OnTargetChanged() override {
    int w = 0, h = 0;
    m_surface->GetClientSize(&w, &h);
    m_targetWidth = w;
    m_targetHeight = h;
  }

  void Redraw() override { m_surface->RepaintFrame(); }
  void Release() override { delete this; }
  int GetFlag() override { return m_flag; }
  int GetSourceWidth() override { return m_sourceWidth; }
  int GetSourceHeight() override { return m_sourceHeight; }
  int GetTargetWidth() override { return m_targetWidth; }
  int GetTargetHeight() override { return m_targetHeight; }

 protected:
  ~CLimner() override = default;

 private:
  // The scratch picture scaled to the client size it was converted for, into the surface's
  // back buffer; false when the surface has none to give.
  bool PresentScaled(int width, int height) {
    uint32_t* back = m_surface->BackBuffer(m_scaledWidth, m_scaledHeight);
    if (!back) return false;
    if (m_columnsFor != std::make_pair(width, m_scaledWidth)) {
      m_columns.resize(static_cast<size_t>(m_scaledWidth));
      for (int x = 0; x < m_scaledWidth; ++x) {
        m_columns[static_cast<size_t>(x)] = NearestSource(x, width, m_scaledWidth);
      }
      m_columnsFor = {width, m_scaledWidth};
    }
    ScaleNearest(m_scratch.data(), width, height, back, m_scaledWidth, m_scaledHeight, m_columns);
    return m_surface->PresentBackBuffer(back, m_scaledWidth, m_scaledHeight);
  }

  CCellSurface* m_surface;
  CellPixels m_scratch;  // the converter's output while it is scaled down here
  int m_scratchWidth = 0;
  int m_scratchHeight = 0;
  int m_scaledWidth = 0;
  int m_scaledHeight = 0;
  std::vector<int> m_columns;
  std::pair<int, int> m_columnsFor{0, 0};
  int m_flag = 0;
  int m_sourceWidth = 0;
  int m_sourceHeight = 0;
  int m_targetWidth = 0;
  int m_targetHeight = 0;
};

}  // namespace

int GetMostSuitableFormat(int /*reserved*/) { return MEDIA_FORMAT_RGB32; }

// On failure returns null with the code in *error, if given; a null surface is reported before a
// wrong format.
ILimner* CreateLimner(int /*channel*/, CCellSurface* surface, int drawFormat, int* error) {
  if (error) *error = 0;
  int rc = 0;
  if (!surface) {
    rc = LIMNER_ERROR_NO_SURFACE;
  } else if (drawFormat != MEDIA_FORMAT_RGB32) {
    rc = LIMNER_ERROR_UNSUPPORTED_FORMAT;
  }
  ILimner* limner = nullptr;
  if (rc == 0) {
    limner = new (std::nothrow) CLimner(surface);
    if (!limner) rc = LIMNER_ERROR_OUT_OF_MEMORY;
  }
  if (rc != 0 && error) *error = rc;
  return limner;
}
