#pragma once

// Where a benchmark watches frames go through the whole program: the simulator's send hook,
// a stream tap on the device service, the viewer's decoder and drawer (through the viewer's
// media factories) and the cell windows' paint. Counts drawn and painted frames per cell
// surface always; with timing on it also follows each frame from its send to its paint.

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "interfaces/DeviceStream.h"

class CCellSurface;
class QWidget;

namespace programbench {

using Clock = std::chrono::steady_clock;

// Milliseconds between two points.
double Ms(Clock::time_point from, Clock::time_point to);

class FrameTaps : public QObject, public IDeviceOP_Stream_StreamCallback {
 public:
  static FrameTaps& Get();

  // Puts the decoder and drawer wrappers in the viewer's media factories; viewers made after
  // this call use them.
  void Install();
  void Uninstall();
  // Identifies frames (a hash of each frame's bytes) and keeps send times. Off: counting only.
  void SetTiming(bool on) { m_timing = on; }
  // Latency samples are kept only while recording.
  void SetRecording(bool on) { m_recording = on; }

  // ---- the simulator's send hook (recorder threads) ----
  void OnSent(int recorder, int channel, int64_t pts);
  struct Sent {
    uint64_t frames = 0;
    uint64_t ticks = 0;  // stream ticks that sent at least one frame
  };
  Sent SentBy(int recorder);

  // ---- the device service's stream tap ----
  int AcceptStream(EM_StreamOP_StreamKind kind, const GUID*) override { return kind == STREAM_KIND_LIVE_VIDEO; }
  void OnVideoFrame(const GUID*, const GUID*, const char*, int, const char*, int channel, COleDateTime, int, int,
                    int, const uint8_t* data, int length, uint64_t pts) override;
  void OnAudioFrame(const GUID*, const GUID*, const char*, int, const char*, int, COleDateTime, int, const uint8_t*,
                    int, uint64_t) override {}

  // ---- the viewer's decoder and drawer (viewer threads) ----
  void BeforeDecode(const uint8_t* data, int size);
  void AfterDecode();
  // The counts a drawer adds to; made once per drawer, so a frame's draw takes only its own
  // surface's lock and the viewers' threads do not queue on the benchmark's.
  struct Surface;
  Surface* SurfaceOf(const CCellSurface* surface);
  void AfterDraw(Surface& s, int viewWidth, int viewHeight);
  // CPU seconds the viewers' threads spent inside the decoder's call (decode, and from its
  // output callback the conversion and the draw into the cell), summed since the start; taken
  // only with the split on.
  void AddDecodeCallCpu(double seconds) {
    m_decodeCallNs.fetch_add(static_cast<uint64_t>(seconds * 1e9), std::memory_order_relaxed);
  }
  double DecodeCallCpu() const { return static_cast<double>(m_decodeCallNs.load()) / 1e9; }
  // With the split on, the decoder's call, the converter's (which draws from its output
  // callback) and the drawer's are timed, so the decoder's call splits into decode, convert and
  // draw. Off by default: each costs two reads of the thread's CPU clock per frame.
  void SetSplit(bool on) { m_split = on; }
  bool Split() const { return m_split; }
  void AddConvertCpu(double seconds) {
    m_convertNs.fetch_add(static_cast<uint64_t>(seconds * 1e9), std::memory_order_relaxed);
  }
  void AddDrawCpu(double seconds) { m_drawNs.fetch_add(static_cast<uint64_t>(seconds * 1e9), std::memory_order_relaxed); }
  double ConvertCpu() const { return static_cast<double>(m_convertNs.load()) / 1e9; }
  double DrawCpu() const { return static_cast<double>(m_drawNs.load()) / 1e9; }

  // ---- the cell windows (UI thread) ----
  void Watch(QWidget* cell, const CCellSurface* surface);
  void UnwatchAll();

  struct Totals {
    uint64_t drawn = 0;
    uint64_t painted = 0;        // paints of the cell windows
    uint64_t framesPainted = 0;  // drawn frames a paint showed
    uint64_t superseded = 0;     // drawn, then replaced by the next frame before a paint showed it
    uint64_t bunched = 0;        // drawn within 17 ms (one 60 Hz refresh) of the same cell's previous frame
    // The watched cells' own stamps (CCellSurface::FrameStamps): exact, where the counts above
    // see the paint's start only.
    uint64_t glassShown = 0;        // frames shown in the surfaces
    uint64_t glassTaken = 0;        // taken by a paint's snapshot
    uint64_t glassLostVisible = 0;  // drawn while visible and gone before any paint took them
    uint64_t glassLostHidden = 0;   // the same for frames drawn while hidden
    double leastShown = 1;       // the lowest share of its drawn frames a cell's paints showed
    double mostShown = 0;
    int viewWidth = 0;
    int viewHeight = 0;
  };
  Totals Count();

  struct Latencies {
    std::vector<double> toDrawn;    // ms from send to the viewer's draw into the cell surface
    std::vector<double> toPainted;  // ms from send to the cell window's paint of that frame
    uint64_t unmatched = 0;         // drawn frames whose send was not found
    std::vector<double> drawnOver;  // ms a frame drawn over before a paint had waited for one
    std::vector<double> overAfterPaint;  // ms from its cell's last paint to such a frame's draw
  };
  Latencies TakeLatencies();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 public:
  struct Surface {
    std::mutex mutex;  // the fields below
    uint64_t drawn = 0;
    uint64_t painted = 0;
    uint64_t framesPainted = 0;
    uint64_t superseded = 0;
    uint64_t bunched = 0;
    Clock::time_point lastDraw;
    bool pending = false;       // a frame drawn, not painted yet
    bool pendingTimed = false;  // and its send time is known
    Clock::time_point pendingSent;
    Clock::time_point pendingDrawn;
    Clock::time_point lastPaint;
    int viewWidth = 0;
    int viewHeight = 0;
  };

 private:
  static uint64_t Key(int channel, uint64_t pts) { return (static_cast<uint64_t>(channel) << 56) ^ pts; }
  // A watched cell window's surface and its counts, found once when it is watched.
  struct Cell {
    const CCellSurface* surface;
    Surface* counts;
  };
  Surface* CountsOf(const CCellSurface* surface);  // under m_mutex

  std::atomic<bool> m_timing{false};
  std::atomic<bool> m_recording{false};
  std::atomic<uint64_t> m_decodeCallNs{0};
  std::atomic<uint64_t> m_convertNs{0};
  std::atomic<uint64_t> m_drawNs{0};
  bool m_split = false;
  // The recorders' threads send, the device service delivers, the viewers draw and the UI
  // thread paints, each under its own lock. Only m_mutex is held while another is taken (a
  // surface's, then the latencies').
  std::mutex m_sentMutex;
  std::map<int, Sent> m_sent;
  std::map<int, int64_t> m_lastPts;
  std::unordered_map<uint64_t, Clock::time_point> m_sendTimes;  // recorder 0 only
  std::mutex m_keysMutex;
  std::unordered_map<size_t, uint64_t> m_frameKeys;  // frame hash -> channel and PTS
  std::mutex m_latenciesMutex;
  Latencies m_latencies;
  // The surfaces and the watched cells.
  std::mutex m_mutex;
  std::unordered_map<const CCellSurface*, std::unique_ptr<Surface>> m_surfaces;
  std::unordered_map<QObject*, Cell> m_cells;
};

}  // namespace programbench
