// The audio output against a PulseAudio server of its own: a fresh null sink, whose monitor is
// recorded with parec, so what was heard can be checked and the sink can be taken away without
// disturbing other tests. Skips where pulseaudio or parec is missing.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SoundTools.h"
#include "PushWarbler.h"
#include "WarbleDevices.h"


namespace {

using Clock = std::chrono::steady_clock;

bool OnPath(const char* tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    const size_t end = dirs.find(':', at);
    const std::string dir = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

// What a device of the output did, shared by all devices one test made.
struct Probe {
  std::mutex mutex;
  int made = 0;
  size_t taken = 0;          // bytes all devices took
  size_t takenByLast = 0;    // bytes the newest device took
  int firstError = 0;        // the first non-zero Error() of any device
};

// The real device, watched.
class ProbeDevice : public IWarbleDevice {
 public:
  ProbeDevice(std::unique_ptr<IWarbleDevice> real, std::shared_ptr<Probe> probe)
      : m_real(std::move(real)), m_probe(std::move(probe)) {
    std::lock_guard lock(m_probe->mutex);
    ++m_probe->made;
    m_probe->takenByLast = 0;
  }
  int Open(const WarbleFormat& f) override { return m_real->Open(f); }
  int Start() override { return m_real->Start(); }
  size_t Writable() override { return m_real->Writable(); }
  size_t Write(const uint8_t* d, size_t s) override {
    const size_t n = m_real->Write(d, s);
    std::lock_guard lock(m_probe->mutex);
    m_probe->taken += n;
    m_probe->takenByLast += n;
    return n;
  }
  void Idle(int ms) override { m_real->Idle(ms); }
  void Stop() override { m_real->Stop(); }
  int Error() override {
    const int e = m_real->Error();
    std::lock_guard lock(m_probe->mutex);
    if (e != 0 && m_probe->firstError == 0) m_probe->firstError = e;
    return e;
  }

 private:
  std::unique_ptr<IWarbleDevice> m_real;
  std::shared_ptr<Probe> m_probe;
};

constexpr int kRate = 8000;
constexpr int kAmplitude = 8000;

std::vector<uint8_t> Tone(int ms) {
  const int samples = kRate * ms / 1000;
  std::vector<uint8_t> pcm(static_cast<size_t>(samples) * 2);
  for (int i = 0; i < samples; ++i) {
    const auto v = static_cast<int16_t>(kAmplitude * std::sin(i * 2 * M_PI * 440 / kRate));
    pcm[2 * i] = static_cast<uint8_t>(v & 0xFF);
    pcm[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  return pcm;
}

class WarbleServer : public ::testing::Test {
 protected:
  // One server for the process: Qt's sound system connects once and stays with it.
  static void SetUpTestSuite() {
    if (!OnPath("pulseaudio") || !OnPath("pactl") || !OnPath("parec")) return;
    char dir[] = "/tmp/orla-warble-server.XXXXXX";
    if (!::mkdtemp(dir)) return;
    s_runtime = dir;
    ::chmod(dir, 0700);
    // Before Qt's first look at the sound system: this server only.
    ::setenv("XDG_RUNTIME_DIR", dir, 1);
    ::unsetenv("PULSE_SERVER");
    s_server = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-L",
                      "module-native-protocol-unix", "-L", "module-null-sink sink_name=nullsink"});
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (s_server > 0 && ::access((s_runtime + "/pulse/native").c_str(), F_OK) != 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static void TearDownTestSuite() {
    EndChild(s_server);
    if (!s_runtime.empty()) RunTool({"rm", "-rf", s_runtime});
    s_runtime.clear();
  }

  void SetUp() override {
    if (s_runtime.empty()) GTEST_SKIP() << "pulseaudio, pactl or parec missing (scripts/setup installs them)";
    ASSERT_EQ(::access((s_runtime + "/pulse/native").c_str(), F_OK), 0) << "the server did not start";
    auto builtIn = Warble_BuiltInDeviceFactory();
    ASSERT_TRUE(builtIn);
    m_probe = std::make_shared<Probe>();
    auto probe = m_probe;
    Warble_SetDeviceFactory([builtIn, probe] { return std::unique_ptr<IWarbleDevice>(new ProbeDevice(builtIn(), probe)); });
  }

  void TearDown() override {
    Warble_SetDeviceFactory({});
    EndChild(m_recorder);
  }

  // Records the sink's monitor from now on; returns once sound data arrives.
  void Record() {
    m_recording = s_runtime + "/monitor.raw";
    m_recorder = Spawn({"parec", "-d", "nullsink.monitor", "--raw", "--format=s16le", "--rate=8000", "--channels=1"},
                       m_recording);
    ASSERT_GT(m_recorder, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (FileSize(m_recording) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(FileSize(m_recording), 0u) << "parec records nothing";
  }

  template <class Pred>
  bool WaitProbe(Pred pred, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(m_probe->mutex);
        if (pred(*m_probe)) return true;
      }
      if (Clock::now() >= deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  static inline std::string s_runtime;
  static inline pid_t s_server = -1;
  std::string m_recording;
  pid_t m_recorder = -1;
  std::shared_ptr<Probe> m_probe;
};

struct WarblerDeleter {
  void operator()(IWarbler* w) const { w->Release(); }
};

}  // namespace

TEST_F(WarbleServer, FirstToneOfANewOutputIsHeardWhole) {
  // A fresh sink first plays out the silence it rendered ahead (up to 2 s) before it reads a
  // new stream; the tone handed over meanwhile must still be heard, all of it.
  Record();
  std::unique_ptr<IWarbler, WarblerDeleter> w(CreateWarbler(0, nullptr));
  ASSERT_NE(w, nullptr);
  const auto tone = Tone(200);
  for (size_t at = 0; at < tone.size(); at += 320) {  // as ten 20 ms blocks of a stream
    ASSERT_EQ(w->Play(1, 16, kRate, tone.data() + at, 320, nullptr), 0);
  }
  EXPECT_TRUE(WaitProbe([&](const Probe& p) { return p.taken >= tone.size(); }, std::chrono::seconds(20)));
  // The recording arrives in the monitor's fragments; wait until the tone is in it.
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  double heard = 0;
  while ((heard = HeardMs(m_recording, kAmplitude, kRate)) < 195 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::printf("  heard %.1f ms of a 200 ms tone; devices made %d, replaced %d\n", heard, m_probe->made,
              static_cast<CPushWarbler*>(w.get())->DevicesReplaced());
  EXPECT_GE(heard, 190.0);
  EXPECT_LE(heard, 215.0);  // nothing played twice
  EXPECT_EQ(static_cast<CPushWarbler*>(w.get())->DevicesReplaced(), 0);
  EXPECT_EQ(m_probe->made, 1);
}

TEST_F(WarbleServer, StreamKilledWithItsSinkIsReportedAndTheOutputComesBack) {
  std::unique_ptr<IWarbler, WarblerDeleter> w(CreateWarbler(0, nullptr));
  ASSERT_NE(w, nullptr);
  const auto block = Tone(20);
  auto play = [&] {
    w->Play(1, 16, kRate, block.data(), static_cast<int>(block.size()), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the stream's own pace
  };
  // Play until the server reads the stream (it took more than its first fill).
  for (int i = 0; i < 1000; ++i) {
    play();
    std::lock_guard lock(m_probe->mutex);
    if (m_probe->taken > 8000) break;
  }
  ASSERT_GT(m_probe->taken, 8000u) << "the server never read the stream";
  // The sink goes: the server kills the stream ("Entity killed"), and the device says so.
  ASSERT_EQ(RunTool({"pactl", "unload-module", "module-null-sink"}), 0);
  int firstError = 0;
  for (int i = 0; i < 500 && firstError == 0; ++i) {
    play();
    std::lock_guard lock(m_probe->mutex);
    firstError = m_probe->firstError;
  }
  EXPECT_EQ(firstError, WARBLE_DEVICE_FAILED);
  // A sink again: a new device plays into it.
  ASSERT_EQ(RunTool({"pactl", "load-module", "module-null-sink", "sink_name=nullsink"}), 0);
  int made = 0;
  {
    std::lock_guard lock(m_probe->mutex);
    made = m_probe->made;
  }
  bool playing = false;
  for (int i = 0; i < 1000 && !playing; ++i) {
    play();
    std::lock_guard lock(m_probe->mutex);
    playing = m_probe->made > made && m_probe->takenByLast > 0;
  }
  EXPECT_TRUE(playing) << "no device plays after the sink came back";
}
