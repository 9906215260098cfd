/*
 * Shows RGB32 pictures on a borrowed cell surface, with or without a copy. A caller may first take
 * the back buffer from GetDrawBuffer, write a picture there and pass the same pointer and size to
 * Draw, which then tries to swap it in; other memory is copied. The target size is only a cached
 * client area for callers to read.
 */
#include "media/Limn.h"

#include <new>

#include "glimp/CellSurface.h"

namespace {

class CLimner final : public ILimner {
 public:
  explicit CLimner(CCellSurface* surface) : m_surface(surface) {}

  int Draw(int viewWidth, int viewHeight, const BYTE* data, int size, int, int, int, float, float) override {
    if (!data || viewWidth < 1 || viewHeight < 1) return LIMNER_ERROR_INVALID_ARGUMENT;
    // A 640 x 480 picture needs 640 * 480 * 4 = 1228800 bytes. The zero test matters because a
    // byte count of 0 would let any non-negative size through.
    if (size < MediaFormat_FrameBytes(MEDIA_FORMAT_RGB32, viewWidth, viewHeight) ||
        MediaFormat_FrameBytes(MEDIA_FORMAT_RGB32, viewWidth, viewHeight) == 0) {
      return LIMNER_ERROR_PICTURE_SIZE;
    }
    m_sourceWidth = viewWidth;
    m_sourceHeight = viewHeight;
    // Asks again on each draw while the cached size is 0 x 0; later resizes arrive only through
    // OnTargetChanged.
    if (m_targetWidth == 0 && m_targetHeight == 0) OnTargetChanged();
    // A picture converted into the back buffer is shown by a swap; any other is copied.
    if (!m_surface->PresentBackBuffer(data, viewWidth, viewHeight)) {
      m_surface->DrawFrame(data, viewWidth, viewHeight, viewWidth * 4);
    }
    return 0;
  }

  BYTE* GetDrawBuffer(int format, int width, int height, int* stride) override {
    if (format != MEDIA_FORMAT_RGB32 || MediaFormat_FrameBytes(MEDIA_FORMAT_RGB32, width, height) == 0) return nullptr;
    uint32_t* pixels = m_surface->BackBuffer(width, height);
    if (!pixels) return nullptr;
    // In bytes, without row padding: width 640 gives 2560.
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
  // Not owned: Release deletes only the drawer, so the surface must outlive it.
  CCellSurface* m_surface;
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
