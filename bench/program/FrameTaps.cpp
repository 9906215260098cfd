/*
 * Forwarding wrappers stand in for the viewer's decoder, converter and drawer, and report to one
 * shared object that counts frames per surface. With timing on, a frame is followed by two
 * lookups: its send time is stored under channel and PTS, and the hash of its delivered bytes
 * leads to that same key. The decoder's wrapper finds the key by hash and leaves it in
 * thread-local state, where the draw made inside the decode call, on the same thread, picks it up.
 * The draw marks the surface as pending, and the next paint event of its watched cell window
 * settles that mark.
 */
#include "FrameTaps.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <string_view>

#include "BareWall.h"
#include "glimp/CellSurface.h"
#include "glimp/GlimpTesting.h"
#include "media/Limn.h"
#include "media/Pictune.h"
#include "media/Shapeshift.h"

namespace programbench {

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

namespace {

// The frame a viewer thread is decoding, from its decoder's Decode to the draw inside it.
thread_local bool t_known = false;
// Meaningful only while t_known is true; AfterDecode leaves the old value behind.
thread_local uint64_t t_key = 0;

// Hashes the bytes in place, without copying. Callers rule out sizes of zero or less first, since
// a negative one would turn into a huge length in the cast.
size_t HashOf(const uint8_t* data, int size) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(size)));
}

// Release ends the real decoder and then deletes the wrapper itself, so a wrapper must come from
// new and must not be touched afterwards. The other two wrappers follow the same rule.
class TappedPictuner : public IPictuner {
 public:
  explicit TappedPictuner(IPictuner* real) : m_real(real) {}
  int Decode(const BYTE* data, int size, int width, int height, int* outWidth, int* outHeight,
             int frameType) override {
    // Must come before the real call: the draw runs inside it and reads the thread-local key set
    // here.
    FrameTaps::Get().BeforeDecode(data, size);
    // The thread's clock is read only for the split: each read is a system call the paced bare
    // does not make either.
    const bool split = FrameTaps::Get().Split();
    const double before = split ? barewall::ThreadCpuSeconds() : 0.0;
    const int result = m_real->Decode(data, size, width, height, outWidth, outHeight, frameType);
    if (split) FrameTaps::Get().AddDecodeCallCpu(barewall::ThreadCpuSeconds() - before);
    // Forgets the frame, so that a later draw outside a decode is not timed against it.
    FrameTaps::Get().AfterDecode();
    return result;
  }
  void Release() override {
    m_real->Release();
    delete this;
  }
  bool NeedsRestart() override { return m_real->NeedsRestart(); }
  int GetWidth() override { return m_real->GetWidth(); }
  int GetHeight() override { return m_real->GetHeight(); }

 private:
  IPictuner* m_real;
};

class TappedLimner : public ILimner {
 public:
  // The counts are looked up once and the pointer kept; this is sound because entries of
  // m_surfaces are never erased and each record has its own heap allocation.
  TappedLimner(ILimner* real, CCellSurface* surface) : m_real(real), m_counts(FrameTaps::Get().SurfaceOf(surface)) {}
  int Draw(int viewWidth, int viewHeight, const BYTE* data, int size, int x, int y, int mode, float scaleX,
           float scaleY) override {
    const bool split = FrameTaps::Get().Split();
    const double before = split ? barewall::ThreadCpuSeconds() : 0.0;
    const int result = m_real->Draw(viewWidth, viewHeight, data, size, x, y, mode, scaleX, scaleY);
    if (split) FrameTaps::Get().AddDrawCpu(barewall::ThreadCpuSeconds() - before);
    // Only a draw that returned 0 counts as a frame, though its CPU time is added either way. The
    // bookkeeping runs after the second clock read, so it stays out of the draw's own figure.
    if (result == 0) FrameTaps::Get().AfterDraw(*m_counts, viewWidth, viewHeight);
    return result;
  }
  void SetFlag(BYTE flag) override { m_real->SetFlag(flag); }
  void OnTargetChanged() override { m_real->OnTargetChanged(); }
  void Redraw() override { m_real->Redraw(); }
  void Release() override {
    m_real->Release();
    delete this;
  }
  int GetFlag() override { return m_real->GetFlag(); }
  int GetSourceWidth() override { return m_real->GetSourceWidth(); }
  int GetSourceHeight() override { return m_real->GetSourceHeight(); }
  int GetTargetWidth() override { return m_real->GetTargetWidth(); }
  int GetTargetHeight() override { return m_real->GetTargetHeight(); }
  BYTE* GetDrawBuffer(int format, int width, int height, int* stride) override {
    return m_real->GetDrawBuffer(format, width, height, stride);
  }

 private:
  ILimner* m_real;
  FrameTaps::Surface* m_counts;
};

// The time taken here includes the draw made from the output callback, and the decoder's time
// includes both. The parts come from subtraction: 5 ms in the decoder's call, 3 in convert and 1
// in draw mean 2 ms of decoding, 2 of converting and 1 of drawing.
class TappedShapeshifter : public IShapeshifter {
 public:
  explicit TappedShapeshifter(IShapeshifter* real) : m_real(real) {}
  int Convert(int sourceFormat, int width, int height, const BYTE* data, int size) override {
    const bool split = FrameTaps::Get().Split();
    const double before = split ? barewall::ThreadCpuSeconds() : 0.0;
    const int result = m_real->Convert(sourceFormat, width, height, data, size);
    if (split) FrameTaps::Get().AddConvertCpu(barewall::ThreadCpuSeconds() - before);
    return result;
  }
  void SetTargetProvider(PFN_ShapeshifterTarget provider, void* context) override {
    m_real->SetTargetProvider(provider, context);
  }
  void Release() override {
    m_real->Release();
    delete this;
  }
  bool CanAcceptSource(int sourceFormat, int width, int height) override {
    return m_real->CanAcceptSource(sourceFormat, width, height);
  }
  void GetSourceFormat(int* format, int* width, int* height) override { m_real->GetSourceFormat(format, width, height); }
  void GetTargetFormat(int* format, int* width, int* height) override { m_real->GetTargetFormat(format, width, height); }

 private:
  IShapeshifter* m_real;
};

IShapeshifter* MakeShapeshifter(void* context, int channel, int sourceFormat, int width, int height, int targetFormat,
                                int targetWidth, int targetHeight, PFN_ShapeshifterOutput callback, int flags,
                                int* error) {
  IShapeshifter* real = CreateShapeshifter(context, channel, sourceFormat, width, height, targetFormat, targetWidth,
                                           targetHeight, callback, flags, error);
  // A failed creation is passed on as null, with the error as the real factory left it; a wrapper
  // around null would hide the failure until its first call.
  return real ? new TappedShapeshifter(real) : nullptr;
}

IPictuner* MakePictuner(void* context, int channel, int width, int height, PFN_PictunerOutput callback, int* error) {
  IPictuner* real = CreatePictuner(context, channel, width, height, callback, error);
  return real ? new TappedPictuner(real) : nullptr;
}

ILimner* MakeLimner(int channel, CCellSurface* surface, int drawFormat, int* error) {
  ILimner* real = CreateLimner(channel, surface, drawFormat, error);
  return real ? new TappedLimner(real, surface) : nullptr;
}

}  // namespace

// Built on first use. Qt refuses an event filter that lives in another thread than the watched
// object, so the first call has to come from the UI thread.
FrameTaps& FrameTaps::Get() {
  static FrameTaps taps;
  return taps;
}

void FrameTaps::Install() {
  GlimpMediaFactories factories;
  factories.createPictuner = &MakePictuner;
  factories.createLimner = &MakeLimner;
  factories.createShapeshifter = &MakeShapeshifter;
  Glimp_SetMediaFactories(&factories);
}

void FrameTaps::Uninstall() { Glimp_SetMediaFactories(nullptr); }

void FrameTaps::OnSent(int recorder, int channel, int64_t pts) {
  // Read before the lock, so that waiting for it does not make the send look later.
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(m_sentMutex);
  Sent& sent = m_sent[recorder];
  ++sent.frames;
  auto last = m_lastPts.find(recorder);
  // A tick is counted when the PTS differs from this recorder's previous one: 16 channels sending
  // the same PTS in a row add 16 frames and 1 tick.
  if (last == m_lastPts.end() || last->second != pts) {
    ++sent.ticks;
    m_lastPts[recorder] = pts;
  }
  // The key holds no recorder number, so sends of a second recorder would overwrite those of the
  // first.
  if (!m_timing || recorder != 0) return;
  m_sendTimes[Key(channel, static_cast<uint64_t>(pts))] = now;
  // Matching a frame does not erase its send time, so the map is trimmed here. At 32 channels and
  // 25 fps it passes 20000 entries after about 25 s, and dropping those older than 10 s leaves
  // some 8000.
  if (m_sendTimes.size() > 20000) {
    for (auto it = m_sendTimes.begin(); it != m_sendTimes.end();) {
      it = now - it->second > std::chrono::seconds(10) ? m_sendTimes.erase(it) : std::next(it);
    }
  }
}

FrameTaps::Sent FrameTaps::SentBy(int recorder) {
  std::lock_guard lock(m_sentMutex);
  // A recorder that has not sent yet gets a zeroed entry.
  return m_sent[recorder];
}

void FrameTaps::OnVideoFrame(const GUID*, const GUID*, const char*, int, const char*, int channel, COleDateTime, int,
                             int, int, const uint8_t* data, int length, uint64_t pts) {
  if (!m_timing || data == nullptr || length <= 0) return;
  // Hashed before taking the lock, so that other threads do not wait for the pass over the bytes.
  const size_t hash = HashOf(data, length);
  std::lock_guard lock(m_keysMutex);
  // A loop's frame comes again every loop; the latest delivery is the one being decoded.
  m_frameKeys[hash] = Key(channel, pts);
}

void FrameTaps::BeforeDecode(const uint8_t* data, int size) {
  // Cleared first, so each early return below leaves the frame unknown instead of keeping the
  // previous one's key.
  t_known = false;
  if (!m_timing || data == nullptr || size <= 0) return;
  const size_t hash = HashOf(data, size);
  std::lock_guard lock(m_keysMutex);
  auto it = m_frameKeys.find(hash);
  if (it == m_frameKeys.end()) return;
  t_known = true;
  t_key = it->second;
}

void FrameTaps::AfterDecode() { t_known = false; }

FrameTaps::Surface* FrameTaps::CountsOf(const CCellSurface* surface) {
  std::unique_ptr<Surface>& s = m_surfaces[surface];
  if (!s) s = std::make_unique<Surface>();
  return s.get();
}

FrameTaps::Surface* FrameTaps::SurfaceOf(const CCellSurface* surface) {
  std::lock_guard lock(m_mutex);
  return CountsOf(surface);
}

// The send time, the surface and the samples are handled under three locks taken one after
// another, never nested, so this cannot deadlock with the nested locking in eventFilter.
void FrameTaps::AfterDraw(Surface& s, int viewWidth, int viewHeight) {
  const Clock::time_point now = Clock::now();
  bool sentKnown = false;
  Clock::time_point sentAt;
  if (m_timing && t_known) {
    std::lock_guard lock(m_sentMutex);
    auto sent = m_sendTimes.find(t_key);
    if (sent != m_sendTimes.end()) {
      sentKnown = true;
      sentAt = sent->second;
    }
  }
  bool over = false;
  Clock::time_point overDrawn, overPaint;
  {
    std::lock_guard lock(s.mutex);
    // The count guards the first draw, when lastDraw is not set yet. Draws at 0, 10 and 40 ms give
    // one bunched frame, the second.
    if (s.drawn > 0 && now - s.lastDraw < std::chrono::milliseconds(17)) ++s.bunched;
    ++s.drawn;
    s.lastDraw = now;
    s.viewWidth = viewWidth;
    s.viewHeight = viewHeight;
    // Still pending means no paint came since the last draw. The old frame's times are copied out
    // before the lines below overwrite them.
    if (s.pending) {
      ++s.superseded;
      over = true;
      overDrawn = s.pendingDrawn;
      overPaint = s.lastPaint;
    }
    s.pending = true;
    s.pendingDrawn = now;
    s.pendingTimed = sentKnown;
    s.pendingSent = sentAt;
  }
  if (!m_recording || (!over && !m_timing)) return;
  std::lock_guard lock(m_latenciesMutex);
  if (over) {
    // For a frame drawn at 100 ms, replaced at 112, with the last paint at 99.5, the samples are
    // 12 ms and 0.5 ms.
    m_latencies.drawnOver.push_back(Ms(overDrawn, now));
    m_latencies.overAfterPaint.push_back(Ms(overPaint, overDrawn));
  }
  if (!m_timing) return;
  if (sentKnown) {
    m_latencies.toDrawn.push_back(Ms(sentAt, now));
  } else {
    ++m_latencies.unmatched;
  }
}

void FrameTaps::Watch(QWidget* cell, const CCellSurface* surface) {
  {
    std::lock_guard lock(m_mutex);
    // A cell already watched stops here, so it gets neither a second event filter nor a second
    // handler.
    if (!m_cells.emplace(cell, Cell{surface, CountsOf(surface)}).second) return;
  }
  cell->installEventFilter(this);
  QObject::connect(cell, &QObject::destroyed, this, [this, cell] {
    std::lock_guard lock(m_mutex);
    m_cells.erase(cell);
  });
}

void FrameTaps::UnwatchAll() {
  std::unordered_map<QObject*, Cell> cells;
  {
    std::lock_guard lock(m_mutex);
    // Emptied under the lock, with the Qt calls made after it is released. The surface counts
    // stay, but the glass figures in Count come from the watched cells, so read them before this.
    cells.swap(m_cells);
  }
  for (auto& [cell, watched] : cells) {
    cell->removeEventFilter(this);
    QObject::disconnect(cell, &QObject::destroyed, this, nullptr);
  }
}

// Runs before the cell handles its paint, so the time is the paint's start. It returns false on
// every path, because true would swallow the event and leave the cell unpainted.
bool FrameTaps::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Paint) return false;
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(m_mutex);
  auto cell = m_cells.find(watched);
  if (cell == m_cells.end()) return false;
  Surface& s = *cell->second.counts;
  bool timed = false;
  Clock::time_point sentAt;
  {
    std::lock_guard surfaceLock(s.mutex);
    ++s.painted;
    s.lastPaint = now;
    // Only the first paint after a draw shows a new frame: one draw followed by two paints gives
    // painted 2 and framesPainted 1.
    if (s.pending) {
      ++s.framesPainted;
      timed = s.pendingTimed;
      sentAt = s.pendingSent;
      s.pending = false;
      s.pendingTimed = false;
    }
  }
  if (timed && m_recording) {
    std::lock_guard latenciesLock(m_latenciesMutex);
    m_latencies.toPainted.push_back(Ms(sentAt, now));
  }
  return false;
}

// The figures are running totals, so a caller measuring a period subtracts two results. Drawn and
// painted counts cover every surface recorded so far, the glass figures only cells watched now.
FrameTaps::Totals FrameTaps::Count() {
  std::lock_guard lock(m_mutex);
  Totals t;
  for (const auto& [cell, watched] : m_cells) {
    const CCellSurface::FrameStamps stamps = watched.surface->GetFrameStamps();
    t.glassShown += stamps.shown;
    t.glassTaken += stamps.taken;
    t.glassLostVisible += stamps.lostVisible;
    t.glassLostHidden += stamps.lost - stamps.lostVisible;
  }
  for (auto& [surface, counts] : m_surfaces) {
    const Surface& s = *counts;
    std::lock_guard surfaceLock(counts->mutex);
    t.drawn += s.drawn;
    t.painted += s.painted;
    t.framesPainted += s.framesPainted;
    t.superseded += s.superseded;
    t.bunched += s.bunched;
    // Skips surfaces without a draw, which would divide by zero. A surface with 24 of 25 frames
    // painted gives 0.96; with no draws at all the shares keep their starting values, 1 and 0.
    if (s.drawn > 0) {
      const double shown = static_cast<double>(s.framesPainted) / static_cast<double>(s.drawn);
      t.leastShown = std::min(t.leastShown, shown);
      t.mostShown = std::max(t.mostShown, shown);
    }
    if (s.viewWidth > 0) {
      t.viewWidth = s.viewWidth;
      t.viewHeight = s.viewHeight;
    }
  }
  return t;
}

FrameTaps::Latencies FrameTaps::TakeLatencies() {
  std::lock_guard lock(m_latenciesMutex);
  Latencies out;
  // Leaves an empty set behind, so a call just before recording starts also discards older
  // samples.
  std::swap(out, m_latencies);
  return out;
}

}  // namespace programbench
