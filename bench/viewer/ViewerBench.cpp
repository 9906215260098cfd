// CPU time per frame of the cell viewer against bare libavcodec decoding plus libswscale
// conversion of the same frames, frames per second of a wall of viewers, the CPU of idle and
// paced walls, and the surface's share of a frame. Prints figures; never fails on time.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchClock.h"
#include "TestClip.h"
#include "glimp/Glimp.h"

namespace {

using benchclock::Seconds;

// The view size the viewer computes for a frame in a cell.
int Halve(int frame, int client) {
  while (frame / 2 >= client && frame / 2 >= 1) frame /= 2;
  return frame;
}

// Bare decode and conversion to RGB32 at the view size, with the settings the viewer uses.
// With `paced`, the frames come the way the buffer-mode worker takes them: a 2 ms wait
// before each one, so the decoding thread sleeps between frames.
double BaselineCpuPerFrame(const std::vector<ClipFrame>& clip, int width, int height, int viewW, int viewH,
                           bool paced = false) {
  AVCodecContext* ctx = OpenBareDecoder();
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  std::vector<uint8_t> rgb(static_cast<size_t>(viewW) * viewH * 4);
  uint8_t* dst[4] = {rgb.data()};
  int dstStride[4] = {viewW * 4};
  int decoded = 0;
  const double start = Seconds(CLOCK_THREAD_CPUTIME_ID);
  for (const auto& f : clip) {
    if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pkt->data = const_cast<uint8_t*>(f.data.data());
    pkt->size = static_cast<int>(f.data.size());
    avcodec_send_packet(ctx, pkt);
    while (avcodec_receive_frame(ctx, frame) == 0) {
      if (!sws) {
        sws = sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), viewW, viewH, AV_PIX_FMT_RGB32,
                             SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
      }
      sws_scale(sws, frame->data, frame->linesize, 0, height, dst, dstStride);
      ++decoded;
      av_frame_unref(frame);
    }
  }
  const double cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - start;
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return decoded > 0 ? cpu / decoded : 0;
}

int Feed(IGlimper* g, const ClipFrame& f, int width, int height) {
  return g->InputVideo(0, f.data.data(), static_cast<int>(f.data.size()), width, height,
                       static_cast<UINT>(f.pts), static_cast<UINT>(f.pts >> 32), f.key ? GLIMP_FRAME_I : GLIMP_FRAME_P,
                       0, nullptr);
}

double DirectCpuPerFrame(const std::vector<ClipFrame>& clip, int width, int height, int cellW, int cellH) {
  CRecordingCellSurface surface(cellW, cellH);
  IGlimper* g = CreateGlimper(0, &surface, 1, nullptr, nullptr);
  const double start = Seconds(CLOCK_THREAD_CPUTIME_ID);
  for (const auto& f : clip) Feed(g, f, width, height);
  const double cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - start;
  const int frames = surface.GetCounts().frames;
  g->Release();
  return frames > 0 ? cpu / frames : 0;
}

// Waits, bounded, until the surface has drawn `frames` frames.
class DrawnCounter {
 public:
  explicit DrawnCounter(CRecordingCellSurface& s) : m_surface(s) {
    s.SetRepaintNotify([this] {
      { std::lock_guard lock(m_mutex); }
      m_cond.notify_all();
    });
  }
  ~DrawnCounter() { m_surface.SetRepaintNotify(nullptr); }
  bool WaitFor(int frames) {
    std::unique_lock lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::seconds(30), [&] {
      m_surface.Snapshot();  // re-arms the notify
      return m_surface.GetCounts().frames >= frames;
    });
  }

 private:
  CRecordingCellSurface& m_surface;
  std::mutex m_mutex;
  std::condition_variable m_cond;
};

double BufferCpuPerFrame(const std::vector<ClipFrame>& clip, int width, int height, int cellW, int cellH,
                         const std::string& folder) {
  CRecordingCellSurface surface(cellW, cellH);
  IGlimper* g = CreateGlimper(0, &surface, 1, nullptr, nullptr);
  g->SetBufferMode(true, folder.c_str());
  DrawnCounter counter(surface);
  // Whole-process CPU: the caller writes files, the worker reads and decodes.
  const double start = Seconds(CLOCK_PROCESS_CPUTIME_ID);
  int fed = 0;
  for (const auto& f : clip) {
    if (Feed(g, f, width, height) == 0) ++fed;
    counter.WaitFor(fed);  // one frame in flight, as a live stream delivers them
  }
  const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - start;
  const int frames = surface.GetCounts().frames;
  g->Release();
  return frames > 0 ? cpu / frames : 0;
}

// `viewers` viewers in buffer mode on cells of cellW x cellH.
void MakeWall(int viewers, int cellW, int cellH, const std::string& folder,
              std::vector<std::unique_ptr<CRecordingCellSurface>>& surfaces, std::vector<IGlimper*>& glimpers) {
  for (int i = 0; i < viewers; ++i) {
    surfaces.push_back(std::make_unique<CRecordingCellSurface>(cellW, cellH));
    glimpers.push_back(CreateGlimper(i, surfaces.back().get(), 1, nullptr, nullptr));
    glimpers.back()->SetBufferMode(true, folder.c_str());
  }
}

// `viewers` viewers in buffer mode, each fed by its own thread as fast as its ring takes frames.
void Wall(const std::vector<ClipFrame>& clip, int width, int height, int viewers, int cellW, int cellH,
          const std::string& folder, int framesEach) {
  std::vector<std::unique_ptr<CRecordingCellSurface>> surfaces;
  std::vector<IGlimper*> glimpers;
  MakeWall(viewers, cellW, cellH, folder, surfaces, glimpers);
  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);
  std::vector<std::thread> feeders;
  for (int i = 0; i < viewers; ++i) {
    feeders.emplace_back([&, i] {
      for (int n = 0; n < framesEach; ++n) {
        const ClipFrame& f = clip[n % clip.size()];
        while (Feed(glimpers[i], f, width, height) == GLIMP_ERROR_VIDEO_QUEUE_FULL) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    });
  }
  for (auto& t : feeders) t.join();
  for (int i = 0; i < viewers; ++i) {
    DrawnCounter counter(*surfaces[i]);
    counter.WaitFor(framesEach);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
  int drawn = 0;
  for (auto& s : surfaces) drawn += s->GetCounts().frames;
  for (auto* g : glimpers) g->Release();
  std::printf("  %2d viewers, %dx%d in %dx%d cells: %7.1f frames/s in all, %6.1f per viewer, CPU %.2f ms/frame "
              "(%d frames)\n",
              viewers, width, height, cellW, cellH, drawn / wall, drawn / wall / viewers, cpu * 1000 / drawn, drawn);
}

// CPU (in cores) of `viewers` viewers in buffer mode over `seconds`, idle or fed at `fps` by
// one thread that hands every viewer its frame each tick, as the SDK's threads do.
void Paced(const std::vector<ClipFrame>& clip, int width, int height, int viewers, int cellW, int cellH,
           const std::string& folder, int fps, double seconds) {
  std::vector<std::unique_ptr<CRecordingCellSurface>> surfaces;
  std::vector<IGlimper*> glimpers;
  MakeWall(viewers, cellW, cellH, folder, surfaces, glimpers);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // workers up and settled
  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);
  int fed = 0;
  if (fps <= 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  } else {
    const auto tick = std::chrono::microseconds(1000000 / fps);
    auto next = wallStart;
    for (int n = 0; std::chrono::steady_clock::now() - wallStart < std::chrono::duration<double>(seconds); ++n) {
      const ClipFrame& f = clip[static_cast<size_t>(n) % clip.size()];
      for (auto* g : glimpers) fed += Feed(g, f, width, height) == 0;
      next += tick;
      std::this_thread::sleep_until(next);
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
  int drawn = 0;
  for (auto& s : surfaces) drawn += s->GetCounts().frames;
  for (auto* g : glimpers) g->Release();
  if (fps <= 0) {
    std::printf("  %2d idle viewers:                     CPU %6.2f%% of a core (goal under 1%%)\n", viewers,
                100 * cpu / wall);
  } else {
    std::printf("  %2d viewers at %d fps, %dx%d in %dx%d cells: CPU %5.2f cores, %.2f ms per frame (%d fed, %d drawn)\n",
                viewers, fps, width, height, cellW, cellH, cpu / wall, drawn > 0 ? cpu * 1000 / drawn : 0.0, fed,
                drawn);
  }
}

// The surface's share of a frame: copying a converted picture in, or swapping a back buffer.
void SurfaceFramePath(int w, int h) {
  CRecordingCellSurface surface(w, h);
  std::vector<uint32_t> picture(static_cast<size_t>(w) * h, 0xFF336699);
  const int rounds = 400;
  double start = Seconds(CLOCK_THREAD_CPUTIME_ID);
  for (int i = 0; i < rounds; ++i) {
    surface.DrawFrame(reinterpret_cast<const uint8_t*>(picture.data()), w, h, w * 4);
    surface.Snapshot();
  }
  const double copy = (Seconds(CLOCK_THREAD_CPUTIME_ID) - start) / rounds;
  start = Seconds(CLOCK_THREAD_CPUTIME_ID);
  for (int i = 0; i < rounds; ++i) {
    uint32_t* back = surface.BackBuffer(w, h);
    back[i % (w * h)] = 0xFF000000u | static_cast<uint32_t>(i);  // the converter writes here
    surface.PresentBackBuffer(back, w, h);
    surface.Snapshot();
  }
  const double swap = (Seconds(CLOCK_THREAD_CPUTIME_ID) - start) / rounds;
  std::printf("  %4dx%-4d  copy into the surface %7.1f us per frame, back buffer swap %5.1f us per frame\n", w, h,
              copy * 1e6, swap * 1e6);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/orla-viewer-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string folder = tmpl;
  const int frames = 150;
  const int cellW = 640, cellH = 360;
  std::printf("Cell viewer: CPU time per frame, %d frames of H.264 (GOP 25, moving), cell %dx%d\n", frames, cellW,
              cellH);
  std::printf("  %-6s %-9s %9s %11s %10s %10s %8s %8s %10s\n", "clip", "view", "bare ms", "bare paced", "direct ms",
              "buffer ms", "direct", "buffer", "vs paced");
  struct Size {
    int w, h;
  } sizes[] = {{1280, 720}, {1920, 1080}};
  for (const auto& s : sizes) {
    const auto clip = MakeQuadrantClip(s.w, s.h, frames, 8, 25);
    const int vw = Halve(s.w, cellW), vh = Halve(s.h, cellH);
    // Warm the code paths once, then measure each three times and keep the best.
    DirectCpuPerFrame(clip, s.w, s.h, cellW, cellH);
    double bare = 1e9, paced = 1e9, direct = 1e9, buffer = 1e9;
    for (int r = 0; r < 3; ++r) {
      bare = std::min(bare, BaselineCpuPerFrame(clip, s.w, s.h, vw, vh));
      paced = std::min(paced, BaselineCpuPerFrame(clip, s.w, s.h, vw, vh, true));
      direct = std::min(direct, DirectCpuPerFrame(clip, s.w, s.h, cellW, cellH));
      buffer = std::min(buffer, BufferCpuPerFrame(clip, s.w, s.h, cellW, cellH, folder));
    }
    char view[32];
    std::snprintf(view, sizeof view, "%dx%d", vw, vh);
    char name[16];
    std::snprintf(name, sizeof name, "%dp", s.h);
    std::printf("  %-6s %-9s %9.3f %11.3f %10.3f %10.3f %8.3f %8.3f %10.3f\n", name, view, bare * 1000, paced * 1000,
                direct * 1000, buffer * 1000, direct / bare, buffer / bare, buffer / paced);
  }
  std::printf("  (goals: direct/bare under 1.10, buffer/bare under 1.25; \"bare paced\" sleeps 2 ms before each\n"
              "   frame as the buffer-mode worker does, \"vs paced\" = buffer / bare paced)\n\n");

  std::printf("Wall of viewers in buffer mode (one feeding thread per viewer, %u cores):\n",
              std::thread::hardware_concurrency());
  const auto clip720 = MakeQuadrantClip(1280, 720, 50, 8, 25);
  Wall(clip720, 1280, 720, 16, 480, 270, folder, 100);
  Wall(clip720, 1280, 720, 36, 320, 180, folder, 100);
  const auto clip1080 = MakeQuadrantClip(1920, 1080, 50, 8, 25);
  Wall(clip1080, 1920, 1080, 16, 480, 270, folder, 100);
  Wall(clip1080, 1920, 1080, 36, 320, 180, folder, 100);

  std::printf("\nIdle and paced walls (process CPU over the wall time):\n");
  Paced(clip720, 1280, 720, 36, 320, 180, folder, 0, 3.0);
  Paced(clip720, 1280, 720, 36, 320, 180, folder, 25, 4.0);
  Paced(clip1080, 1920, 1080, 36, 320, 180, folder, 25, 4.0);
  Paced(clip720, 1280, 720, 16, 480, 270, folder, 25, 4.0);

  std::printf("\nThe surface's share of a frame (the converter used to write its own buffer, then copy):\n");
  SurfaceFramePath(640, 360);
  SurfaceFramePath(960, 540);
  SurfaceFramePath(1920, 1080);
  rmdir(tmpl);
  return 0;
}
