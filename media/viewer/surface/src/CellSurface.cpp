/*
 * Keeps one cell's picture under m_mutex and passes it from the drawers to the paint. A drawing
 * call changes the state in one locked section, where MarkChangedLocked decides whether a repaint
 * must be asked for, and Notify runs the hook after the unlock. Snapshot copies the state out,
 * sharing the frame's pixels instead of copying them, and rearms the notice. Pixel buffers move
 * between m_back, m_next and m_frame. Locks nest in the order m_notifyMutex, m_mutex, m_holdLock,
 * so Notify must not be called with m_mutex held. The recording surface counts a call, then passes
 * it to the base.
 */
#include "glimp/CellSurface.h"

#include <cstring>
#include <new>
#include <utility>

uint32_t CellSurfaceSnapshot::FramePixel(int x, int y) const {
  if (!frame || x < 0 || y < 0 || x >= frameWidth || y >= frameHeight) return 0;
  // Rows lie without gaps: in a frame 4 pixels wide, (1, 2) is element 2 * 4 + 1 = 9.
  return (*frame)[static_cast<size_t>(y) * static_cast<size_t>(frameWidth) + static_cast<size_t>(x)];
}

CCellSurface::CCellSurface() = default;

// Takes the pointer by reference, since a copy would itself raise the count. Once the count is 1
// it cannot rise while m_mutex is held, because a first hold is made in Snapshot under that mutex.
// The hold lock orders a reader's last access before the write that follows.
bool CCellSurface::HeldElsewhereLocked(const std::shared_ptr<CellPixels>& frame) const {
  std::lock_guard lock(*m_holdLock);
  return frame.use_count() > 1;
}

CCellSurface::~CCellSurface() = default;

void CCellSurface::SetClientSize(int width, int height) {
  std::lock_guard lock(m_mutex);
  m_clientWidth = width < 0 ? 0 : width;
  m_clientHeight = height < 0 ? 0 : height;
  m_hasClientSize = true;
}

// Asks for no repaint and leaves the picture alone. A frame records the visibility at the moment
// it is drawn, so a later change does not alter how its loss is counted.
void CCellSurface::SetVisible(bool visible) {
  std::lock_guard lock(m_mutex);
  m_visible = visible;
}

void CCellSurface::SetTextMetrics(CellFont font, const CellTextMetrics& metrics) {
  std::lock_guard lock(m_mutex);
  m_metrics[static_cast<int>(font)] = metrics;
}

void CCellSurface::SetRepaintNotify(std::function<void()> notify) {
  std::lock_guard notifyLock(m_notifyMutex);
  m_notify = std::move(notify);
  // A change made before the hook was set must still reach the new widget.
  std::lock_guard lock(m_mutex);
  // Had an earlier notice been left pending, MarkChangedLocked would answer false from then on and
  // the new hook would not be called.
  m_repaintPending = false;
}

void CCellSurface::SetKeepUnpaintedFrame(bool keep) {
  std::lock_guard lock(m_mutex);
  m_keepUnpainted = keep;
}

CellSurfaceSnapshot CCellSurface::Snapshot() {
  CellSurfaceSnapshot s;
  bool notify = false;
  std::unique_lock lock(m_mutex);
  // Cleared before the copy, so the MarkChangedLocked call below for a kept frame finds nothing
  // pending and answers true.
  m_repaintPending = false;
  s.painted = m_painted;
  s.clientWidth = m_clientWidth;
  s.clientHeight = m_clientHeight;
  if (m_frameShown && m_frame) {
    s.frame = CellFrameHold(m_frame, m_holdLock);
    s.frameWidth = m_frameWidth;
    s.frameHeight = m_frameHeight;
    s.frameStamp = m_frameStamp;
    // A second snapshot of the same frame must not count it as taken again.
    if (m_frameStamp != 0 && !m_frameTaken) {
      m_frameTaken = true;
      ++m_stamps.taken;
    }
  }
  s.messages = m_messages;
  for (int i = 0; i < kOverlayLines; ++i) {
    if (m_overlaySet[i]) s.overlay.push_back(m_overlay[i]);
  }
  s.selectionFrame = m_selectionFrame;
  // Read before a kept frame moves up, so the serial belongs to the picture copied here.
  s.serial = m_serial;
  if (m_next) {
    // The frame drawn behind the one this snapshot holds is shown by the next one.
    m_frame = std::move(m_next);
    m_frameWidth = m_nextWidth;
    m_frameHeight = m_nextHeight;
    m_frameStamp = m_nextStamp;
    m_frameTaken = false;
    m_frameDrawnVisible = m_nextDrawnVisible;
    m_frameShown = true;
    m_nextStamp = 0;
    notify = MarkChangedLocked();
  }
  lock.unlock();
  if (notify) Notify();
  return s;
}

CCellSurface::FrameStamps CCellSurface::GetFrameStamps() const {
  std::lock_guard lock(m_mutex);
  return m_stamps;
}

void CCellSurface::Clear() {
  bool notify;
  {
    std::lock_guard lock(m_mutex);
    DropNextLocked();
    RetireFrameLocked();
    m_painted = false;
    m_frameShown = false;
    m_frame.reset();
    m_frameWidth = m_frameHeight = 0;
    ClearTextsLocked();
    notify = MarkChangedLocked();
  }
  if (notify) Notify();
}

bool CCellSurface::GetClientSize(int* width, int* height) const {
  std::lock_guard lock(m_mutex);
  // The outputs are filled even when the answer is false; they are then 0. Either pointer may be
  // null.
  if (width) *width = m_clientWidth;
  if (height) *height = m_clientHeight;
  return m_hasClientSize;
}

bool CCellSurface::IsVisible() const {
  std::lock_guard lock(m_mutex);
  return m_visible;
}

CellTextMetrics CCellSurface::GetTextMetrics(CellFont font) const {
  std::lock_guard lock(m_mutex);
  return m_metrics[static_cast<int>(font)];
}

void CCellSurface::FillBlack() {
  bool notify;
  {
    std::lock_guard lock(m_mutex);
    DropNextLocked();
    RetireFrameLocked();
    m_painted = true;
    // The pixels stay in m_frame, so a later DrawFrame can reuse the memory; RepaintFrame goes by
    // this flag and refuses.
    m_frameShown = false;
    ClearTextsLocked();
    notify = MarkChangedLocked();
  }
  if (notify) Notify();
}

void CCellSurface::DrawFrame(const uint8_t* pixels, int width, int height, int stride) {
  if (pixels == nullptr || width < 1 || height < 1 || stride < width * 4) return;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  bool notify;
  {
    std::lock_guard lock(m_mutex);
    const bool keep = KeepsNextLocked();
    // Also needed when nothing is to be kept: after a switch to hidden, a new frame replaces both
    // the kept one, counted here, and the untaken one shown, counted in RetireFrameLocked.
    DropNextLocked();
    if (keep) {
      m_next = std::make_shared<CellPixels>();
    } else if (!m_frame || HeldElsewhereLocked(m_frame)) {
      // A snapshot may still hold the old picture: give it up rather than write under it.
      m_frame = std::make_shared<CellPixels>();
    }
    CellPixels& target = keep ? *m_next : *m_frame;
    target.resize(count);
    uint32_t* out = target.data();
    for (int y = 0; y < height; ++y) {
      // Copied row by row because the source may have padding: at width 3 and stride 16, 12 bytes
      // are taken and 4 skipped. The lock held here keeps a snapshot from taking a half-written
      // frame.
      std::memcpy(out + static_cast<size_t>(y) * width, pixels + static_cast<size_t>(y) * stride,
                  static_cast<size_t>(width) * 4);
    }
    if (keep) {
      KeepNextLocked(width, height);
    } else {
      ShowFrameLocked(width, height);
    }
    notify = MarkChangedLocked();
  }
  if (notify) Notify();
}

uint32_t* CCellSurface::BackBuffer(int width, int height) {
  if (width < 1 || height < 1) return nullptr;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::shared_ptr<CellPixels> back;
  {
    std::lock_guard lock(m_mutex);
    // While the buffer is out for sizing m_back is empty, so a present in that time is refused. If
    // the allocation fails it stays empty.
    back = std::move(m_back);
  }
  // Sized outside the lock: a new picture size costs one allocation, not a wait for painters.
  try {
    if (!back) back = std::make_shared<CellPixels>();
    back->resize(count);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // A reused buffer still has old pixels in it, so the drawer must write the whole picture before
  // presenting it.
  uint32_t* pixels = back->data();
  std::lock_guard lock(m_mutex);
  m_back = std::move(back);
  m_backWidth = width;
  m_backHeight = height;
  return pixels;
}

bool CCellSurface::PresentBackBuffer(const void* pixels, int width, int height) {
  bool notify;
  {
    std::lock_guard lock(m_mutex);
    if (!m_back || pixels == nullptr || pixels != m_back->data() || width != m_backWidth || height != m_backHeight) {
      return false;
    }
    const bool keep = KeepsNextLocked();
    DropNextLocked();
    if (keep) {
      // The frame shown has not been painted yet: this one waits behind it.
      m_next = std::move(m_back);
      // BackBuffer refuses sizes below 1, so a size of 0 matches no buffer it gave out: another
      // present needs a new BackBuffer call first.
      m_backWidth = m_backHeight = 0;
      KeepNextLocked(width, height);
    } else {
      PresentLocked(width, height);
    }
    notify = MarkChangedLocked();
  }
  if (notify) Notify();
  return true;
}

void CCellSurface::PresentLocked(int width, int height) {
  // The new picture moves to the front without a copy and the old one, if any, lands in m_back.
  std::swap(m_frame, m_back);
  // A snapshot still painting the old picture keeps it; the next back buffer is a new one.
  if (m_back && HeldElsewhereLocked(m_back)) m_back.reset();
  m_backWidth = m_backHeight = 0;
  ShowFrameLocked(width, height);
}

// True while the frame shown still waits for its first snapshot. After a black fill or a clear
// there is no such frame, and the next one is shown directly.
bool CCellSurface::KeepsNextLocked() const {
  return m_keepUnpainted && m_visible && m_frameShown && m_frame && m_frameStamp != 0 && !m_frameTaken;
}

void CCellSurface::KeepNextLocked(int width, int height) {
  m_nextWidth = width;
  m_nextHeight = height;
  m_nextStamp = ++m_stamps.shown;
  m_nextDrawnVisible = m_visible;
  // Texts drawn from now on belong to the kept frame; those before it are covered by it.
  ClearTextsLocked();
}

void CCellSurface::CountLostLocked(bool drawnVisible) {
  ++m_stamps.lost;
  if (drawnVisible) ++m_stamps.lostVisible;
}

void CCellSurface::DropNextLocked() {
  if (!m_next) return;
  if (m_nextStamp != 0) CountLostLocked(m_nextDrawnVisible);
  m_next.reset();
  m_nextStamp = 0;
}

// Setting the stamp to 0 keeps a loss from being counted twice, as when Clear follows FillBlack.
void CCellSurface::RetireFrameLocked() {
  if (m_frameStamp != 0 && !m_frameTaken) CountLostLocked(m_frameDrawnVisible);
  m_frameStamp = 0;
  m_frameTaken = false;
}

void CCellSurface::ShowFrameLocked(int width, int height) {
  // Must come before the new stamp and visibility are stored, as the loss count reads those of the
  // old frame.
  RetireFrameLocked();
  m_frameStamp = ++m_stamps.shown;
  m_frameDrawnVisible = m_visible;
  m_frameWidth = width;
  m_frameHeight = height;
  m_frameShown = true;
  m_painted = true;
  ClearTextsLocked();
}

// Gives no new stamp, so a repaint does not count as another frame shown; the serial still rises.
bool CCellSurface::RepaintFrame() {
  bool notify;
  {
    std::lock_guard lock(m_mutex);
    if (!m_frameShown || !m_frame) return false;
    ClearTextsLocked();
    notify = MarkChangedLocked();
  }
  if (notify) Notify();
  return true;
}

void CCellSurface::SetMessage(std::vector<CellText> lines) {
  bool notify;
  {
    std::lock_guard lock(m_mutex);
    m_painted = true;
    m_messages = std::move(lines);
    notify = MarkChangedLocked();
  }
  if (notify) Notify();
}

// Compares and replaces under one lock, so no other drawer can get in between. Lines match only if
// position, text, font and colours all agree. The m_painted test matters after Clear, when an
// empty `expected` would otherwise match and change an idle cell.
bool CCellSurface::ReplaceMessage(const std::vector<CellText>& expected, std::vector<CellText> lines) {
  bool notify;
  {
    std::lock_guard lock(m_mutex);
    if (!m_painted || m_messages != expected) return false;
    m_messages = std::move(lines);
    notify = MarkChangedLocked();
  }
  if (notify) Notify();
  return true;
}

void CCellSurface::SetOverlayLine(int line, CellText text) {
  if (line < 1 || line > kOverlayLines) return;
  bool notify;
  {
    std::lock_guard lock(m_mutex);
    m_painted = true;
    m_overlay[line - 1] = std::move(text);
    m_overlaySet[line - 1] = true;
    notify = MarkChangedLocked();
  }
  if (notify) Notify();
}

void CCellSurface::DrawSelectionFrame() {
  bool notify;
  {
    std::lock_guard lock(m_mutex);
    m_painted = true;
    m_selectionFrame = true;
    notify = MarkChangedLocked();
  }
  if (notify) Notify();
}

void CCellSurface::ClearTextsLocked() {
  m_messages.clear();
  // The old texts remain in their slots; Snapshot skips them by these flags.
  for (bool& set : m_overlaySet) set = false;
  m_selectionFrame = false;
}

// Three changes before a snapshot raise the serial by 3 but answer true, false, false. A caller
// that gets true must call Notify, or the pending flag silences later changes until a snapshot or
// a new hook clears it.
bool CCellSurface::MarkChangedLocked() {
  ++m_serial;
  if (m_repaintPending) return false;
  m_repaintPending = true;
  return true;
}

void CCellSurface::Notify() {
  std::lock_guard notifyLock(m_notifyMutex);
  if (m_notify) {
    // Runs with m_notifyMutex held, so the hook must not replace itself or draw on this surface:
    // either could lock that mutex again on the same thread.
    m_notify();
  } else {
    // Nobody to tell: the next hook or snapshot starts afresh.
    std::lock_guard lock(m_mutex);
    m_repaintPending = false;
  }
}

// ---- recording surface ----

CRecordingCellSurface::CRecordingCellSurface(int width, int height, CellTextMetrics metrics) {
  SetClientSize(width, height);
  SetVisible(true);
  SetTextMetrics(CellFont::Overlay, metrics);
  SetTextMetrics(CellFont::Message, metrics);
}

void CRecordingCellSurface::FillBlack() {
  {
    std::lock_guard lock(m_recordMutex);
    ++m_counts.fillBlack;
  }
  // Called after the record lock is released, since the base may run the hook and a hook that
  // reads the counts would otherwise block.
  CCellSurface::FillBlack();
}

void CRecordingCellSurface::DrawFrame(const uint8_t* pixels, int width, int height, int stride) {
  {
    std::lock_guard lock(m_recordMutex);
    // Counts the call even if the base then ignores it for a bad size or null pixels.
    ++m_counts.frames;
    ++m_counts.copiedFrames;
    m_frameSizes.emplace_back(width, height);
  }
  CCellSurface::DrawFrame(pixels, width, height, stride);
}

bool CRecordingCellSurface::PresentBackBuffer(const void* pixels, int width, int height) {
  // Counted before the repaint notice goes out, as DrawFrame is; taken back when refused.
  {
    std::lock_guard lock(m_recordMutex);
    ++m_counts.frames;
    m_frameSizes.emplace_back(width, height);
  }
  if (CCellSurface::PresentBackBuffer(pixels, width, height)) return true;
  std::lock_guard lock(m_recordMutex);
  --m_counts.frames;
  m_frameSizes.pop_back();
  return false;
}

bool CRecordingCellSurface::RepaintFrame() {
  {
    std::lock_guard lock(m_recordMutex);
    ++m_counts.repaints;
  }
  return CCellSurface::RepaintFrame();
}

// ReplaceMessage is not virtual and does not come through here, so its lines are missing from the
// history.
void CRecordingCellSurface::SetMessage(std::vector<CellText> lines) {
  {
    std::lock_guard lock(m_recordMutex);
    ++m_counts.messages;
    m_messageHistory.push_back(lines);
  }
  CCellSurface::SetMessage(std::move(lines));
}

void CRecordingCellSurface::SetOverlayLine(int line, CellText text) {
  {
    std::lock_guard lock(m_recordMutex);
    ++m_counts.overlayLines;
  }
  CCellSurface::SetOverlayLine(line, std::move(text));
}

void CRecordingCellSurface::DrawSelectionFrame() {
  {
    std::lock_guard lock(m_recordMutex);
    ++m_counts.selectionFrames;
  }
  CCellSurface::DrawSelectionFrame();
}

CRecordingCellSurface::Counts CRecordingCellSurface::GetCounts() const {
  std::lock_guard lock(m_recordMutex);
  // Returned by value, so the caller's figures stay fixed while drawers go on counting.
  return m_counts;
}

std::vector<std::pair<int, int>> CRecordingCellSurface::GetFrameSizes() const {
  std::lock_guard lock(m_recordMutex);
  return m_frameSizes;
}

std::vector<std::vector<CellText>> CRecordingCellSurface::GetMessageHistory() const {
  std::lock_guard lock(m_recordMutex);
  return m_messageHistory;
}
