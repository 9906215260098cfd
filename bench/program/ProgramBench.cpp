// The whole program's figures, each beside its bare counterpart measured in the same run. The
// program is the real one in-process and offscreen (application object, main window, the five
// plug-ins, the device service) against simulated recorders in the same process; the
// recorders' threads are measured apart and left out of the program's CPU.
//
//   program_bench --page 1080p|360p [--seconds N]   CPU and dropped frames of a live page
//     [--split]   the decoder's call split into decode, convert and draw, and the threads' moves
//     [--pin]     the viewers' and the bare's threads each kept on one core
//   program_bench --latency [--page 1080p|360p] [--seconds N]   send-to-paint time of a page
//   program_bench --stall [--seconds N]             the UI thread's longest stall under faults
//   program_bench --drop-all                        the same while 128 recorders drop at once
//   program_bench --idle [--seconds N]              CPU of 36 open cells that get no video
//
// Prints figures with their goals; never fails on time.

extern "C" {
#include <libavutil/log.h>
}

#include <QApplication>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BareWall.h"
#include "FrameTaps.h"
#include "ProgramHarness.h"
#include "UiResponseProbe.h"
#include "UiTimerGaps.h"
#include "DropAll.h"
#include "StalledCalls.h"
#include "device/DeviceManager.h"
#include "shell/MainFrame.h"

using namespace programbench;

namespace {

// The scheduler's counts of a set of threads (/proc/self/task/*/sched), summed.
struct SchedCounts {
  double migrations = 0;  // moves to another core
  double sleeps = 0;      // voluntary switches: waits
  double preempted = 0;   // involuntary switches
};
// --pin: each of these threads kept on one core, in turn over the cores, so the scheduler
// never moves them (to tell its placement from the program's own work).
bool g_pin = false;
void PinInTurn(const std::vector<int>& threads) {
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  for (size_t i = 0; i < threads.size(); ++i) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<int>(i % static_cast<size_t>(cores)), &set);
    sched_setaffinity(threads[i], sizeof set, &set);
  }
}

SchedCounts SchedOf(const std::vector<int>& threads) {
  SchedCounts c;
  for (int tid : threads) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/sched");
    std::string line;
    while (std::getline(in, line)) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string key = line.substr(0, line.find_last_not_of(' ', colon - 1) + 1);
      const double value = std::atof(line.c_str() + colon + 1);
      if (key == "se.nr_migrations") c.migrations += value;
      if (key == "nr_voluntary_switches") c.sleeps += value;
      if (key == "nr_involuntary_switches") c.preempted += value;
    }
  }
  return c;
}

constexpr int kFps = 25;
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
// A page run's slices: the program's, and the paced bare's between them (the recorder pauses
// for the bare's, with the settling before it and the ramp, inside the 6 s a recorder may stay
// silent).
constexpr int kProgramSliceMs = 4000;
constexpr int kBareSliceMs = 2500;
constexpr int kRampMs = 500;  // before each slice of either, not counted

struct PageSpec {
  const char* name;
  int channels;
  int width;
  int height;
  double goal;  // the program's CPU per shown frame against bare, at most
};

// The goal is a ratio: if bare decoding costs 2.00 ms of CPU per frame, 1.15 allows the program
// 2.30 ms. It is only printed beside the result and fails nothing.
const PageSpec kMain16{"1080p", 16, 1920, 1080, 1.15};
const PageSpec kSub36{"360p", 32, 640, 360, 1.3};

// Takes the nearest rank by rounding, without interpolation. With 200 samples and p = 0.99 the
// index is 0.99 * 199 + 0.5 = 197.51, cut to 197, so the 198th smallest is returned. The vector
// comes by value because it is sorted here and callers use theirs again. No samples give 0, which
// prints like a real zero, so the counts are printed beside the latencies.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[at];
}

// Asks Qt for the platform name, so the application object must exist by now.
void PrintHeader(const char* what) {
  std::printf("program_bench: %s\n", what);
  std::printf("  the whole program in-process on the %s platform (main window 1920x1080, shell, five plug-ins,\n"
              "  device service, buffer-mode viewers); simulated recorders in-process, their threads left out of\n"
              "  its CPU; %u cores\n",
              QGuiApplication::platformName().toUtf8().constData(), std::thread::hardware_concurrency());
  // Other work on the machine moves both figures of a pair; the load tells how much there was.
  std::ifstream load("/proc/loadavg");
  // The first two fields of the file are the 1 and 5 minute averages. They are kept as text
  // because they are only printed, and stay blank if the file can't be read.
  std::string one, five;
  load >> one >> five;
  std::printf("  load average at the start %s (1 min), %s (5 min)\n", one.c_str(), five.c_str());
}

// Waits until no cell has drawn for `quietMs`.
void Settle(int quietMs, int boundMs) {
  // The wait also ends after `boundMs`, so a page that never falls quiet can't hang the run.
  // Callers pass 400 ms of quiet, which is ten frame intervals at 25 fps, so an ordinary gap
  // between frames isn't taken for the end.
  QElapsedTimer bound;
  bound.start();
  uint64_t last = FrameTaps::Get().Count().drawn;
  QElapsedTimer quiet;
  quiet.start();
  while (bound.elapsed() < boundMs && quiet.elapsed() < quietMs) {
    // RunFor turns the event loop, so cells go on painting what was drawn while this waits.
    RunFor(50);
    const uint64_t now = FrameTaps::Get().Count().drawn;
    if (now != last) {
      last = now;
      quiet.restart();
    }
  }
}

// The program with one recorder of `spec` and its device pane open, cells watched.
struct OpenPage {
  // Owns the whole program, so a recorder reference taken from it is good only until Stop. The
  // page can be closed earlier and the recorders still used, as the bare measurements do.
  Program program;
  QWidget* pane = nullptr;
  std::vector<int> beforePane;  // the threads before the pane opened
  int cells = 0;
  int cellWidth = 0;
  int cellHeight = 0;

  bool Open(const PageSpec& spec, const CDeviceRuntime* runtime = nullptr) {
    return Start(spec, runtime) && OpenPane();
  }
  // The program with its recorder connected, no pane open.
  bool Start(const PageSpec& spec, const CDeviceRuntime* runtime = nullptr) {
    RecorderSpec recorder;
    recorder.channels = spec.channels;
    recorder.width = spec.width;
    recorder.height = spec.height;
    recorder.onVideoSent = [](int channel, int64_t pts) { FrameTaps::Get().OnSent(0, channel, pts); };
    std::string error;
    if (!program.Start({recorder}, runtime, &error)) {
      std::printf("  the program did not start: %s\n", error.c_str());
      return false;
    }
    if (!program.WaitConnected(60000)) {
      std::printf("  the recorder did not connect\n");
      return false;
    }
    return true;
  }
  bool OpenPane() {
    cells = 0;
    beforePane = ThreadIds();
    pane = program.OpenDevicePane(0);
    if (pane == nullptr) {
      std::printf("  the device pane did not open\n");
      return false;
    }
    for (auto& [cell, surface] : program.Cells(pane)) {
      FrameTaps::Get().Watch(cell, surface);
      ++cells;
      cellWidth = cell->width();
      cellHeight = cell->height();
    }
    return true;
  }
  void Close() {
    FrameTaps::Get().UnwatchAll();
    program.ClosePane(pane);
    pane = nullptr;
  }
};

// ---- the bare counterparts ----

// Bare send-to-decoded: the same loops "sent" at 25 fps by a clock and decoded plus converted
// by one thread per cell, as the viewers do. The threads and their decoders last from one run
// to the next, so a page measured in slices with the bare between them pays no warm-up per
// slice; between runs the threads sleep.
class PacedBare {
 public:
  struct Slice {
    double cpu = 0;       // CPU seconds of the decoding threads
    double clockCpu = 0;  // CPU seconds of the clock that hands them their frames
    double decodeCpu = 0;  // of `cpu`, in the decoder's calls
    double scaleCpu = 0;   // and in the scaler's
    int frames = 0;       // pictures decoded and converted
  };

  PacedBare(const std::vector<std::shared_ptr<const recordersim::VideoLoop>>& loops, int viewWidth, int viewHeight)
      : m_loops(loops), m_cells(loops.size()) {
    for (size_t c = 0; c < loops.size(); ++c) {
      m_threads.emplace_back([this, c, viewWidth, viewHeight] { Work(m_cells[c], *m_loops[c], viewWidth, viewHeight); });
    }
    // Each thread has made its decoder once it has told its clock.
    for (Cell& cell : m_cells) {
      while (!cell.started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~PacedBare() {
    for (Cell& cell : m_cells) {
      {
        std::lock_guard lock(cell.mutex);
        cell.stop = true;
      }
      cell.ready.notify_one();
    }
    for (std::thread& t : m_threads) t.join();
  }
  PacedBare(const PacedBare&) = delete;
  PacedBare& operator=(const PacedBare&) = delete;

  // Hands every cell one frame per 25 fps tick from the calling thread: for `rampMs` first,
  // not counted (the threads come back from their sleep as the program's do after a pause),
  // then for `ms`; answers once each frame handed over is done.
  // `mark`, when given, is called on the clock's thread as the counted part begins (true) and
  // once it has ended (false), so a caller can measure something else over the same moments.
  Slice Run(int rampMs, int ms, const std::function<void(bool)>& mark = {}) {
    Tick(rampMs * kFps / 1000);
    Slice s;
    double cpu0 = 0, decode0 = 0, scale0 = 0;
    int pictures0 = 0;
    for (Cell& cell : m_cells) {
      cpu0 += cell.Cpu();
      decode0 += cell.decodeCpu.load();
      scale0 += cell.scaleCpu.load();
      pictures0 += cell.pictures.load();
    }
    if (mark) mark(true);
    const double clock0 = barewall::ThreadCpuSeconds();
    Tick(ms * kFps / 1000);
    s.clockCpu = barewall::ThreadCpuSeconds() - clock0;
    if (mark) mark(false);
    for (Cell& cell : m_cells) {
      s.cpu += cell.Cpu();
      s.decodeCpu += cell.decodeCpu.load();
      s.scaleCpu += cell.scaleCpu.load();
      s.frames += cell.pictures.load();
    }
    s.cpu -= cpu0;
    s.decodeCpu -= decode0;
    s.scaleCpu -= scale0;
    s.frames -= pictures0;
    return s;
  }

  // ms from send to decoded and converted, every frame since the last call.
  std::vector<double> TakeLatencies() {
    std::vector<double> out;
    for (Cell& cell : m_cells) {
      std::lock_guard lock(cell.mutex);
      out.insert(out.end(), cell.latencies.begin(), cell.latencies.end());
      cell.latencies.clear();
    }
    return out;
  }

 private:
  // `ticks` frames for every cell at the pace, and until they are done.
  void Tick(int ticks) {
    uint64_t due = 0;
    for (Cell& cell : m_cells) due += cell.handled.load();
    due += static_cast<uint64_t>(ticks) * m_cells.size();
    const auto start = Clock::now();
    for (int i = 0; i < ticks; ++i, ++m_tick) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / kFps));
      const auto now = Clock::now();
      for (size_t c = 0; c < m_cells.size(); ++c) {
        {
          std::lock_guard lock(m_cells[c].mutex);
          m_cells[c].frames.emplace_back(m_tick % m_loops[c]->frames.size(), now);
        }
        // Outside the lock, so the thread woken does not wait for it at once.
        m_cells[c].ready.notify_one();
      }
    }
    for (;;) {
      uint64_t handled = 0;
      for (Cell& cell : m_cells) handled += cell.handled.load();
      if (handled >= due) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  struct Cell {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<size_t, Clock::time_point>> frames;
    std::vector<double> latencies;
    bool stop = false;
    // The thread's CPU clock, read from the clock's thread between ticks, when every frame
    // handed over is done: the decoding thread reads no clock of its own, as a viewer's does
    // not (without --split).
    clockid_t clock{};
    std::atomic<bool> started{false};
    double Cpu() const { return benchclock::Seconds(clock); }
    std::atomic<double> decodeCpu{0};
    std::atomic<double> scaleCpu{0};
    std::atomic<uint64_t> handled{0};
    std::atomic<int> pictures{0};
  };

  static void Work(Cell& cell, const recordersim::VideoLoop& loop, int viewWidth, int viewHeight) {
    barewall::BareDecoder decoder(viewWidth, viewHeight);
    double decodeCpu = 0;
    double scaleCpu = 0;
    const bool split = FrameTaps::Get().Split();
    pthread_getcpuclockid(pthread_self(), &cell.clock);
    cell.started.store(true);
    for (;;) {
      std::pair<size_t, Clock::time_point> f;
      {
        std::unique_lock lock(cell.mutex);
        cell.ready.wait(lock, [&] { return cell.stop || !cell.frames.empty(); });
        if (cell.frames.empty()) return;
        f = cell.frames.front();
        cell.frames.pop_front();
      }
      const auto& data = loop.frames[f.first].data;
      const int pictures =
          decoder.Feed(data.data(), data.size(), split ? &decodeCpu : nullptr, split ? &scaleCpu : nullptr);
      if (pictures > 0) {
        const double ms = Ms(f.second, Clock::now());
        std::lock_guard lock(cell.mutex);
        cell.latencies.push_back(ms);
      }
      cell.pictures.fetch_add(pictures);
      cell.decodeCpu.store(decodeCpu);
      cell.scaleCpu.store(scaleCpu);
      cell.handled.fetch_add(1);
    }
  }

  std::vector<std::shared_ptr<const recordersim::VideoLoop>> m_loops;
  std::vector<Cell> m_cells;
  std::vector<std::thread> m_threads;
  size_t m_tick = 0;
};

// Takes the loops from the recorder's own media library, one per channel in channel order. One
// missing loop gives back an empty list even if others were found, because a bare page with fewer
// cells would not compare; callers take empty as failure. The recorder must still exist, so this
// comes before Program::Stop.
std::vector<std::shared_ptr<const recordersim::VideoLoop>> LoopsOf(recordersim::SimRecorder& sim, const PageSpec& spec) {
  std::vector<std::shared_ptr<const recordersim::VideoLoop>> loops;
  for (int c = 0; c < spec.channels; ++c) {
    std::string error;
    auto loop = sim.Media().Get({spec.width, spec.height, c, 0, 0, recordersim::VideoEncoding::Camera}, &error);
    if (!loop) {
      std::printf("  no loop for the bare decode: %s\n", error.c_str());
      return {};
    }
    loops.push_back(std::move(loop));
  }
  return loops;
}

// ---- CPU and dropped frames of a page ----

struct Accounting {
  FrameTaps::Sent sent;
  FrameTaps::Totals shown;
};

// The two counts are read one after the other, so they match only while the recorder is paused and
// the cells have settled.
Accounting Account() { return {FrameTaps::Get().SentBy(0), FrameTaps::Get().Count()}; }

int RunPageCpu(const PageSpec& spec, int seconds) {
  FrameTaps& taps = FrameTaps::Get();
  taps.Install();
  OpenPage page;
  if (!page.Start(spec)) return 1;
  recordersim::SimRecorder& sim = page.program.Recorder(0);
  const auto loops = LoopsOf(sim, spec);
  if (loops.empty()) return 1;
  // The program and the paced bare take turns in slices, the recorder paused while the bare
  // runs (briefly: a recorder silent for 6 s counts as lost), and each figure is the sum of its
  // slices, so the machine's load moves both alike; a bare run before the program and one after
  // it came up to a quarter apart.
  if (!page.OpenPane()) return 1;
  // Pictures in every cell, decoders warm.
  RunUntil([&] { return taps.Count().drawn >= static_cast<uint64_t>(spec.channels) * kFps; }, 60000);
  RunFor(3000);
  const FrameTaps::Totals look = taps.Count();
  const int viewWidth = look.viewWidth > 0 ? look.viewWidth : barewall::ViewSize(spec.width, page.cellWidth);
  const int viewHeight = look.viewHeight > 0 ? look.viewHeight : barewall::ViewSize(spec.height, page.cellHeight);
  // Before the bare's threads start.
  const std::vector<int> paneThreads = ThreadsSince(page.beforePane);
  const std::vector<int> beforeBare = ThreadIds();
  PacedBare paced(loops, viewWidth, viewHeight);
  const std::vector<int> bareThreads = ThreadsSince(beforeBare);
  if (g_pin) {
    PinInTurn(paneThreads);
    PinInTurn(bareThreads);
  }
  // The bare's clock has a thread of its own; the UI thread goes on serving the program.
  const auto bareSlice = [&] {
    PacedBare::Slice slice;
    std::atomic<bool> finished{false};
    std::thread clock([&] {
      slice = paced.Run(kRampMs, kBareSliceMs);
      finished = true;
    });
    RunUntil([&] { return finished.load(); }, 60000);
    clock.join();
    return slice;
  };
  struct ProgramSlice {
    double cpu = 0;
    double ui = 0;
    double pane = 0;
    double call = 0;  // inside the decoder's call
    double convert = 0;  // of it, in the converter's (with the split on)
    double draw = 0;     // of that, in the drawer's
    double simulators = 0;
    double elapsed = 0;
    uint64_t shown = 0;
  };

  // The frames are counted between the first pause of the recorder and the last, so none is on
  // its way at either end; the CPU is measured within each slice.
  const int connections0 = sim.GetStats().totalConnections;
  sim.SetStall(true);
  Settle(300, 1500);
  const Accounting a0 = Account();
  const SchedCounts paneSched0 = SchedOf(paneThreads), bareSched0 = SchedOf(bareThreads);
  std::vector<PacedBare::Slice> bareSlices{bareSlice()};
  std::vector<ProgramSlice> programSlices;
  const int rounds = std::max(1, seconds * 1000 / kProgramSliceMs);
  for (int r = 0; r < rounds; ++r) {
    sim.SetStall(false);
    RunFor(kRampMs);
    const double p0 = ThreadsCpu(paneThreads);
    CpuSample c0 = page.program.Cpu();
    // The process's clock last at the start (as it is read first at the end), so reading the
    // other threads' clocks counts in neither.
    c0.process = barewall::ProcessCpuSeconds();
    const double d0 = taps.DecodeCallCpu();
    const double v0 = taps.ConvertCpu();
    const double w0 = taps.DrawCpu();
    const uint64_t m0 = taps.Count().drawn;
    QElapsedTimer wall;
    wall.start();
    RunFor(kProgramSliceMs);
    ProgramSlice ps;
    ps.elapsed = wall.nsecsElapsed() / 1e9;
    const CpuSample c1 = page.program.Cpu();
    ps.pane = ThreadsCpu(paneThreads) - p0;
    ps.call = taps.DecodeCallCpu() - d0;
    ps.convert = taps.ConvertCpu() - v0;
    ps.draw = taps.DrawCpu() - w0;
    ps.shown = taps.Count().drawn - m0;
    ps.cpu = c1.Program() - c0.Program();
    ps.ui = c1.ui - c0.ui;
    ps.simulators = c1.simulators - c0.simulators;
    programSlices.push_back(ps);
    sim.SetStall(true);
    Settle(300, 1500);
    bareSlices.push_back(bareSlice());
  }
  const Accounting a1 = Account();
  const SchedCounts paneSched1 = SchedOf(paneThreads), bareSched1 = SchedOf(bareThreads);
  sim.SetStall(false);
  const bool reconnected = sim.GetStats().totalConnections != connections0;

  // Then both at once, over the same moments: the machine's pace moved by up to a fifth between
  // slices a few seconds apart, which taking turns cannot cancel. The program's CPU is the
  // process's less the recorders', the bare's threads' and its clock's.
  struct Together {
    double program = 0;
    uint64_t programFrames = 0;
    PacedBare::Slice bare;
  };
  std::vector<Together> together;
  RunFor(kRampMs);
  for (int r = 0; r < rounds; ++r) {
    struct Mark {
      double process = 0, simulators = 0, bare = 0;
      uint64_t drawn = 0;
    } m0, m1;
    const auto take = [&](bool start) {
      Mark& m = start ? m0 : m1;
      // The process's clock last at the start and first at the end, so reading the others
      // counts in neither.
      if (!start) m.process = barewall::ProcessCpuSeconds();
      m.simulators = page.program.Cpu().simulators;
      m.bare = ThreadsCpu(bareThreads);
      m.drawn = taps.Count().drawn;
      if (start) m.process = barewall::ProcessCpuSeconds();
    };
    Together t;
    std::atomic<bool> finished{false};
    std::thread clock([&] {
      t.bare = paced.Run(kRampMs, kProgramSliceMs, take);
      finished = true;
    });
    RunUntil([&] { return finished.load(); }, 60000);
    clock.join();
    t.program = (m1.process - m0.process) - (m1.simulators - m0.simulators) - (m1.bare - m0.bare) - t.bare.clockCpu;
    t.programFrames = m1.drawn - m0.drawn;
    together.push_back(t);
  }
  ProgramSlice whole;
  for (const ProgramSlice& ps : programSlices) {
    whole.cpu += ps.cpu;
    whole.ui += ps.ui;
    whole.pane += ps.pane;
    whole.call += ps.call;
    whole.convert += ps.convert;
    whole.draw += ps.draw;
    whole.simulators += ps.simulators;
    whole.elapsed += ps.elapsed;
    whole.shown += ps.shown;
  }
  PacedBare::Slice bareWhole;
  for (const PacedBare::Slice& bs : bareSlices) {
    bareWhole.cpu += bs.cpu;
    bareWhole.clockCpu += bs.clockCpu;
    bareWhole.decodeCpu += bs.decodeCpu;
    bareWhole.scaleCpu += bs.scaleCpu;
    bareWhole.frames += bs.frames;
  }

  const uint64_t sent = a1.sent.frames - a0.sent.frames;
  const uint64_t due = (a1.sent.ticks - a0.sent.ticks) * static_cast<uint64_t>(spec.channels);
  const uint64_t drawn = a1.shown.drawn - a0.shown.drawn;
  const uint64_t framesPainted = a1.shown.framesPainted - a0.shown.framesPainted;
  const uint64_t paints = a1.shown.painted - a0.shown.painted;
  const uint64_t drawnOver = a1.shown.superseded - a0.shown.superseded;
  const uint64_t bunched = a1.shown.bunched - a0.shown.bunched;
  const uint64_t glassShown = a1.shown.glassShown - a0.shown.glassShown;
  const uint64_t glassTaken = a1.shown.glassTaken - a0.shown.glassTaken;
  const uint64_t glassLost = a1.shown.glassLostVisible - a0.shown.glassLostVisible;
  const uint64_t glassLostHidden = a1.shown.glassLostHidden - a0.shown.glassLostHidden;
  const uint64_t shownInWindow = whole.shown;
  const double programCpu = whole.cpu;
  const double simulatorCpu = whole.simulators;
  const double elapsed = whole.elapsed;
  const bool sameView = a1.shown.viewWidth == viewWidth && a1.shown.viewHeight == viewHeight;
  page.Close();
  RunFor(1000);

  // The bare counterpart: the same loops, decoded and converted to the same size on one thread.
  std::vector<barewall::BareCell> bare;
  for (const auto& loop : loops) {
    barewall::BareCell cell;
    cell.loop = loop;
    cell.decoder = std::make_unique<barewall::BareDecoder>(viewWidth, viewHeight);
    bare.push_back(std::move(cell));
  }
  const barewall::BareFigures b = barewall::RunPage(bare, seconds * kFps);
  page.program.Stop();
  taps.Uninstall();

  const double perShown = shownInWindow > 0 ? programCpu / static_cast<double>(shownInWindow) : 0;
  const double barePerFrame = b.frames > 0 ? b.Cpu() / b.frames : 0;
  const double bareVideoSeconds = static_cast<double>(b.frames) / spec.channels / kFps;
  const double barePerSecond = bareVideoSeconds > 0 ? b.Cpu() / bareVideoSeconds : 0;
  const double perSecond = elapsed > 0 ? programCpu / elapsed : 0;
  std::printf("page %s: %d cells of %dx%d (%d channels of %dx%d H.264, camera encoding, %d fps), converted to %dx%d\n",
              spec.name, page.cells, page.cellWidth, page.cellHeight, spec.channels, spec.width, spec.height, kFps,
              viewWidth, viewHeight);
  std::printf("  program:  CPU s per s of video %.3f (%.0f%% of a core), %.3f ms CPU per frame shown (drawn into a cell), %llu shown in %.1f s\n",
              perSecond, 100 * perSecond, 1000 * perShown, static_cast<unsigned long long>(shownInWindow), elapsed);
  std::printf("  bare, every stream on one thread, one frame of each in turn as they arrive, unpaced (warm caches, no\n"
              "  wake-ups):\n"
              "            CPU s per s of video %.3f (%.0f%% of a core), %.3f ms CPU per frame (decode %.3f + scale %.3f)\n",
              barePerSecond, 100 * barePerSecond, 1000 * barePerFrame, 1000.0 * b.decodeCpu / std::max(b.frames, 1),
              1000.0 * b.scaleCpu / std::max(b.frames, 1));
  std::printf("  ratio per shown frame %.3f, per second of video %.3f (goal under %.2f)\n",
              barePerFrame > 0 ? perShown / barePerFrame : 0.0, barePerSecond > 0 ? perSecond / barePerSecond : 0.0,
              spec.goal);
  const auto bareFrame = [](const PacedBare::Slice& bs) { return bs.frames > 0 ? bs.cpu / bs.frames : 0.0; };
  const auto programFrame = [](const ProgramSlice& ps) {
    return ps.shown > 0 ? ps.cpu / static_cast<double>(ps.shown) : 0.0;
  };
  const double pacedPerFrame = bareFrame(bareWhole);
  const auto ratio = [&](double bare) { return bare > 0 ? perShown / bare : 0.0; };
  double bareLeast = 1e9, bareMost = 0, programLeast = 1e9, programMost = 0, ratioLeast = 1e9, ratioMost = 0;
  for (size_t i = 0; i < bareSlices.size(); ++i) {
    bareLeast = std::min(bareLeast, bareFrame(bareSlices[i]));
    bareMost = std::max(bareMost, bareFrame(bareSlices[i]));
  }
  for (size_t i = 0; i < programSlices.size(); ++i) {
    // Each program slice beside the two bare slices around it.
    PacedBare::Slice around = bareSlices[i];
    around.cpu += bareSlices[i + 1].cpu;
    around.frames += bareSlices[i + 1].frames;
    const double p = programFrame(programSlices[i]);
    const double r = bareFrame(around) > 0 ? p / bareFrame(around) : 0.0;
    programLeast = std::min(programLeast, p);
    programMost = std::max(programMost, p);
    ratioLeast = std::min(ratioLeast, r);
    ratioMost = std::max(ratioMost, r);
  }
  std::printf("  bare, one thread per cell at 25 fps side by side (each wakes per frame, caches shared), in %zu slices of\n"
              "  %.1f s before, between and after the program's %zu of %.1f s: %.3f ms CPU per frame (slices %.3f to %.3f);\n"
              "  the program's ratio to it %.3f (goal under 1.10); slice by slice, to the bare slices around each, %.3f\n"
              "  to %.3f (the program's slices %.3f to %.3f ms per frame)\n",
              bareSlices.size(), kBareSliceMs / 1000.0, programSlices.size(), kProgramSliceMs / 1000.0,
              1000 * pacedPerFrame, 1000 * bareLeast, 1000 * bareMost, ratio(pacedPerFrame), ratioLeast, ratioMost,
              1000 * programLeast, 1000 * programMost);
  const double clock = bareWhole.frames > 0 ? bareWhole.clockCpu / bareWhole.frames : 0.0;
  std::printf("  the paced bare's clock, which hands each cell's thread its frames and wakes it: %.3f ms per frame more\n"
              "  (not in the bare's figures; the program's counterpart, the device service's thread, is in the program's);\n"
              "  the program's ratio to the bare with it %.3f\n",
              1000 * clock, ratio(pacedPerFrame + clock));
  {
    double program = 0, bare = 0, clockCpu = 0, least = 1e9, most = 0;
    uint64_t programFrames = 0;
    int bareFrames = 0;
    for (const Together& t : together) {
      program += t.program;
      programFrames += t.programFrames;
      bare += t.bare.cpu;
      bareFrames += t.bare.frames;
      clockCpu += t.bare.clockCpu;
      if (t.programFrames > 0 && t.bare.frames > 0) {
        const double r = (t.program / static_cast<double>(t.programFrames)) / (t.bare.cpu / t.bare.frames);
        least = std::min(least, r);
        most = std::max(most, r);
      }
    }
    const double p = programFrames > 0 ? program / static_cast<double>(programFrames) : 0.0;
    const double b = bareFrames > 0 ? bare / bareFrames : 0.0;
    const double c = bareFrames > 0 ? clockCpu / bareFrames : 0.0;
    std::printf("  both at once, over the same %zu windows of %.1f s (the paced bare running beside the program): program\n"
                "  %.3f ms CPU per shown frame, bare %.3f; the program's ratio to it %.3f (goal under 1.10), window by\n"
                "  window %.3f to %.3f; with the bare's clock %.3f\n",
                together.size(), kProgramSliceMs / 1000.0, 1000 * p, 1000 * b, b > 0 ? p / b : 0.0,
                least < 1e9 ? least : 0.0, most, b + c > 0 ? p / (b + c) : 0.0);
  }
  if (!sameView) {
    std::printf("  (the viewers converted to %dx%d while measured, the paced bare to %dx%d: its figures are not comparable)\n",
                a1.shown.viewWidth, a1.shown.viewHeight, viewWidth, viewHeight);
  }
  if (shownInWindow > 0 && taps.Split()) {
    // What the viewers spend in the decoder's call, beside the paced bare thread's whole frame;
    // the rest of the program's time per frame is everything around that call.
    const double call = whole.call / static_cast<double>(shownInWindow);
    std::printf("  per shown frame: %.3f ms inside the decoder's call (decode, convert, draw into the cell; the paced\n"
                "  bare thread's whole frame %.3f), %.3f ms around it (frame files, wake-ups, sink, stream, paint)\n",
                1000 * call, 1000 * pacedPerFrame, 1000 * (perShown - call));
    if (bareWhole.frames > 0) {
      const double n = static_cast<double>(shownInWindow);
      const double bare = static_cast<double>(bareWhole.frames);
      std::printf("  split (--split): decode %.3f ms, convert %.3f, draw into the cell %.3f; the paced bare's decode\n"
                  "  %.3f, scale %.3f, the rest of its frame (wake-up, clock reads) %.3f\n",
                  1000 * (whole.call - whole.convert) / n, 1000 * (whole.convert - whole.draw) / n, 1000 * whole.draw / n,
                  1000 * bareWhole.decodeCpu / bare, 1000 * bareWhole.scaleCpu / bare,
                  1000 * (bareWhole.cpu - bareWhole.decodeCpu - bareWhole.scaleCpu) / bare);
      // Over the slices in turns, ramps and pauses included: per wait, how often a thread came
      // back on another core (its caches left behind) or was put aside for another thread.
      const auto perWait = [](const SchedCounts& from, const SchedCounts& to) {
        const double waits = std::max(1.0, to.sleeps - from.sleeps);
        return std::make_pair((to.migrations - from.migrations) / waits, (to.preempted - from.preempted) / waits);
      };
      const auto [paneMoves, panePreempted] = perWait(paneSched0, paneSched1);
      const auto [bareMoves, barePreempted] = perWait(bareSched0, bareSched1);
      std::printf("  per wait: the pane's threads came back on another core %.2f times, were put aside %.3f; the\n"
                  "  bare's threads %.2f and %.3f\n",
                  paneMoves, panePreempted, bareMoves, barePreempted);
    }
  }
  if (elapsed > 0) {
    const double ui = whole.ui / elapsed;
    const double pane = whole.pane / elapsed;
    std::printf("  of the program's CPU s per s: UI thread (cell paints, windows) %.3f; %zu threads started since the pane\n"
                "  opened (viewers, live stream) %.3f; every other thread (device service, SDK, TLS) %.3f\n",
                ui, paneThreads.size(), pane, perSecond - ui - pane);
  }
  std::printf("  frames between the first pause of the recorder and the last: due %llu, sent %llu, drawn into the cells %llu, shown by a paint %llu\n",
              static_cast<unsigned long long>(due), static_cast<unsigned long long>(sent),
              static_cast<unsigned long long>(drawn), static_cast<unsigned long long>(framesPainted));
  std::printf("  paints of the cells %llu (%.2f per frame drawn)\n", static_cast<unsigned long long>(paints),
              drawn > 0 ? static_cast<double>(paints) / static_cast<double>(drawn) : 0.0);
  std::printf("  dropped before the cells %lld, drawn over before a paint showed them %llu (goal 0)%s\n",
              static_cast<long long>(due) - static_cast<long long>(drawn), static_cast<unsigned long long>(drawnOver),
              reconnected ? "; the recorder was reconnected meanwhile" : "");
  std::printf("  frames lost on the glass (drawn into a visible cell, no paint's snapshot took them) %llu of %llu (goal 0);\n"
              "  taken by a paint %llu; lost while hidden %llu\n",
              static_cast<unsigned long long>(glassLost), static_cast<unsigned long long>(glassShown),
              static_cast<unsigned long long>(glassTaken), static_cast<unsigned long long>(glassLostHidden));
  std::printf("  frames drawn within 17 ms (a 60 Hz refresh) of the same cell's previous one %llu; share of a cell's frames a paint\n"
              "  showed, over the whole run: %.0f%% in the worst cell, %.0f%% in the best\n",
              static_cast<unsigned long long>(bunched), 100 * a1.shown.leastShown, 100 * a1.shown.mostShown);
  std::printf("  (simulated recorder, TLS sending: %.3f CPU s per s, not counted above)\n",
              elapsed > 0 ? simulatorCpu / elapsed : 0.0);
  return 0;
}

// ---- send-to-paint time ----

int RunLatency(const PageSpec& spec, int seconds) {
  FrameTaps& taps = FrameTaps::Get();
  taps.SetTiming(true);
  taps.Install();
  OpenPage page;
  if (!page.Open(spec)) return 1;
  recordersim::SimRecorder& sim = page.program.Recorder(0);
  CDeviceManager* manager = page.program.Frame()->DeviceManager();
  CDevice device;
  manager->GetDeviceByAddress("127.0.0.1", sim.Port(), &device);
  const GUID guid = device.GetGUID();
  manager->AddDeviceStreamCallback(&guid, nullptr, &taps);
  RunUntil([&] { return taps.Count().drawn >= static_cast<uint64_t>(spec.channels) * kFps; }, 60000);
  RunFor(3000);
  taps.TakeLatencies();
  taps.SetRecording(true);
  RunFor(seconds * 1000);
  taps.SetRecording(false);
  const FrameTaps::Latencies l = taps.TakeLatencies();
  const FrameTaps::Totals totals = taps.Count();
  manager->RemoveStreamCallbackFromAll(&taps);
  const int viewWidth = totals.viewWidth > 0 ? totals.viewWidth : barewall::ViewSize(spec.width, page.cellWidth);
  const int viewHeight = totals.viewHeight > 0 ? totals.viewHeight : barewall::ViewSize(spec.height, page.cellHeight);
  page.Close();
  RunFor(1000);

  const auto loops = LoopsOf(sim, spec);
  if (loops.empty()) return 1;
  PacedBare paced(loops, viewWidth, viewHeight);
  paced.Run(0, seconds * 1000);
  const std::vector<double> bare = paced.TakeLatencies();
  page.program.Stop();
  taps.Uninstall();

  std::printf("latency, page %s: %d cells of %dx%d, %d channels of %dx%d H.264 (camera encoding, %d fps), %d s\n",
              spec.name, page.cells, page.cellWidth, page.cellHeight, spec.channels, spec.width, spec.height, kFps,
              seconds);
  std::printf("  program, send to the cell window's paint:  median %7.1f ms, 99th percentile %7.1f ms (%zu frames)\n",
              Percentile(l.toPainted, 0.5), Percentile(l.toPainted, 0.99), l.toPainted.size());
  std::printf("  program, send to the draw into the surface: median %7.1f ms, 99th percentile %7.1f ms (%zu frames)\n",
              Percentile(l.toDrawn, 0.5), Percentile(l.toDrawn, 0.99), l.toDrawn.size());
  std::printf("  bare, send to decoded + converted to %dx%d (one thread per cell): median %7.1f ms, 99th percentile %7.1f ms (%zu frames)\n",
              viewWidth, viewHeight, Percentile(bare, 0.5), Percentile(bare, 0.99), bare.size());
  std::printf("  drawn frames not told apart %llu; of %llu drawn in the whole run, drawn over before a paint showed\n"
              "  them %llu, drawn within 17 ms (a 60 Hz refresh) of the same cell's previous one %llu\n",
              static_cast<unsigned long long>(l.unmatched), static_cast<unsigned long long>(totals.drawn),
              static_cast<unsigned long long>(totals.superseded), static_cast<unsigned long long>(totals.bunched));
  std::printf("  frames lost on the glass over the whole run (drawn into a visible cell, no paint's snapshot took them)\n"
              "  %llu of %llu (goal 0)\n",
              static_cast<unsigned long long>(totals.glassLostVisible), static_cast<unsigned long long>(totals.glassShown));
  std::printf("  while measured, %zu frames drawn over waited for a paint: median %.1f ms, 90th percentile %.1f ms;\n"
              "  they were drawn after their cell's last paint began by: median %.2f ms, 90th percentile %.2f ms\n",
              l.drawnOver.size(), Percentile(l.drawnOver, 0.5), Percentile(l.drawnOver, 0.9),
              Percentile(l.overAfterPaint, 0.5), Percentile(l.overAfterPaint, 0.9));
  return 0;
}

// ---- the UI thread under recorder faults ----


int RunStall(int seconds) {
  constexpr int kRecorders = 4;
  std::vector<RecorderSpec> specs(kRecorders);
  for (int i = 0; i < kRecorders; ++i) {
    specs[static_cast<size_t>(i)].channels = 4;
    specs[static_cast<size_t>(i)].onVideoSent = [i](int channel, int64_t pts) {
      FrameTaps::Get().OnSent(i, channel, pts);
    };
  }
  // Reconnections come quicker than by default, so more of them fall into the run.
  CDeviceRuntime runtime;
  runtime.timing.normalPeriodMs = 2000;
  runtime.timing.fastPeriodMs = 500;
  FrameTaps::Get().Install();
  Program program;
  std::string error;
  if (!program.Start(specs, &runtime, &error)) {
    std::printf("  the program did not start: %s\n", error.c_str());
    return 1;
  }
  if (!program.WaitConnected(60000)) {
    std::printf("  the recorders did not connect\n");
    return 1;
  }
  std::vector<QWidget*> panes;
  for (int i = 0; i < kRecorders; ++i) panes.push_back(program.OpenDevicePane(i));
  RunUntil([&] { return FrameTaps::Get().Count().drawn >= 4 * kFps; }, 60000);
  RunFor(2000);

  // Both watches for the whole fault run: the timer's gaps miss a UI thread kept busy in pieces
  // between which a due timer is not served; the posted call's wait does not.
  CUiTimerGaps watchdog;
  auto probe = std::make_unique<CUiResponseProbe>();
  int cycles = 0;
  int notBack = 0;
  QElapsedTimer run;
  run.start();
  while (run.elapsed() < seconds * 1000LL) {
    program.Recorder(0).SetStall(true);
    RunFor(3000);
    program.Recorder(0).SetStall(false);
    program.Recorder(1).DropConnections();
    RunFor(1000);
    program.Recorder(2).SendMalformed(recordersim::MalformedKind::Payload);
    program.Recorder(3).SetStall(true);
    RunFor(2000);
    program.Recorder(0).DropConnections();
    program.Recorder(3).SetStall(false);
    program.Recorder(3).DropConnections();
    if (!program.WaitConnected(30000)) ++notBack;
    RunFor(1000);
    // The operator turns to the next recorder's tab.
    ++cycles;
    QList<QMdiSubWindow*> tabs = program.Frame()->MdiArea()->subWindowList();
    if (!tabs.isEmpty()) program.Frame()->MdiArea()->setActiveSubWindow(tabs[cycles % tabs.size()]);
  }
  const std::vector<double> gaps = watchdog.Take();
  const UiWaits waits = Summarize(probe->Take());
  probe.reset();
  const double runSeconds = run.elapsed() / 1000.0;
  int connections = 0;
  for (int i = 0; i < kRecorders; ++i) connections += program.Recorder(i).GetStats().totalConnections;
  const uint64_t shown = FrameTaps::Get().Count().drawn;

  const double longest = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
  const auto over = [&](double ms) { return std::count_if(gaps.begin(), gaps.end(), [ms](double g) { return g > ms; }); };
  std::printf("UI thread under faults: %d recorders x 4 channels of 640x360, a device pane each, %d cycles in %.0f s\n",
              kRecorders, cycles, runSeconds);
  std::printf("  (each cycle: a recorder stalls 3 s; one drops; one sends a malformed frame; one stalls 2 s; three drop;\n"
              "  every recorder back; the next pane's tab comes to the front)\n");
  std::printf("  call posted to the UI thread every 5 ms: longest wait %.1f ms (goal under 100 ms), 99th percentile\n"
              "  %.1f ms (goal under 100 ms), over 100 ms %zu of %zu\n",
              waits.longest, waits.p99, waits.over100, waits.count);
  std::printf("  10 ms timer on the UI thread: longest gap %.1f ms (goal under 100 ms), 99th percentile %.1f ms,\n"
              "  gaps over 50 ms %ld, over 100 ms %ld, of %zu\n",
              longest, Percentile(gaps, 0.99), static_cast<long>(over(50)), static_cast<long>(over(100)), gaps.size());
  std::printf("  connections accepted by the recorders %d; cycles whose recorders were not all back in 30 s %d; frames drawn %llu\n",
              connections, notBack, static_cast<unsigned long long>(shown));
  PrintStalledCalls(program);
  for (QWidget* pane : panes) program.ClosePane(pane);
  program.Stop();
  FrameTaps::Get().Uninstall();
  return 0;
}

// ---- 36 open cells that get no video ----

int RunIdle(int seconds) {
  // The goal is 0 because this run has no bare counterpart; its limit is a share of one core.
  const PageSpec spec{"idle", 36, 640, 360, 0};
  FrameTaps& taps = FrameTaps::Get();
  taps.Install();
  OpenPage page;
  if (!page.Open(spec)) return 1;
  recordersim::SimRecorder& sim = page.program.Recorder(0);
  // Puts every channel into video loss, and the frames sent during the measurement are printed to
  // show whether the streams really stayed silent.
  for (int c = 0; c < spec.channels; ++c) sim.FireEvent(recordersim::EventKind::VideoLoss, c, true);
  RunFor(5000);  // the pane settles: viewers made, event rows shown
  const uint64_t sent0 = taps.SentBy(0).frames;
  const CpuSample c0 = page.program.Cpu();
  QElapsedTimer wall;
  wall.start();
  RunFor(seconds * 1000);
  const double elapsed = wall.nsecsElapsed() / 1e9;
  const CpuSample c1 = page.program.Cpu();
  const uint64_t sent = taps.SentBy(0).frames - sent0;
  // Asked while the program still runs, since AllConnected needs its main window.
  const bool connected = page.program.AllConnected();
  page.Close();
  page.program.Stop();
  taps.Uninstall();

  // A share of one core: 0.15 CPU s in 30 s is 0.5%.
  const double share = elapsed > 0 ? (c1.Program() - c0.Program()) / elapsed : 0;
  std::printf("idle: %d open cells of %dx%d, one recorder of %d channels, connected, every channel in video loss (%.0f s)\n",
              page.cells, page.cellWidth, page.cellHeight, spec.channels, elapsed);
  std::printf("  program CPU %.2f%% of a core (goal under 1%%); frames sent meanwhile %llu; %s at the end\n",
              100 * share, static_cast<unsigned long long>(sent), connected ? "still connected" : "NOT connected");
  std::printf("  (simulated recorder: %.2f%% of a core, not counted above)\n",
              elapsed > 0 ? 100 * (c1.simulators - c0.simulators) / elapsed : 0.0);
  return 0;
}

// Drops debug output and one repeated notice. Everything else goes to stderr, which keeps it apart
// from the figures on stdout.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || message.startsWith(QStringLiteral("This plugin does not support"))) return;
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

int Usage() {
  std::fprintf(stderr,
               "usage: program_bench [--page 1080p|360p] [--latency | --stall | --drop-all | --idle] [--seconds N]\n"
               "                     [--split]  (page: the decoder's call split into decode, convert and draw)\n"
               "                     [--pin]    (page: viewers' and bare's threads each kept on one core)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string mode = "page";
  const PageSpec* page = &kMain16;
  int seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (opt == "--page" && value) {
      if (std::string(value) == "1080p") {
        page = &kMain16;
      } else if (std::string(value) == "360p") {
        page = &kSub36;
      } else {
        return Usage();
      }
      ++i;
    } else if (opt == "--seconds" && value) {
      seconds = std::clamp(std::atoi(value), 1, 3600);
      ++i;
    } else if (opt == "--split") {
      FrameTaps::Get().SetSplit(true);
    } else if (opt == "--pin") {
      g_pin = true;
    } else if (opt == "--latency" || opt == "--stall" || opt == "--drop-all" || opt == "--idle") {
      mode = opt.substr(2);
    } else {
      return Usage();
    }
  }
  qInstallMessageHandler(QuietMessages);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  av_log_set_level(AV_LOG_ERROR);
  if (mode == "latency") {
    PrintHeader("send-to-paint time");
    return RunLatency(*page, seconds > 0 ? seconds : 20);
  }
  if (mode == "stall") {
    PrintHeader("the UI thread while recorders stall, drop and come back");
    return RunStall(seconds > 0 ? seconds : 60);
  }
  if (mode == "drop-all") {
    PrintHeader("the UI thread while every recorder drops at once");
    return RunDropAll(3);
  }
  if (mode == "idle") {
    PrintHeader("idle cost");
    return RunIdle(seconds > 0 ? seconds : 30);
  }
  PrintHeader("CPU of a live page beside bare decoding");
  return RunPageCpu(*page, seconds > 0 ? seconds : 20);
}
