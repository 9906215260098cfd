#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "PushWarbler.h"
#include "WarbleDevices.h"

namespace {

// Counts what the real device took.
class CountingDevice : public IWarbleDevice {
 public:
  CountingDevice(std::unique_ptr<IWarbleDevice> real, std::atomic<size_t>* taken) : m_real(std::move(real)), m_taken(taken) {}
  int Open(const WarbleFormat& f) override { return m_real->Open(f); }
  int Start() override { return m_real->Start(); }
  size_t Writable() override { return m_real->Writable(); }
  size_t Write(const uint8_t* d, size_t s) override {
    const size_t n = m_real->Write(d, s);
    *m_taken += n;
    return n;
  }
  void Idle(int ms) override { m_real->Idle(ms); }
  void Stop() override { m_real->Stop(); }

 private:
  std::unique_ptr<IWarbleDevice> m_real;
  std::atomic<size_t>* m_taken;
};

std::vector<uint8_t> Tone(int seconds10ths) {
  const int samples = 8000 * seconds10ths / 10;
  std::vector<uint8_t> pcm(static_cast<size_t>(samples) * 2);
  for (int i = 0; i < samples; ++i) {
    const auto v = static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / 8000));
    pcm[2 * i] = static_cast<uint8_t>(v & 0xFF);
    pcm[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  return pcm;
}

}  // namespace

TEST(WarbleOutput, PlaysThroughTheAudioServer) {
  if (QMediaDevices::defaultAudioOutput().isNull()) {
    GTEST_SKIP() << "no PulseAudio server reachable (scripts/test starts a null sink)";
  }
  std::atomic<size_t> taken{0};
  auto builtIn = Warble_BuiltInDeviceFactory();
  ASSERT_TRUE(builtIn);
  Warble_SetDeviceFactory([&] { return std::unique_ptr<IWarbleDevice>(new CountingDevice(builtIn(), &taken)); });
  int result = -1;
  IWarbler* w = CreateWarbler(0, &result);
  ASSERT_NE(w, nullptr);
  // Two blocks of 100 ms: together still under what may wait for the device, so none is dropped.
  const auto pcm = Tone(1);
  int extra = -1;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(w->Play(1, 16, 8000, pcm.data(), static_cast<int>(pcm.size()), &extra), 0);
    EXPECT_EQ(extra, 0);
  }
  // The server takes the sound at its own pace; wait (bounded) until all of it was handed over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (taken < 2 * pcm.size() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(taken.load(), 2 * pcm.size());
  // All of it went to the one device: a server that starts reading late is no stall.
  EXPECT_EQ(static_cast<CPushWarbler*>(w)->DevicesReplaced(), 0);
  // An 8-bit block after the 16-bit ones opens the device again.
  std::vector<uint8_t> u8(800, 0x80);
  EXPECT_EQ(w->Play(1, 8, 8000, u8.data(), 800, &extra), 0);
  EXPECT_EQ(static_cast<CPushWarbler*>(w)->GraphsBuilt(), 2);
  w->Release();
  Warble_SetDeviceFactory({});
}

TEST(WarbleOutput, BurstIntoTheAudioServerKeepsTheWaitShort) {
  if (QMediaDevices::defaultAudioOutput().isNull()) {
    GTEST_SKIP() << "no PulseAudio server reachable (scripts/test starts a null sink)";
  }
  Warble_SetDeviceFactory({});
  IWarbler* w = CreateWarbler(0, nullptr);
  ASSERT_NE(w, nullptr);
  auto* pw = static_cast<CPushWarbler*>(w);
  const size_t bound = Warble_MaxQueuedBytes(WarbleFormat{1, 16, 8000});
  // Three seconds of sound at once: the server plays in real time, so most of it must go.
  const auto pcm = Tone(1);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(w->Play(1, 16, 8000, pcm.data(), static_cast<int>(pcm.size()), nullptr), 0);
    EXPECT_LE(pw->QueuedBytes(), bound);
  }
  EXPECT_GT(pw->DroppedBytes(), 0u);
  w->Release();
}
