#pragma once

// The cell surface: what a live-view cell shows, kept apart from the cell widget so that the
// viewer can draw from any thread. The cell widget (UI thread) tells the surface its client
// size, visibility and font metrics, and paints a snapshot of the retained picture in its paint
// handler. Drawers (viewer, Limn) change the picture from worker or SDK threads. Every change
// asks the widget for one repaint through the notify hook; further changes before the widget
// takes its snapshot ask nothing more.
//
// No Qt here: pixels are 32-bit 0xFFRRGGBB words (in memory B, G, R, 0xFF on little-endian,
// the layout of QImage::Format_RGB32 and AV_PIX_FMT_RGB32).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "glimp/CodecBuffer.h"

// The two fonts text is drawn with: the small diagnostic overlay font and the cell's own
// font for messages.
enum class CellFont { Overlay = 0, Message = 1 };

// Character height and average character width in pixels of a font, measured by the widget.
struct CellTextMetrics {
  int charHeight = 0;
  int avgCharWidth = 0;
  bool IsValid() const { return charHeight > 0 && avgCharWidth > 0; }
};

// One line of text at a pixel position (top-left of its box), clipped to the client area.
struct CellText {
  int x = 0;
  int y = 0;
  std::string text;  // UTF-8
  CellFont font = CellFont::Message;
  uint32_t textColour = 0x00FF00;  // 0xRRGGBB
  uint32_t backColour = 0x000000;  // 0xRRGGBB, filled behind the text box
  bool operator==(const CellText&) const = default;
};

// A frame's pixels, 0xFFRRGGBB, rows of the frame's width without gaps; libswscale writes
// into them, hence the codec library's padding and alignment.
using CellPixels = CodecBuffer<uint32_t>;

// A hold on a frame's pixels (shared, immutable while held). The surface draws into a frame
// again only once nobody else holds it; the last hold lets go under the surface's hold lock, so
// that moment is ordered before the surface's next write into the same pixels.
class CellFrameHold {
 public:
  CellFrameHold() = default;
  CellFrameHold(std::shared_ptr<const CellPixels> pixels, std::shared_ptr<std::mutex> lock)
      : m_pixels(std::move(pixels)), m_lock(std::move(lock)) {}
  CellFrameHold(const CellFrameHold&) = default;
  CellFrameHold(CellFrameHold&&) noexcept = default;
  CellFrameHold& operator=(CellFrameHold other) noexcept {
    reset();
    m_pixels = std::move(other.m_pixels);
    m_lock = std::move(other.m_lock);
    return *this;
  }
  ~CellFrameHold() { reset(); }

  void reset() noexcept {
    if (m_pixels && m_lock) {
      std::lock_guard lock(*m_lock);
      m_pixels.reset();
    }
    m_pixels.reset();
    m_lock.reset();
  }
  const CellPixels* get() const { return m_pixels.get(); }
  const CellPixels* operator->() const { return m_pixels.get(); }
  const CellPixels& operator*() const { return *m_pixels; }
  explicit operator bool() const { return m_pixels != nullptr; }

 private:
  std::shared_ptr<const CellPixels> m_pixels;
  std::shared_ptr<std::mutex> m_lock;
};

// The retained picture as the widget paints it, bottom layer first:
//   1. nothing drawn (painted == false): the widget paints its own idle content;
//   2. black fill of the client area;
//   3. the last frame, scaled to the whole client area;
//   4. message lines, then overlay lines;
//   5. a one-pixel red frame round the client area.
struct CellSurfaceSnapshot {
  bool painted = false;
  int clientWidth = 0;
  int clientHeight = 0;

  // Last frame (empty when none is shown). Shared, immutable once published.
  CellFrameHold frame;
  int frameWidth = 0;
  int frameHeight = 0;

  std::vector<CellText> messages;
  std::vector<CellText> overlay;
  bool selectionFrame = false;

  // Counts every change of the picture; equal serials mean an equal picture.
  uint64_t serial = 0;
  // The stamp of the frame held (see CCellSurface::FrameStamps), 0 without one.
  uint64_t frameStamp = 0;

  // Pixel of the frame at frame coordinates, 0xFFRRGGBB; 0 outside or without a frame.
  uint32_t FramePixel(int x, int y) const;
};

class CCellSurface {
 public:
  static constexpr int kOverlayLines = 7;

  // Frames on the glass. Every frame shown gets the next stamp, and the widget's paint takes
  // the stamp of the frame its snapshot holds. A frame replaced, blacked out or cleared before
  // any snapshot took it never reached the screen.
  struct FrameStamps {
    uint64_t shown = 0;        // frames drawn (DrawFrame, PresentBackBuffer)
    uint64_t taken = 0;        // of them, held by at least one snapshot
    uint64_t lost = 0;         // gone before any snapshot held them
    uint64_t lostVisible = 0;  // of the lost, those drawn while the surface was visible
  };

  CCellSurface();
  virtual ~CCellSurface();
  CCellSurface(const CCellSurface&) = delete;
  CCellSurface& operator=(const CCellSurface&) = delete;

  // ---- set by the cell widget (UI thread) ----
  // Client size in pixels; until the first call the client area counts as unreadable.
  void SetClientSize(int width, int height);
  void SetVisible(bool visible);
  void SetTextMetrics(CellFont font, const CellTextMetrics& metrics);
  // A frame drawn while the one shown still waits for its first snapshot is kept for the
  // snapshot after, instead of replacing it unseen: each snapshot that takes a frame with one
  // kept behind it moves the kept one up and asks for another repaint. One frame deep: a
  // third drawn before the kept one is shown replaces it. Off (the default): the newest frame
  // replaces the one shown. Only while visible.
  void SetKeepUnpaintedFrame(bool keep);
  // Called (from any thread, never under the surface lock) when the picture changed and no
  // repaint is pending. It must not block: post an update to the widget. Replacing or clearing
  // the hook waits until a running call of the old hook has returned.
  void SetRepaintNotify(std::function<void()> notify);
  // Copy of the picture; clears the pending repaint so the next change notifies again. Taken by
  // the widget's paint, so the frame it holds counts as shown on the screen.
  CellSurfaceSnapshot Snapshot();
  FrameStamps GetFrameStamps() const;
  // Forget the picture (the widget paints its idle content again).
  void Clear();

  // ---- read by drawers (any thread) ----
  // False when the widget never gave a size.
  bool GetClientSize(int* width, int* height) const;
  bool IsVisible() const;
  CellTextMetrics GetTextMetrics(CellFont font) const;

  // ---- drawing (any thread) ----
  virtual void FillBlack();
  // A frame of width x height pixels, `stride` bytes per row. Covers the client area, so it
  // hides message lines, overlay lines and the selection frame drawn before it.
  virtual void DrawFrame(const uint8_t* pixels, int width, int height, int stride);
  // Drawing without a copy, for one drawer at a time: BackBuffer gives a buffer of
  // width x height pixels (stride width * 4 bytes, kCodecBufferPadding spare bytes after the
  // last row, 64-byte aligned) to fill outside the surface lock, and
  // PresentBackBuffer shows it as DrawFrame would show a frame; the frame it replaces becomes
  // the next back buffer unless a snapshot still holds it. BackBuffer answers NULL for a size
  // below 1; PresentBackBuffer answers false (and shows nothing) when `pixels` is not the back
  // buffer of that size.
  uint32_t* BackBuffer(int width, int height);
  virtual bool PresentBackBuffer(const void* pixels, int width, int height);
  // Paints the last frame again (hides texts and selection frame as DrawFrame does); false
  // when no frame was drawn since the last black fill or clear.
  virtual bool RepaintFrame();
  // Replaces the message block (up to two lines).
  virtual void SetMessage(std::vector<CellText> lines);
  // Replaces the message block with `lines` only while it still is `expected` (a frame or
  // another drawer's message may have replaced it meanwhile); false when it was not.
  bool ReplaceMessage(const std::vector<CellText>& expected, std::vector<CellText> lines);
  // Replaces overlay line `line` (1 to kOverlayLines).
  virtual void SetOverlayLine(int line, CellText text);
  virtual void DrawSelectionFrame();

 protected:
  // Under the lock: drops the message lines, overlay lines and selection frame.
  void ClearTextsLocked();
  // Under the lock; the caller notifies after unlocking.
  bool MarkChangedLocked();
  // Under the lock: the frame of that size is shown; texts it covers go.
  void ShowFrameLocked(int width, int height);
  // Under the lock: the frame shown so far is no longer shown; counted lost if never taken.
  void RetireFrameLocked();
  // Under the lock: one frame went unseen by any paint.
  void CountLostLocked(bool drawnVisible);
  // Under the lock: the back buffer becomes the frame shown.
  void PresentLocked(int width, int height);
  // Under the lock: whether a frame drawn now is kept behind the one shown.
  bool KeepsNextLocked() const;
  // Under the lock: the frame just put in m_next, of that size, is kept.
  void KeepNextLocked(int width, int height);
  // Under the lock: the kept frame goes unseen (counted lost); its pixels may serve as the
  // next back buffer, since no snapshot ever held them.
  void DropNextLocked();
  void Notify();

  mutable std::mutex m_mutex;
  // Taken (inside m_mutex) to ask whether a frame is still held elsewhere; see CellFrameHold.
  std::shared_ptr<std::mutex> m_holdLock = std::make_shared<std::mutex>();
  bool HeldElsewhereLocked(const std::shared_ptr<CellPixels>& frame) const;
  int m_clientWidth = 0;
  int m_clientHeight = 0;
  bool m_hasClientSize = false;
  bool m_visible = false;
  CellTextMetrics m_metrics[2];

  bool m_painted = false;
  std::shared_ptr<CellPixels> m_frame;
  int m_frameWidth = 0;
  int m_frameHeight = 0;
  bool m_frameShown = false;
  std::shared_ptr<CellPixels> m_back;  // never in a snapshot
  int m_backWidth = 0;
  int m_backHeight = 0;
  std::vector<CellText> m_messages;
  CellText m_overlay[kOverlayLines];
  bool m_overlaySet[kOverlayLines] = {};
  bool m_selectionFrame = false;
  uint64_t m_serial = 0;
  FrameStamps m_stamps;
  uint64_t m_frameStamp = 0;        // of the frame shown, 0 none
  bool m_frameTaken = false;        // a snapshot held it
  bool m_frameDrawnVisible = false;
  bool m_keepUnpainted = false;
  std::shared_ptr<CellPixels> m_next;  // kept behind the frame shown; never in a snapshot
  int m_nextWidth = 0;
  int m_nextHeight = 0;
  uint64_t m_nextStamp = 0;
  bool m_nextDrawnVisible = false;
  bool m_repaintPending = false;

  std::mutex m_notifyMutex;  // held while the hook runs and while it is replaced
  std::function<void()> m_notify;
};

// A surface for tests: counts the drawing calls and keeps every frame drawn.
class CRecordingCellSurface : public CCellSurface {
 public:
  struct Counts {
    int fillBlack = 0;
    int frames = 0;
    int copiedFrames = 0;  // frames that came through DrawFrame (a copy), not a back buffer
    int repaints = 0;
    int messages = 0;
    int overlayLines = 0;
    int selectionFrames = 0;
  };

  // A visible surface of the given client size with the given metrics for both fonts.
  CRecordingCellSurface(int width, int height, CellTextMetrics metrics = {12, 6});

  void FillBlack() override;
  void DrawFrame(const uint8_t* pixels, int width, int height, int stride) override;
  bool PresentBackBuffer(const void* pixels, int width, int height) override;
  bool RepaintFrame() override;
  void SetMessage(std::vector<CellText> lines) override;
  void SetOverlayLine(int line, CellText text) override;
  void DrawSelectionFrame() override;

  Counts GetCounts() const;
  // Width and height of every frame drawn, in order.
  std::vector<std::pair<int, int>> GetFrameSizes() const;
  // Every message block in the order drawn.
  std::vector<std::vector<CellText>> GetMessageHistory() const;

 private:
  mutable std::mutex m_recordMutex;
  Counts m_counts;
  std::vector<std::pair<int, int>> m_frameSizes;
  std::vector<std::vector<CellText>> m_messageHistory;
};
