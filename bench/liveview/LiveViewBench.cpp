// The live view's frame path, measured:
//  1. CPU per frame from the pane's frame sink to the viewers of a 16-cell page, beside handing
//     the same frames to the same kind of viewers directly, alternating in one run (goal: a
//     ratio under 1.02);
//  2. a 16-cell page of one 16-channel simulated recorder's 1080p main streams through a real
//     device manager into buffer-mode viewers: frames shown against frames sent, and the CPU
//     per shown frame against bare libavcodec decoding plus libswscale to the cell size of the
//     same frames (goal: within 1.15).
// Prints figures; never fails on time.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchClock.h"
#include "TestClip.h"
#include "device/Device.h"
#include "device/DeviceManager.h"
#include "glimp/Glimp.h"
#include "linkvane/Linkvane.h"
#include "mosavel/PaneFrameSink.h"
#include "recordersim/RecorderSim.h"

namespace {

using namespace std::chrono_literals;

// Number of cells, of simulated channels and of side-by-side decoders alike, so cell k shows
// channel k and the baseline runs as many decoders as the page.
constexpr int kCells = 16;
constexpr int kCellWidth = 480;  // a 16-cell page on a 1920 x 1080 pane
constexpr int kCellHeight = 270;

using benchclock::Seconds;

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values;
// an empty list gives 0, which the callers test before dividing by the result.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The 16 viewer slots of a page over recording surfaces of the cell size.
class BenchGrid : public ICellViewerGrid {
 public:
  BenchGrid() {
    for (auto& s : m_surfaces) s = std::make_unique<CRecordingCellSurface>(kCellWidth, kCellHeight);
  }
  // Runs before the members are destroyed, so each viewer is released while the surface it was
  // created on still exists.
  ~BenchGrid() { ReleaseAll(); }
  CCriticalSection& GridLock() override { return m_lock; }
  IGlimper* GetCellViewer(int k) const override { return m_viewers[k]; }
  void SetCellViewer(int k, IGlimper* v) override { m_viewers[k] = v; }
  // Only the first 16 indexes have a surface, though the viewer table has 32 slots; an index past
  // the page yields null instead of reading beyond the array.
  CCellSurface* GetCellSurfacePtr(int k) const override { return k < kCells ? m_surfaces[k].get() : nullptr; }
  // A viewer is bound to its surface when it is created, so both move together; swapping the
  // viewers alone would leave each one drawing on a surface filed under the other cell.
  bool ExchangeCellPointers(int a, int b) override {
    std::swap(m_viewers[a], m_viewers[b]);
    std::swap(m_surfaces[a], m_surfaces[b]);
    return true;
  }
  // Adds up what the surfaces counted, so a frame counts once it reaches a surface, not when it is
  // handed in. The surfaces outlive the viewers, which keeps the total readable after ReleaseAll.
  int FramesDrawn() const {
    int n = 0;
    for (int k = 0; k < kCells; ++k) n += m_surfaces[k]->GetCounts().frames;
    return n;
  }
  // Clears each slot after releasing it, so a second call does nothing. RecorderPage relies on
  // this: it releases the viewers itself and the destructor then runs the same loop again.
  void ReleaseAll() {
    CAdvCriticalSectionLocker lock(&m_lock);
    for (IGlimper*& v : m_viewers) {
      if (v != nullptr) v->Release();
      v = nullptr;
    }
  }

 private:
  CCriticalSection m_lock;
  IGlimper* m_viewers[32] = {};
  std::unique_ptr<CRecordingCellSurface> m_surfaces[kCells];
};

// A 16-cell page of one device's channels 0 to 15, with its frame sink.
struct BenchPage {
  // Gives cell k channel k of the device at the same address and port that SinkOverhead passes
  // with its frames. The grid and the model are attached before the constructor returns, so no
  // frame can reach the sink without them.
  explicit BenchPage(const GUID& device) {
    for (int k = 0; k < kCells; ++k) {
      model.SetCell(k, CStreamViewerData(device, "127.0.0.1", 1, k, 0, 0, 0, 0, -1, 0));
    }
    model.GetLayoutForChannels(kCells);
    sink.SetGrid(&grid);
    sink.SetModel(&model);
  }
  // Declared before the sink that holds pointers to it and to the model: members are destroyed in
  // reverse order, so the sink goes first and the grid last.
  BenchGrid grid;
  CStreamLayoutManager model;
  CPaneFrameSink sink;
};

// ---- 1. the sink beside direct hand-over ----

void SinkOverhead() {
  const std::vector<ClipFrame> clip = MakeQuadrantClip(640, 360, 100, 2, 25);
  const GUID device{0x51, 1, 2, {}};
  std::vector<double> viaSink;
  std::vector<double> direct;
  for (int shot = 0; shot < 5; ++shot) {
    {
      // A new page for each shot, so no viewer or decoder state carries over from the one before.
      BenchPage page(device);
      // Counts the CPU time of the calling thread only, which is where both halves hand their
      // frames over.
      const double start = Seconds(CLOCK_THREAD_CPUTIME_ID);
      for (const ClipFrame& f : clip) {
        for (int ch = 0; ch < kCells; ++ch) {
          page.sink.OnVideoFrame(nullptr, &device, "127.0.0.1", 1, nullptr, ch, COleDateTime(), f.key ? 1 : 2, 640, 360,
                            f.data.data(), static_cast<int>(f.data.size()), f.pts);
        }
      }
      const double cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - start;
      // The floor of 1 avoids a division by zero when nothing was drawn. For example, 0.8 s of CPU
      // over 1600 drawn frames gives 0.0005 s, printed as 500 us.
      viaSink.push_back(cpu / std::max(page.grid.FramesDrawn(), 1));
    }
    {
      BenchGrid grid;
      std::vector<IGlimper*> viewers;
      for (int k = 0; k < kCells; ++k) {
        IGlimper* v = CreateGlimper(k, grid.GetCellSurfacePtr(k), 1, nullptr, nullptr);
        // Buffering off, so no frame files enter this comparison; RecorderPage measures the
        // buffered path.
        v->SetBufferMode(false, "");
        v->SetDrawerFlag(0);
        v->SetPlaybackMode(0);
        grid.SetCellViewer(k, v);
        viewers.push_back(v);
      }
      const double start = Seconds(CLOCK_THREAD_CPUTIME_ID);
      for (const ClipFrame& f : clip) {
        for (int ch = 0; ch < kCells; ++ch) {
          // The 64-bit time stamp travels as two 32-bit halves, low half first: 0x100000005 is
          // passed as 5 and 1.
          viewers[static_cast<size_t>(ch)]->InputVideo(ch, f.data.data(), static_cast<int>(f.data.size()), 640, 360,
                                                       static_cast<UINT>(f.pts), static_cast<UINT>(f.pts >> 32),
                                                       f.key ? GLIMP_FRAME_I : GLIMP_FRAME_P, 0, nullptr);
        }
      }
      const double cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - start;
      direct.push_back(cpu / std::max(grid.FramesDrawn(), 1));
    }
  }
  const double s = Median(viaSink);
  const double d = Median(direct);
  std::printf("sink 16-cell page, 640x360 into %dx%d cells, direct-mode viewers, median of 5 alternating shots:\n",
              kCellWidth, kCellHeight);
  std::printf("  through the frame sink   %8.1f us CPU per frame\n", s * 1e6);
  std::printf("  handed over directly     %8.1f us CPU per frame\n", d * 1e6);
  std::printf("  ratio                    %8.3f (goal under 1.02)\n", d > 0 ? s / d : 0.0);
}

// ---- 2. one recorder's 16 1080p main streams through a real device manager ----

// Keeps the first frames of channel 0 for the bare decode.
class CaptureSink : public IDeviceOP_Stream_StreamCallback {
 public:
  // Takes live video and refuses every other kind, so the audio method below has nothing to do.
  int AcceptStream(EM_StreamOP_StreamKind kind, const GUID*) override { return kind == STREAM_KIND_LIVE_VIDEO; }
  void OnVideoFrame(const GUID*, const GUID*, const char*, int, const char*, int channel, COleDateTime, int type,
                    int width, int height, const uint8_t* data, int length, uint64_t pts) override {
    if (channel != 0) return;
    std::lock_guard lock(m_mutex);
    // A decoder can't start on a frame that refers to earlier ones, so everything before the first
    // key frame is dropped; after that, frames of any type are kept in order.
    if (m_frames.empty() && type != 1) return;  // from a key frame on
    // Bounds the memory and the length of the bare decode; at 25 fps, 250 frames are ten seconds
    // of channel 0.
    if (m_frames.size() >= 250) return;
    ClipFrame f;
    // Copies the bytes, so the kept frame doesn't depend on the caller's buffer after the callback
    // returns.
    f.data.assign(data, data + length);
    f.key = type == 1;
    f.pts = pts;
    m_frames.push_back(std::move(f));
    m_width = width;
    m_height = height;
  }
  void OnAudioFrame(const GUID*, const GUID*, const char*, int, const char*, int, COleDateTime, int, const uint8_t*,
                    int, uint64_t) override {}
  // Returns a copy made under the lock, together with the size of the last frame kept; the size
  // stays 0 x 0 if no frame was kept.
  std::vector<ClipFrame> Frames(int* width, int* height) {
    std::lock_guard lock(m_mutex);
    *width = m_width;
    *height = m_height;
    return m_frames;
  }

 private:
  std::mutex m_mutex;
  std::vector<ClipFrame> m_frames;
  int m_width = 0;
  int m_height = 0;
};

// Bare decoding plus scaling of the captured frames by `streams` decoders side by side, each
// fed the same frames in turn (as the page's 16 streams arrive), so the caches carry what 16
// decoders' pictures need.
double BareDecodePerFrame(const std::vector<ClipFrame>& clip, int width, int height, int streams) {
  // One decoder and one scaler per stream: a decoder holds the reference pictures of its own
  // stream, so the streams can't share it.
  struct Bare {
    AVCodecContext* ctx = nullptr;
    SwsContext* sws = nullptr;
  };
  std::vector<Bare> bare(static_cast<size_t>(streams));
  for (Bare& b : bare) b.ctx = OpenBareDecoder();
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // All streams scale into this one buffer of 4 bytes per pixel; the pictures are thrown away,
  // only the time spent making them matters.
  std::vector<uint8_t> rgb(static_cast<size_t>(kCellWidth) * kCellHeight * 4);
  uint8_t* dst[4] = {rgb.data()};
  int dstStride[4] = {kCellWidth * 4};
  int decoded = 0;
  const double start = Seconds(CLOCK_THREAD_CPUTIME_ID);
  for (const ClipFrame& f : clip) {
    for (Bare& b : bare) {
      // The packet only points at the clip's bytes and owns nothing, so freeing it at the end
      // leaves the clip intact. The cast is needed because the field isn't const.
      pkt->data = const_cast<uint8_t*>(f.data.data());
      pkt->size = static_cast<int>(f.data.size());
      avcodec_send_packet(b.ctx, pkt);
      // One packet may yield no picture or several, so the loop takes pictures until the decoder
      // has none ready.
      while (avcodec_receive_frame(b.ctx, frame) == 0) {
        // The scaler is made at the first picture because the pixel format is known only then. Its
        // setup falls inside the measured time, once per stream.
        if (b.sws == nullptr) {
          b.sws = sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), kCellWidth, kCellHeight,
                                 AV_PIX_FMT_RGB32, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        }
        sws_scale(b.sws, frame->data, frame->linesize, 0, height, dst, dstStride);
        ++decoded;
        av_frame_unref(frame);
      }
    }
  }
  const double cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - start;
  for (Bare& b : bare) {
    sws_freeContext(b.sws);
    avcodec_free_context(&b.ctx);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  // Divides by the pictures that came out, not by the packets sent: 250 frames through 16 decoders
  // give at most 4000. Returns 0 if nothing was decoded.
  return decoded > 0 ? cpu / decoded : 0;
}

// Measures in two windows: first the process without the pane, then with it. The difference per
// frame is the pane's share, which is set against bare decoding of frames captured on the way.
void RecorderPage() {
  std::string pins = (std::filesystem::temp_directory_path() / "liveview-bench-pins-XXXXXX").string();
  std::string buffer = (std::filesystem::temp_directory_path() / "liveview-bench-buffer-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so both strings hold the real folder names
  // afterwards.
  if (mkdtemp(pins.data()) == nullptr || mkdtemp(buffer.data()) == nullptr) {
    std::printf("recorder page: no temporary folder\n");
    return;
  }
  linkvane::Peer::SetPinFolder(pins);
  recordersim::RecorderConfig config;
  config.channels = kCells;
  config.audioMask = 0;
  config.now = 1765000000;
  recordersim::SimRecorder sim(config);
  std::string error;
  if (!sim.Start(&error) || !sim.PrepareMedia(0, &error)) {
    std::printf("recorder page: the simulator did not start: %s\n", error.c_str());
    return;
  }
  CDeviceRuntime runtime;
  {
    CDeviceManager manager(nullptr, &runtime);
    auto* dev = new CDevice(sim.Config().address, sim.Port(), "sim", sim.Config().account, sim.Config().password, 1);
    const GUID device = manager.AddDevice(dev, true, 0);
    // This loop drives the reconnect passes itself until the device is connected or 20 seconds
    // have gone.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!manager.IsDeviceConnected(&device) && std::chrono::steady_clock::now() < until) manager.ReconnectPass(0);
    if (!manager.IsDeviceConnected(&device)) {
      std::printf("recorder page: the device did not connect\n");
      return;
    }
    BenchPage page(device);
    BenchGrid& grid = page.grid;
    CPaneFrameSink& sink = page.sink;
    // Set before the sink is registered, so the first frame it receives already finds buffer mode
    // and the folder.
    sink.SetBufferMode(true, buffer + "/");
    CaptureSink capture;
    manager.AddDeviceStreamCallback(&device, nullptr, &capture);
    manager.StartLiveStream(&device, 0, -1, false);
    std::this_thread::sleep_for(2s);

    // What the frames cost before any pane sees them: simulator, TLS, SDK and delivery.
    const uint64_t tSent0 = sim.GetStats().videoFrames;
    // The process clock, not the thread clock: this thread sleeps through the window while other
    // threads do the work.
    const double tCpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    std::this_thread::sleep_for(5s);
    const uint64_t tSent1 = sim.GetStats().videoFrames;
    // The comparison guards the unsigned subtraction and the division when no frame was sent.
    const double transport = tSent1 > tSent0 ? (Seconds(CLOCK_PROCESS_CPUTIME_ID) - tCpu0) / (tSent1 - tSent0) : 0;

    manager.AddDeviceStreamCallback(&device, nullptr, &sink);
    std::this_thread::sleep_for(3s);  // viewers made, decoders warm

    const uint64_t sent0 = sim.GetStats().videoFrames;
    const int shown0 = grid.FramesDrawn();
    const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    const uint64_t sent1 = sim.GetStats().videoFrames;
    const int shownAtEnd = grid.FramesDrawn();
    const double cpu1 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    // Both sinks are locals destroyed before the manager, so it must drop its pointers to them
    // here. The viewers stay until ReleaseAll, giving them the next second to work off their
    // files.
    manager.RemoveStreamCallbackFromAll(&sink);
    manager.RemoveStreamCallbackFromAll(&capture);
    manager.StopLiveStream(&device, -1);
    std::this_thread::sleep_for(1s);  // the last frames in the files are drawn
    const int shown1 = grid.FramesDrawn();
    grid.ReleaseAll();
    (void)shownAtEnd;

    int width = 0;
    int height = 0;
    const std::vector<ClipFrame> frames = capture.Frames(&width, &height);
    std::vector<double> bare;
    std::vector<double> bareOne;
    for (int shot = 0; shot < 3; ++shot) {
      bare.push_back(BareDecodePerFrame(frames, width, height, kCells));
      bareOne.push_back(BareDecodePerFrame(frames, width, height, 1));
    }
    const double baseline = Median(bare);
    const double baselineOne = Median(bareOne);
    const uint64_t sent = sent1 - sent0;
    // Uses the count taken at the end of the window, to match the CPU time and the frames sent in
    // it; frames drawn while the files drain appear only in the separate total.
    const int shown = shownAtEnd - shown0;
    const double perShown = shown > 0 ? (cpu1 - cpu0) / shown : 0;
    // With 3000 us per shown frame, 500 us of transport and a baseline of 2400 us, the pane's
    // share is 2500 us and the printed ratios are 1.250 and 1.042.
    const double paneShare = perShown - transport;
    std::printf("recorder page: one simulated recorder, %d channels of %dx%d H.264 at 25 fps, buffer-mode viewers:\n",
                kCells, width, height);
    std::printf("  frames sent %llu, shown %d in the same %.1f s (%.1f%%); %d in all once the files drained\n",
                static_cast<unsigned long long>(sent), shown, wall,
                sent > 0 ? 100.0 * shown / static_cast<double>(sent) : 0.0, shown1 - shown0);
    std::printf("  process CPU %.2f cores, %8.1f us per shown frame (all of it)\n", (cpu1 - cpu0) / wall,
                perShown * 1e6);
    std::printf("  of which simulator, TLS, SDK and delivery %8.1f us per frame (measured without the pane)\n",
                transport * 1e6);
    std::printf("  pane: sink, frame files, decode, scale      %8.1f us per frame\n", paneShare * 1e6);
    std::printf("  bare decode + scale to %dx%d of the same frames, %d decoders side by side: %8.1f us per frame\n",
                kCellWidth, kCellHeight, kCells, baseline * 1e6);
    std::printf("  (one decoder alone, caches warm: %8.1f us per frame)\n", baselineOne * 1e6);
    std::printf("  ratio, all of it %.3f; the pane's share %.3f (goal within 1.15)\n",
                baseline > 0 ? perShown / baseline : 0.0, baseline > 0 ? paneShare / baseline : 0.0);
  }
  std::error_code ignored;
  // Runs after the inner block has destroyed the page and the manager. The error code overload
  // keeps a failed removal from throwing.
  std::filesystem::remove_all(pins, ignored);
  std::filesystem::remove_all(buffer, ignored);
}

}  // namespace

int main() {
  // Keeps libav's informational messages out of the printed figures.
  av_log_set_level(AV_LOG_WARNING);
  SinkOverhead();
  RecorderPage();
  return 0;
}
