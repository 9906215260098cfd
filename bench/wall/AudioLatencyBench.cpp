// Audio latency after a burst: G.711 blocks of 20 ms, each stamped with its send time, go
// through the client's audio decoder (Sontune) into the audio output (Warble) and its real
// device (Qt Multimedia over PulseAudio; bench/wall/audio-latency starts a null sink). After 2 s
// of quiet blocks in real time nothing comes for 5 s, then those 5 s of blocks arrive at once, as
// after a stalled network, and then one block every 20 ms. For each block
// the time its last sample is handed to the device is taken; the figure is send-to-device time
// once the burst has left the output. Prints figures; never fails on time.
//
// Each block is one repeated mu-law code, so the device end can tell the blocks apart whatever
// the output dropped; codes repeat every 254 blocks (over 5 s, far more than any wait).
//
// Beside that: the sound lost at the start of a new output (a 200 ms tone into a fresh null
// sink, whose monitor parec records; the sink is loaded anew for each round), the longest Play
// and Close while the device hangs (every Write, or the Open, blocks for 4 s), and how often the
// output's thread asks the device for room while it waits.

#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "SoundTools.h"
#include "PushWarbler.h"
#include "WarbleDevices.h"
#include "media/Sontune.h"
#include "recordersim/Media.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlockMs = 20;
constexpr int kBlockSamples = recordersim::kAudioSampleRate * kBlockMs / 1000;
constexpr int kCodes = 254;  // mu-law codes with distinct values (0x7F and 0xFF both decode to 0)

uint8_t CodeOf(int block) {
  const int c = block % kCodes;  // 0x00..0x7E, 0x80..0xFE
  return static_cast<uint8_t>(c < 127 ? c : c + 1);
}

struct Timeline {
  std::mutex mutex;
  std::vector<Clock::time_point> sent;  // per block
  std::vector<Clock::time_point> lastHanded;
  std::vector<bool> handed;
  std::vector<Clock::time_point> opened;  // per device made
  std::vector<double> firstData;        // per device made: ms from opening to the first bytes taken
  long roomAsked = 0;                   // Writable() calls
  long roomAskedFull = 0;               // of them, answered with no room
  int residueOfValue[65536];            // decoded sample value -> block % kCodes, or -1

  Timeline() {
    std::fill(std::begin(residueOfValue), std::end(residueOfValue), -1);
    for (int r = 0; r < kCodes; ++r) {
      const int16_t v = recordersim::G711_MuLawDecode(CodeOf(r));
      residueOfValue[static_cast<uint16_t>(v)] = r;
    }
  }

  // The latest block sent with that residue: the one whose samples these are.
  int BlockOf(int residue) const {
    int latest = static_cast<int>(sent.size()) - 1;
    if (latest < 0) return -1;
    const int k = latest - ((latest - residue) % kCodes + kCodes) % kCodes;
    return k >= 0 ? k : -1;
  }
};

// The real device, with the time every sample is handed to it.
class TimingDevice : public IWarbleDevice {
 public:
  TimingDevice(std::unique_ptr<IWarbleDevice> real, Timeline* timeline) : m_real(std::move(real)), m_timeline(timeline) {}
  int Open(const WarbleFormat& f) override {
    m_opened = Clock::now();
    {
      std::lock_guard lock(m_timeline->mutex);
      m_timeline->opened.push_back(m_opened);
    }
    return m_real->Open(f);
  }
  int Start() override { return m_real->Start(); }
  size_t Writable() override {
    const size_t room = m_real->Writable();
    std::lock_guard lock(m_timeline->mutex);
    ++m_timeline->roomAsked;
    if (room == 0) ++m_timeline->roomAskedFull;
    return room;
  }
  size_t Write(const uint8_t* d, size_t s) override {
    const size_t n = m_real->Write(d, s);
    const auto now = Clock::now();
    std::lock_guard lock(m_timeline->mutex);
    if (n > 0 && !m_tookData) {
      m_tookData = true;
      m_timeline->firstData.push_back(std::chrono::duration<double, std::milli>(now - m_opened).count());
    }
    for (size_t i = 0; i < n; ++i) {
      m_pending[m_pendingBytes++] = d[i];
      if (m_pendingBytes < 2) continue;
      m_pendingBytes = 0;
      const uint16_t value = static_cast<uint16_t>(m_pending[0] | (m_pending[1] << 8));
      const int residue = m_timeline->residueOfValue[value];
      if (residue < 0) continue;
      const int block = m_timeline->BlockOf(residue);
      if (block < 0) continue;
      m_timeline->lastHanded[static_cast<size_t>(block)] = now;
      m_timeline->handed[static_cast<size_t>(block)] = true;
    }
    return n;
  }
  void Idle(int ms) override { m_real->Idle(ms); }
  void Stop() override { m_real->Stop(); }
  int Error() override { return m_real->Error(); }

 private:
  std::unique_ptr<IWarbleDevice> m_real;
  Timeline* m_timeline;
  uint8_t m_pending[2] = {};
  size_t m_pendingBytes = 0;
  Clock::time_point m_opened;
  bool m_tookData = false;
};

struct Output {
  IWarbler* warbler = nullptr;
};

void OnDecoded(void* context, int channels, int bits, int rate, const BYTE* data, int size, int error) {
  if (error != 0) return;
  auto* out = static_cast<Output*>(context);
  out->warbler->Play(channels, bits, rate, data, size, nullptr);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

constexpr int kToneAmplitude = 8000;

// Sound lost at the start of a new output: per round a fresh null sink, parec on its monitor,
// a new output and a 200 ms tone in 20 ms blocks. Answers the worst round, or -1 without tools.
double StartLoss(int rounds) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || RunTool({"pactl", "info"}) != 0 || access("/usr/bin/parec", X_OK) != 0) return -1;
  const std::string recording = std::string(runtime) + "/bench-monitor.raw";
  std::vector<uint8_t> tone(3200);
  for (int i = 0; i < 1600; ++i) {
    const auto v = static_cast<int16_t>(kToneAmplitude * std::sin(i * 2 * M_PI * 440 / 8000));
    tone[2 * i] = static_cast<uint8_t>(v & 0xFF);
    tone[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  double worst = 0;
  std::printf("  start of a new output (a 200 ms tone into a fresh sink):");
  for (int round = 0; round < rounds; ++round) {
    // A sink loaded anew has no stream and runs at its largest latency, as one never used.
    RunTool({"pactl", "unload-module", "module-null-sink"});
    RunTool({"pactl", "load-module", "module-null-sink", "sink_name=nullsink"});
    pid_t recorder =
        Spawn({"parec", "-d", "nullsink.monitor", "--raw", "--format=s16le", "--rate=8000", "--channels=1"}, recording);
    const auto ready = Clock::now() + std::chrono::seconds(10);
    while (FileSize(recording) == 0 && Clock::now() < ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    IWarbler* w = nullptr;
    for (int tries = 0; tries < 100 && !w; ++tries) {
      // Qt learns of the new sink a moment after it was loaded.
      w = CreateWarbler(0, nullptr);
      if (w && w->Play(1, 16, 8000, tone.data(), 320, nullptr) != 0) {
        w->Release();
        w = nullptr;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!w) {
      std::printf(" (no output)");
      EndChild(recorder);
      continue;
    }
    for (size_t at = 320; at < tone.size(); at += 320) w->Play(1, 16, 8000, tone.data() + at, 320, nullptr);
    const auto deadline = Clock::now() + std::chrono::seconds(8);
    double heard = 0;
    while ((heard = HeardMs(recording, kToneAmplitude, 8000)) < 199 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int replaced = static_cast<CPushWarbler*>(w)->DevicesReplaced();
    w->Release();
    EndChild(recorder);
    const double lost = std::max(0.0, 200.0 - heard);
    worst = std::max(worst, lost);
    std::printf(" %.0f ms lost (%d replaced);", lost, replaced);
  }
  std::printf("\n  sound lost at the start of a new output, worst of %d: %.0f ms (goal 0 ms)\n", rounds, worst);
  return worst;
}

// The real device, whose calls block while the hang is on (for at most 4 s).
struct Hang {
  std::mutex mutex;
  std::condition_variable cond;
  bool writes = false;
  bool opens = false;
  int hanging = 0;  // calls inside a hang now

  void Block(bool Hang::*which) {
    std::unique_lock lock(mutex);
    if (!(this->*which)) return;
    ++hanging;
    cond.wait_for(lock, std::chrono::seconds(4), [&] { return !(this->*which); });
    --hanging;
    cond.notify_all();
  }
  void Set(bool Hang::*which, bool on) {
    {
      std::lock_guard lock(mutex);
      this->*which = on;
    }
    cond.notify_all();
  }
  void WaitNoneHanging() {
    std::unique_lock lock(mutex);
    cond.wait_for(lock, std::chrono::seconds(10), [&] { return hanging == 0; });
  }
};

class HangingDevice : public IWarbleDevice {
 public:
  HangingDevice(std::unique_ptr<IWarbleDevice> real, Hang* hang) : m_real(std::move(real)), m_hang(hang) {}
  int Open(const WarbleFormat& f) override {
    m_hang->Block(&Hang::opens);
    return m_real->Open(f);
  }
  int Start() override { return m_real->Start(); }
  size_t Writable() override { return m_real->Writable(); }
  size_t Write(const uint8_t* d, size_t s) override {
    m_hang->Block(&Hang::writes);
    return m_real->Write(d, s);
  }
  void Idle(int ms) override { m_real->Idle(ms); }
  void Stop() override { m_real->Stop(); }
  int Error() override { return m_real->Error(); }

 private:
  std::unique_ptr<IWarbleDevice> m_real;
  Hang* m_hang;
};

// The longest Play and Close while every Write of the device hangs (4 s), and Play while its
// Open hangs.
void HungDevice(const WarbleDeviceFactory& builtIn) {
  Hang hang;
  Warble_SetDeviceFactory([builtIn, &hang] { return std::unique_ptr<IWarbleDevice>(new HangingDevice(builtIn(), &hang)); });
  std::vector<uint8_t> block(320, 0), u8(160, 0x80);
  auto timed = [](auto&& f) {
    const auto before = Clock::now();
    f();
    return Ms(Clock::now() - before);
  };
  IWarbler* w = CreateWarbler(0, nullptr);
  for (int i = 0; i < 25; ++i) {  // plays normally for half a second
    w->Play(1, 16, 8000, block.data(), 320, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(kBlockMs));
  }
  hang.Set(&Hang::writes, true);
  double longestPlay = 0, longestClose = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(2500)) {
    longestPlay = std::max(longestPlay, timed([&] { w->Play(1, 16, 8000, block.data(), 320, nullptr); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(kBlockMs));
  }
  // A format change and a release, each while the output's thread is inside a hung Write.
  longestClose = std::max(longestClose, timed([&] { w->Play(1, 8, 8000, u8.data(), 160, nullptr); }));
  for (int i = 0; i < 10; ++i) {
    w->Play(1, 8, 8000, u8.data(), 160, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(kBlockMs));
  }
  longestClose = std::max(longestClose, timed([&] { w->Release(); }));
  hang.Set(&Hang::writes, false);
  hang.WaitNoneHanging();
  std::printf("  device hangs in Write (4 s): longest Play %.1f ms, longest Close (format change, release) %.1f ms (goal under 50 ms)\n",
              longestPlay, longestClose);

  hang.Set(&Hang::opens, true);
  w = CreateWarbler(0, nullptr);
  const double firstPlay = timed([&] { w->Play(1, 16, 8000, block.data(), 320, nullptr); });
  double laterPlay = 0;
  for (int i = 0; i < 25; ++i) {
    laterPlay = std::max(laterPlay, timed([&] { w->Play(1, 16, 8000, block.data(), 320, nullptr); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(kBlockMs));
  }
  const double close = timed([&] { w->Release(); });
  hang.Set(&Hang::opens, false);
  hang.WaitNoneHanging();
  std::printf("  device hangs in Open (4 s): the Play that opens it %.1f ms, later Plays at most %.1f ms, Close %.1f ms\n",
              firstPlay, laterPlay, close);
  Warble_SetDeviceFactory({});
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int burstSeconds = 5, steadySeconds = 10;
  if (argc > 1) steadySeconds = std::clamp(std::atoi(argv[1]), 2, 600);
  std::printf("audio_latency_bench: G.711 mu-law, %d ms blocks, a %d s burst then %d s in real time\n", kBlockMs,
              burstSeconds, steadySeconds);
  if (QMediaDevices::defaultAudioOutput().isNull()) {
    std::printf("  no audio output (no PulseAudio server); run bench/wall/audio-latency, which starts a null sink\n");
    std::fflush(nullptr);
    std::_Exit(0);
  }

  auto builtIn = Warble_BuiltInDeviceFactory();
  StartLoss(3);

  auto timeline = std::make_unique<Timeline>();
  const int burstBlocks = burstSeconds * 1000 / kBlockMs;
  const int steadyBlocks = steadySeconds * 1000 / kBlockMs;
  const int total = burstBlocks + steadyBlocks;
  timeline->sent.reserve(static_cast<size_t>(total));
  timeline->lastHanded.resize(static_cast<size_t>(total));
  timeline->handed.resize(static_cast<size_t>(total));

  Timeline* t = timeline.get();
  Warble_SetDeviceFactory([builtIn, t] { return std::unique_ptr<IWarbleDevice>(new TimingDevice(builtIn(), t)); });
  int result = 0;
  Output out;
  out.warbler = CreateWarbler(0, &result);
  int error = 0;
  ISontuner* decoder = CreateSontuner(&out, 0, 1, 8, recordersim::kAudioSampleRate, OnDecoded, &error);
  if (!out.warbler || !decoder) {
    std::printf("  cannot create the audio output (%#x) or decoder (%#x)\n", result, error);
    std::fflush(nullptr);
    std::_Exit(0);
  }

  std::vector<uint8_t> block(kBlockSamples);
  auto send = [&](int k) {
    std::fill(block.begin(), block.end(), CodeOf(k));
    {
      std::lock_guard lock(t->mutex);
      t->sent.push_back(Clock::now());
    }
    decoder->Decode(block.data(), kBlockSamples, 1, 8, recordersim::kAudioSampleRate, SONTUNE_CODEC_MULAW);
  };
  // The stream plays quietly in real time for 2 s, then nothing comes for the length of the
  // burst (a stalled network), then the burst.
  {
    std::vector<uint8_t> silence(kBlockSamples, 0xFF);
    const auto quiet = Clock::now();
    for (int k = 0; k < 2000 / kBlockMs; ++k) {
      std::this_thread::sleep_until(quiet + std::chrono::milliseconds(kBlockMs) * k);
      decoder->Decode(silence.data(), kBlockSamples, 1, 8, recordersim::kAudioSampleRate, SONTUNE_CODEC_MULAW);
    }
    std::this_thread::sleep_for(std::chrono::seconds(burstSeconds));
  }
  const auto start = Clock::now();
  long roomAskedBefore = 0, roomAskedFullBefore = 0;
  {
    std::lock_guard lock(t->mutex);
    roomAskedBefore = t->roomAsked;
    roomAskedFullBefore = t->roomAskedFull;
  }
  for (int k = 0; k < burstBlocks; ++k) send(k);
  for (int k = burstBlocks; k < total; ++k) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(kBlockMs) * (k - burstBlocks + 1));
    send(k);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the last blocks reach the device
  const double playedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  long roomAsked = 0, roomAskedFull = 0;
  {
    std::lock_guard lock(t->mutex);
    roomAsked = t->roomAsked - roomAskedBefore;
    roomAskedFull = t->roomAskedFull - roomAskedFullBefore;
  }

  auto* push = static_cast<CPushWarbler*>(out.warbler);
  const size_t dropped = push->DroppedBytes();
  const int replaced = push->DevicesReplaced();
  decoder->Release();
  out.warbler->Release();
  Warble_SetDeviceFactory({});

  // The burst has left the output when its last handed block went to the device.
  Clock::time_point burstGone = start;
  int burstHanded = 0;
  for (int k = 0; k < burstBlocks; ++k) {
    if (!t->handed[static_cast<size_t>(k)]) continue;
    ++burstHanded;
    burstGone = std::max(burstGone, t->lastHanded[static_cast<size_t>(k)]);
  }
  std::vector<double> after, all;
  int steadyHanded = 0;
  for (int k = burstBlocks; k < total; ++k) {
    if (!t->handed[static_cast<size_t>(k)]) continue;
    ++steadyHanded;
    const double ms = Ms(t->lastHanded[static_cast<size_t>(k)] - t->sent[static_cast<size_t>(k)]);
    all.push_back(ms);
    if (t->sent[static_cast<size_t>(k)] >= burstGone) after.push_back(ms);
  }
  std::printf("  devices made %zu, opened at (ms from the burst):", t->opened.size());
  for (auto at : t->opened) std::printf(" %.0f", Ms(at - start));
  std::printf("; ms from opening each to its first bytes taken:");
  for (double ms : t->firstData) std::printf(" %.0f", ms);
  std::printf("\n");
  std::printf("  burst: %d of %d blocks reached the device, the rest dropped; the burst left the output %.0f ms after it came\n",
              burstHanded, burstBlocks, Ms(burstGone - start));
  std::printf("  real-time blocks: %d of %d reached the device; output dropped %zu bytes in all; devices replaced %d\n",
              steadyHanded, steadyBlocks, dropped, replaced);
  std::printf("  send-to-device, every real-time block: median %.1f ms, p99 %.1f ms, max %.1f ms\n", Percentile(all, 0.5),
              Percentile(all, 0.99), all.empty() ? 0.0 : *std::max_element(all.begin(), all.end()));
  std::printf("  send-to-device once the burst is absorbed (%zu blocks): median %.1f ms, p99 %.1f ms, max %.1f ms (goal under 300 ms)\n",
              after.size(), Percentile(after, 0.5), Percentile(after, 0.99),
              after.empty() ? 0.0 : *std::max_element(after.begin(), after.end()));
  for (int second = 0; second < steadySeconds; ++second) {
    std::vector<double> in;
    for (int k = burstBlocks + second * 1000 / kBlockMs; k < burstBlocks + (second + 1) * 1000 / kBlockMs && k < total; ++k) {
      if (t->handed[static_cast<size_t>(k)]) {
        in.push_back(Ms(t->lastHanded[static_cast<size_t>(k)] - t->sent[static_cast<size_t>(k)]));
      }
    }
    std::printf("    second %2d: median %.1f ms, max %.1f ms\n", second + 1, Percentile(in, 0.5),
                in.empty() ? 0.0 : *std::max_element(in.begin(), in.end()));
  }
  std::printf("  the output's thread asked the device for room %.0f times a second, %.0f of them finding none\n",
              roomAsked / playedSeconds, roomAskedFull / playedSeconds);
  HungDevice(builtIn);
  // Qt Multimedia's PulseAudio loop may abort in a global destructor (see the output's tests).
  std::fflush(nullptr);
  std::_Exit(0);
}
