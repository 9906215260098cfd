// Live 1080p H.264 from simulated recorders, delivered to a counting sink through the device
// manager, beside the bare SDK's delivery of the same stream in the same run. The recorders
// run in a child process, so the CPU time measured here is the client's alone.
//
// Prints, for 1, 16 and 64 channels: frames per second and CPU microseconds per frame of both
// roads and their ratio (managed / bare), the medians of three alternating runs of each (the
// machine is shared, so single runs are noisy). Never fails on a figure.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchClock.h"
#include "device/DeviceManager.h"
#include "interfaces/DeviceStream.h"
#include "linkvane/Linkvane.h"
#include "recordersim/RecorderSim.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kWindow = 5s;

// One configuration: recorders (ports) and how many channels of each are switched on.
struct Config {
  const char* name;
  std::vector<int> recorders;  // indexes into the served recorders
  int channelsEach;
};

// The result of one run; the CPU figure stays 0 when no frame arrived in the window.
struct Figures {
  double fps = 0;
  double cpuMicrosPerFrame = 0;
  uint64_t frames = 0;
};

// The bare handler is registered with a null context, so its tallies live here. They are atomic
// because the SDK's delivery and the measuring thread both touch them; relaxed order is enough for
// plain counts.
std::atomic<uint64_t> g_bareFrames{0};
std::atomic<uint64_t> g_bareBytes{0};
std::atomic<uint64_t> g_channelSeen{0};

void BareVideo(void*, const linkvane::VideoEventArgs& args) {
  g_bareFrames.fetch_add(1, std::memory_order_relaxed);
  g_bareBytes.fetch_add(static_cast<uint64_t>(args.BufferLength), std::memory_order_relaxed);
  // One bit per channel, channel 5 setting bit 5. The & 63 keeps the shift inside the 64-bit word.
  g_channelSeen.fetch_or(uint64_t{1} << (args.Channel & 63), std::memory_order_relaxed);
}

class CountingSink : public IDeviceOP_Stream_StreamCallback {
 public:
  int AcceptStream(EM_StreamOP_StreamKind, const GUID*) override { return 1; }
  void OnVideoFrame(const GUID*, const GUID*, const char*, int, const char*, int channel, COleDateTime, int, int, int,
                    const uint8_t*, int length, uint64_t) override {
    frames.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
    seen.fetch_or(uint64_t{1} << (channel & 63), std::memory_order_relaxed);
  }
  void OnAudioFrame(const GUID*, const GUID*, const char*, int, const char*, int, COleDateTime, int, const uint8_t*,
                    int, uint64_t) override {}
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> seen{0};
};

// The low bits of the word, one per channel: 16 gives 0xFFFF. 64 has its own branch because
// shifting a 64-bit value by 64 is undefined.
uint64_t MaskOf(int channels) { return channels >= 64 ? ~uint64_t{0} : (uint64_t{1} << channels) - 1; }

// Waits (bounded) until every channel has delivered, then counts frames and CPU over the window.
template <class Count, class Seen>
Figures Measure(int channels, Count count, Seen seen) {
  // A channel that stays silent delays the run by 180 s at most; the window is then measured with
  // whatever arrives.
  const auto until = std::chrono::steady_clock::now() + 180s;
  while (seen() != MaskOf(channels) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(1s);  // past the key-frame waits of the last channels
  const uint64_t frames0 = count();
  const double cpu0 = benchclock::ProcessCpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kWindow);
  const uint64_t frames1 = count();
  const double cpu1 = benchclock::ProcessCpuSeconds();
  // The real length of the window is measured, since a sleep may overrun on a busy machine.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  Figures f;
  f.frames = frames1 - frames0;
  f.fps = static_cast<double>(f.frames) / wall;
  // CPU seconds of the whole process over the frames of the window: 0.2 s for 2000 frames gives
  // 100 us each.
  f.cpuMicrosPerFrame = f.frames ? (cpu1 - cpu0) * 1e6 / static_cast<double>(f.frames) : 0;
  return f;
}

Figures RunBare(const std::vector<uint16_t>& ports, const Config& config) {
  // Cleared before any stream starts; bits left from an earlier run would end the wait in Measure
  // at once.
  g_bareFrames = 0;
  g_channelSeen = 0;
  std::vector<linkvane::Peer*> peers;
  std::vector<linkvane::PeerStream*> streams;
  for (size_t i = 0; i < config.recorders.size(); ++i) {
    auto* peer = new linkvane::Peer();
    if (!peer->Connect("127.0.0.1", ports[static_cast<size_t>(config.recorders[i])], "admin", "admin")) {
      std::fprintf(stderr, "bare connect failed\n");
      std::exit(1);
    }
    linkvane::PeerStream* stream = nullptr;
    peer->CreateLiveStream(stream);
    // The handler and the channel mask are in place before Start, so the first frames delivered
    // are already counted.
    stream->VideoArrived.Add(nullptr, &BareVideo);
    stream->SetActive(0);
    stream->SetChannelMask(MaskOf(config.channelsEach), 0);
    stream->Start();
    peers.push_back(peer);
    streams.push_back(stream);
  }
  // Channels of the second recorder are counted as channels 32..63.
  const int total = config.channelsEach * static_cast<int>(config.recorders.size());
  Figures f = Measure(
      config.channelsEach, [] { return g_bareFrames.load(); }, [] { return g_channelSeen.load(); });
  (void)total;
  // Every stream is told to stop before any is waited for. Each signal has its own allocation, so
  // the address given to Dispose stays good while the vector grows. The peers are deleted only
  // after these waits.
  std::vector<std::unique_ptr<linkvane::IdleSignal>> idle;
  for (auto* stream : streams) {
    idle.push_back(std::make_unique<linkvane::IdleSignal>());
    stream->Dispose(idle.back().get(), &linkvane::IdleSignal::Notify);
  }
  for (auto& signal : idle) signal->WaitFor(10s);
  for (auto* peer : peers) delete peer;
  return f;
}

// The managed road: connects every recorder first, then starts the live streams and measures at
// the sink. The sink is declared outside the inner block, so the manager, which was given its
// address, is destroyed before it.
Figures RunManaged(const std::vector<uint16_t>& ports, const Config& config) {
  CountingSink sink;
  Figures f;
  {
    CDeviceManager manager(nullptr);
    std::vector<GUID> devices;
    for (int index : config.recorders) {
      const GUID guid =
          manager.AddDevice(new CDevice("127.0.0.1", ports[static_cast<size_t>(index)], "bench", "admin", "admin", index),
                            true, 0);
      // Connection passes are run from here, one after another without a pause, until the device
      // is connected or 30 s are over.
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (!manager.IsDeviceConnected(&guid) && std::chrono::steady_clock::now() < until) manager.ReconnectPass(0);
      if (!manager.IsDeviceConnected(&guid)) {
        std::fprintf(stderr, "managed connect failed\n");
        std::exit(1);
      }
      manager.AddDeviceStreamCallback(&guid, nullptr, &sink);
      devices.push_back(guid);
    }
    for (const GUID& guid : devices) manager.StartLiveStream(&guid, 0, -1, false);
    f = Measure(
        config.channelsEach, [&] { return sink.frames.load(); }, [&] { return sink.seen.load(); });
  }
  return f;
}

}  // namespace

int main() {
  // The recorders: 1, 16 and two of 32 channels (64 channels need two recorders: a device
  // streams channels 0..31). Served by a child process started before any thread exists.
  const std::vector<int> recorderChannels = {1, 16, 32, 32};
  // No byte is ever sent to the child: the closing of that pipe is its signal to stop. The other
  // pipe brings back the port numbers.
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return 1;
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    // The child must drop its own copy of the write end, or its read below would never see the end
    // of the pipe.
    close(toChild[1]);
    close(fromChild[0]);
    auto media = std::make_shared<recordersim::MediaLibrary>();
    std::vector<std::unique_ptr<recordersim::SimRecorder>> sims;
    for (size_t i = 0; i < recorderChannels.size(); ++i) {
      recordersim::RecorderConfig config;
      config.channels = recorderChannels[i];
      config.serial = static_cast<int>(i);
      config.audioMask = 0;
      config.mainStream = {1920, 1080};
      sims.push_back(std::make_unique<recordersim::SimRecorder>(config, media));
      // _exit leaves without running the exit handlers or flushing the stdio buffers inherited
      // from the parent. The parent then finds the port pipe at its end and returns 1.
      if (!sims.back()->Start()) _exit(2);
      const uint16_t port = sims.back()->Port();
      // Ports go out in the order of recorderChannels, so the index into ports on the other side
      // names the same recorder.
      if (write(fromChild[1], &port, sizeof port) != sizeof port) _exit(3);
    }
    char byte;
    // Blocks until the parent closes its end, which also happens when the parent exits early.
    while (read(toChild[0], &byte, 1) > 0) {
    }
    // Destroyed by hand, as _exit runs no destructors.
    sims.clear();
    _exit(0);
  }
  close(toChild[0]);
  // With this copy open, a child that died early would leave the reads below waiting forever.
  close(fromChild[1]);
  std::vector<uint16_t> ports;
  for (size_t i = 0; i < recorderChannels.size(); ++i) {
    uint16_t port = 0;
    if (read(fromChild[0], &port, sizeof port) != sizeof port) return 1;
    ports.push_back(port);
  }

  // The process id in the name keeps runs at the same time from sharing a folder.
  const std::string pins = (std::filesystem::temp_directory_path() / ("orla-bench-pins-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(pins);
  linkvane::Peer::SetPinFolder(pins);
  linkvane::Peer::Startup();

  // Name, indexes into ports, and channels per recorder: the last row takes 32 channels from each
  // of recorders 2 and 3, 64 in all.
  const Config configs[] = {{"1 channel", {0}, 1}, {"16 channels", {1}, 16}, {"64 channels", {2, 3}, 32}};
  std::printf("Live 1080p H.264, %lld s windows; CPU time of the client process per frame delivered\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWindow).count()));
  std::printf("%-12s | %10s %12s | %10s %12s | %8s\n", "", "bare fps", "bare us/fr", "mgr fps", "mgr us/fr",
              "ratio");
  // Picks the run with the middle CPU cost: 40, 55 and 48 us give the 48 us run. The fps printed
  // is that same run's, not a median of its own.
  auto median = [](std::vector<Figures> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Figures& a, const Figures& b) { return a.cpuMicrosPerFrame < b.cpuMicrosPerFrame; });
    return runs[runs.size() / 2];
  };
  for (const Config& config : configs) {
    std::vector<Figures> bareRuns, managedRuns;
    for (int run = 0; run < 3; ++run) {
      bareRuns.push_back(RunBare(ports, config));
      managedRuns.push_back(RunManaged(ports, config));
    }
    const Figures bare = median(bareRuns);
    const Figures managed = median(managedRuns);
    // Above 1 the manager costs more than the bare SDK: 55 us against 50 us gives 1.1. Without a
    // bare figure it prints 0 rather than divide by zero.
    const double ratio = bare.cpuMicrosPerFrame > 0 ? managed.cpuMicrosPerFrame / bare.cpuMicrosPerFrame : 0;
    std::printf("%-12s | %10.1f %12.2f | %10.1f %12.2f | %8.3f\n", config.name, bare.fps, bare.cpuMicrosPerFrame,
                managed.fps, managed.cpuMicrosPerFrame, ratio);
    std::fflush(stdout);
  }
  // Must come before waitpid: the child leaves only once this pipe closes, so the other order
  // would wait forever.
  close(toChild[1]);
  int status = 0;
  waitpid(child, &status, 0);
  // With an error code given, a folder that cannot be removed does not throw and the run still
  // ends with 0.
  std::error_code ignored;
  std::filesystem::remove_all(pins, ignored);
  return 0;
}
