#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "PushWarbler.h"

namespace {

// What the fake devices of one test saw.
struct DeviceLog {
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<WarbleFormat> opened;
  std::vector<uint8_t> written;
  std::vector<size_t> writtenByDevice;  // bytes each device took, in the order they were made
  int made = 0;
  int stopped = 0;
  int openResult = 0;
  int startResult = 0;
  size_t writable = 8192;
  // Plays in real time: takes bytesPerSecond, with at most `writable` bytes ahead.
  size_t bytesPerSecond = 0;
  // The first device takes this many bytes, then stops taking data (stalls) or reports
  // `failure` from Error().
  size_t firstDeviceTakes = SIZE_MAX;
  int failure = 0;
  // Like a sound server that first plays out what it rendered ahead: a new device takes its
  // first `writable` bytes, then nothing until this many ms after its start (-1: never).
  int serverStartsAfterMs = 0;
  // The first device's Open or Write never returns until `release` (or 8 s, so a test that
  // waits for it fails rather than hangs).
  enum class Hang { None, Open, Write } hang = Hang::None;
  bool release = false;
  int hanging = 0;
  int destroyed = 0;

  size_t Written() {
    std::lock_guard lock(mutex);
    return written.size();
  }
  bool WaitWritten(size_t bytes) {
    std::unique_lock lock(mutex);
    return cond.wait_for(lock, std::chrono::seconds(20), [&] { return written.size() >= bytes; });
  }
  // Under the mutex, in the hanging call.
  void HangUntilReleased(std::unique_lock<std::mutex>& lock) {
    ++hanging;
    cond.notify_all();
    cond.wait_for(lock, std::chrono::seconds(8), [&] { return release; });
  }
  bool WaitHanging() {
    std::unique_lock lock(mutex);
    return cond.wait_for(lock, std::chrono::seconds(20), [&] { return hanging > 0; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    cond.notify_all();
  }
  bool WaitDestroyed(int count) {
    std::unique_lock lock(mutex);
    return cond.wait_for(lock, std::chrono::seconds(20), [&] { return destroyed >= count; });
  }
};

class FakeDevice : public IWarbleDevice {
 public:
  FakeDevice(std::shared_ptr<DeviceLog> log, int index) : m_log(std::move(log)), m_index(index) {}
  ~FakeDevice() override {
    {
      std::lock_guard lock(m_log->mutex);
      ++m_log->destroyed;
    }
    m_log->cond.notify_all();
  }
  int Open(const WarbleFormat& format) override {
    std::unique_lock lock(m_log->mutex);
    m_log->opened.push_back(format);
    if (m_index == 0 && m_log->hang == DeviceLog::Hang::Open) m_log->HangUntilReleased(lock);
    return m_log->openResult;
  }
  int Start() override {
    m_start = std::chrono::steady_clock::now();
    return m_log->startResult;
  }
  size_t Writable() override {
    std::lock_guard lock(m_log->mutex);
    if (Broken()) return m_log->failure != 0 ? 0 : m_log->writable;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    if (m_log->serverStartsAfterMs != 0) {
      seconds -= m_log->serverStartsAfterMs / 1000.0;
      if (m_log->serverStartsAfterMs < 0 || seconds < 0) {
        return m_log->writable > m_taken ? m_log->writable - m_taken : 0;
      }
    }
    if (m_log->bytesPerSecond == 0) return m_log->writable;
    const auto played = static_cast<size_t>(seconds * static_cast<double>(m_log->bytesPerSecond));
    const size_t limit = played + m_log->writable;
    return limit > m_taken ? limit - m_taken : 0;
  }
  size_t Write(const uint8_t* data, size_t size) override {
    {
      std::unique_lock lock(m_log->mutex);
      if (m_index == 0 && m_log->hang == DeviceLog::Hang::Write) {
        m_log->HangUntilReleased(lock);
        return 0;
      }
      if (Broken()) return 0;
      if (m_index == 0 && m_taken + size > m_log->firstDeviceTakes) size = m_log->firstDeviceTakes - m_taken;
      m_log->written.insert(m_log->written.end(), data, data + size);
      m_log->writtenByDevice[static_cast<size_t>(m_index)] += size;
      m_taken += size;
    }
    m_log->cond.notify_all();
    return size;
  }
  void Idle(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void Stop() override {
    std::lock_guard lock(m_log->mutex);
    ++m_log->stopped;
  }
  int Error() override {
    std::lock_guard lock(m_log->mutex);
    return Broken() ? m_log->failure : 0;
  }

 private:
  // Under the log's mutex.
  bool Broken() const { return m_index == 0 && m_taken >= m_log->firstDeviceTakes; }

  std::shared_ptr<DeviceLog> m_log;
  int m_index;
  size_t m_taken = 0;
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// The lambda holds its own share of the log and passes one to each device, so the log outlives
// both whatever order the test tears them down in.
WarbleDeviceFactory FakeFactory(const std::shared_ptr<DeviceLog>& log) {
  return [log] {
    int index;
    {
      std::lock_guard lock(log->mutex);
      // The number and the device's slot in writtenByDevice are made under one lock, so the index
      // always points at its own entry when Write adds to it.
      index = log->made++;
      log->writtenByDevice.push_back(0);
    }
    return std::unique_ptr<IWarbleDevice>(new FakeDevice(log, index));
  };
}

struct WarblerDeleter {
  // Going through Release() ends the output as users of the interface do, and it also happens when
  // a failed ASSERT leaves the test early.
  void operator()(CPushWarbler* w) const { w->Release(); }
};
using WarblerPtr = std::unique_ptr<CPushWarbler, WarblerDeleter>;

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> v(size);
  // i * 7 alone repeats every 256 bytes. The i / 251 term breaks that: byte 0 is 0 and byte 256 is
  // 1, so sound shifted by 256 bytes does not compare equal.
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

}  // namespace

TEST(Warble, FactoryGivesAnOutputWithItsChannel) {
  int result = -1;
  IWarbler* w = CreateWarbler(5, &result);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(static_cast<CPushWarbler*>(w)->Channel(), 5);
  // Starts at 3 so that the 0 afterwards proves Initialize wrote it.
  int extra = 3;
  EXPECT_EQ(w->Initialize(6, &extra), 0);
  EXPECT_EQ(extra, 0);
  w->Release();
  IWarbler* quiet = CreateWarbler(0, nullptr);
  ASSERT_NE(quiet, nullptr);
  quiet->Release();
}

TEST(Warble, FirstBlockOpensTheDeviceWithItsFormatAndPlaysIt) {
  auto log = std::make_shared<DeviceLog>();
  WarblerPtr w(new CPushWarbler(FakeFactory(log)));
  // 3200 bytes are 200 ms at 16000 bytes per second, below the 300 ms that may wait, so nothing is
  // dropped and the whole block must arrive.
  const auto pcm = Pattern(3200);
  int extra = -1;
  ASSERT_EQ(w->Play(1, 16, 8000, pcm.data(), static_cast<int>(pcm.size()), &extra), 0);
  EXPECT_EQ(extra, 0);
  // The open is answered before Play returns, so the format is already logged here. The sound
  // itself may still be on its way, hence the wait further down.
  ASSERT_EQ(log->opened.size(), 1u);
  EXPECT_EQ(log->opened[0].channels, 1);
  EXPECT_EQ(log->opened[0].BlockAlign(), 2);
  EXPECT_EQ(log->opened[0].BytesPerSecond(), 16000);
  EXPECT_EQ(w->FilterName().size(), 8u);
  ASSERT_TRUE(log->WaitWritten(pcm.size()));
  std::lock_guard lock(log->mutex);
  EXPECT_EQ(log->written, pcm);
}

TEST(Warble, FormatChangeBuildsAgainAndBadArgumentsKeepTheGraph) {
  auto log = std::make_shared<DeviceLog>();
  WarblerPtr w(new CPushWarbler(FakeFactory(log)));
  const auto pcm = Pattern(800);
  ASSERT_EQ(w->Play(1, 16, 8000, pcm.data(), 800, nullptr), 0);
  const std::string firstName = w->FilterName();
  ASSERT_EQ(w->Play(1, 16, 8000, pcm.data(), 800, nullptr), 0);
  EXPECT_EQ(w->GraphsBuilt(), 1);
  ASSERT_EQ(w->Play(1, 8, 8000, pcm.data(), 800, nullptr), 0);
  EXPECT_EQ(w->GraphsBuilt(), 2);
  EXPECT_EQ(log->made, 2);
  EXPECT_EQ(log->stopped, 1);  // the first device was stopped before the second was made
  EXPECT_NE(w->FilterName(), firstName);
  EXPECT_EQ(w->CurrentFormat().bits, 8);

  struct Bad {
    int channels, bits, rate;
    const void* pcm;
    int size;
  } bad[] = {{1, 16, 0, pcm.data(), 800}, {0, 16, 8000, pcm.data(), 800}, {1, 0, 8000, pcm.data(), 800},
             {1, 16, 8000, nullptr, 800}, {1, 16, 8000, pcm.data(), 0}};
  // Each entry spoils one argument. The refusal must come before the playing graph is touched,
  // which the unchanged build count shows.
  for (const auto& b : bad) {
    EXPECT_EQ(w->Play(b.channels, b.bits, b.rate, b.pcm, b.size, nullptr), WARBLE_ERROR_INVALID_ARGUMENT);
  }
  EXPECT_TRUE(w->HasGraph());
  EXPECT_EQ(w->GraphsBuilt(), 2);
  w->Close();
  EXPECT_FALSE(w->HasGraph());
  EXPECT_EQ(w->CurrentFormat().rate, 0);
}

TEST(Warble, BlockLongerThanTheBoundPlaysOnlyItsNewestSound) {
  auto log = std::make_shared<DeviceLog>();
  // Far more room than the bound, so the device is not what limits the amount written.
  log->writable = 256 * 1024;
  WarblerPtr w(new CPushWarbler(FakeFactory(log)));
  // 3 MiB of 48 kHz stereo is about 16 s; what may wait is 300 ms.
  const WarbleFormat format{2, 16, 48000};
  const size_t bound = Warble_MaxQueuedBytes(format);
  // 48000 frames of 4 bytes are 192000 bytes per second, and 300 ms of that is 57600.
  EXPECT_EQ(bound, 57600u);
  const auto pcm = Pattern(3 * kWarbleDeliveryBufferSize + 8);
  ASSERT_EQ(w->Play(2, 16, 48000, pcm.data(), static_cast<int>(pcm.size()), nullptr), 0);
  ASSERT_TRUE(log->WaitWritten(bound));
  // WaitWritten returns as soon as the bound is reached; the pause gives any surplus time to show
  // up before the exact comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(log->mutex);
  ASSERT_EQ(log->written.size(), bound);
  EXPECT_TRUE(std::equal(log->written.begin(), log->written.end(), pcm.end() - static_cast<long>(bound)));
}

TEST(Warble, BurstIntoARealTimeDeviceKeepsTheWaitUnderTheBound) {
  auto log = std::make_shared<DeviceLog>();
  log->bytesPerSecond = 16000;  // 8 kHz mono 16-bit, played as it comes
  log->writable = 1600;         // the device itself holds 100 ms ahead
  WarblerPtr w(new CPushWarbler(FakeFactory(log)));
  const size_t bound = Warble_MaxQueuedBytes(WarbleFormat{1, 16, 8000});
  ASSERT_EQ(bound, 4800u);
  // Five seconds of sound at once, in blocks of 100 ms, as after a stalled network.
  const auto pcm = Pattern(80000);
  const auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < pcm.size(); at += 1600) {
    ASSERT_EQ(w->Play(1, 16, 8000, pcm.data() + at, 1600, nullptr), 0);
    EXPECT_LE(w->QueuedBytes(), bound);
  }
  const double burstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(w->DroppedBytes(), 0u);
  // Everything that waits plays within the bound; then the device has the newest sound.
  const size_t playedDuringBurst = static_cast<size_t>(burstSeconds * 16000) + 1600;
  for (int i = 0; i < 400 && w->QueuedBytes() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(w->QueuedBytes(), 0u);
  std::lock_guard lock(log->mutex);
  // If the burst took no time, this allows 1600 bytes of device head start plus 4800 waiting, so
  // 6400 of the 80000.
  EXPECT_LE(log->written.size(), playedDuringBurst + bound);
  // Every byte was either played or counted as dropped; none vanished or played twice.
  EXPECT_EQ(log->written.size() + w->DroppedBytes(), pcm.size());
  ASSERT_GE(log->written.size(), 1600u);
  EXPECT_TRUE(std::equal(log->written.end() - 1600, log->written.end(), pcm.end() - 1600));
}

TEST(Warble, DeviceThatStallsOrFailsIsMadeAgainAndPlayNeverWaits) {
  struct Case {
    const char* name;
    int failure;  // 0: Write stops taking data; else the device's Error()
  } cases[] = {{"stall", 0}, {"error", WARBLE_DEVICE_FAILED}};
  for (const auto& c : cases) {
    auto log = std::make_shared<DeviceLog>();
    log->bytesPerSecond = 16000;
    log->writable = 1600;
    // Four blocks of 800 bytes, after which the first device breaks.
    log->firstDeviceTakes = 3200;
    log->failure = c.failure;
    WarblerPtr w(new CPushWarbler(FakeFactory(log)));
    const auto block = Pattern(800);  // 50 ms
    auto longest = std::chrono::steady_clock::duration::zero();
    const auto start = std::chrono::steady_clock::now();
    bool second = false;
    // Blocks as a stream brings them, until a second device plays (bounded).
    for (int i = 0; i < 400 && !second; ++i) {
      const auto before = std::chrono::steady_clock::now();
      const int rc = w->Play(1, 16, 8000, block.data(), 800, nullptr);
      longest = std::max(longest, std::chrono::steady_clock::now() - before);
      // The one block that meets the failure before the output is made again may be lost.
      EXPECT_TRUE(rc == 0 || rc == WARBLE_ERROR_DELIVER) << c.name << std::hex << " 0x" << rc;
      // A 50 ms block every 25 ms is twice real time, so sound keeps waiting for the device. A
      // stall counts only while sound waits.
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      std::lock_guard lock(log->mutex);
      second = log->writtenByDevice.size() >= 2 && log->writtenByDevice[1] > 0;
    }
    ASSERT_TRUE(second) << c.name;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %s: the second device played after %.2f s; longest Play %.1f ms\n", c.name, seconds,
                std::chrono::duration<double, std::milli>(longest).count());
    // Covers the first Play, which opens the device, as well as those made during the stall, so
    // none of them may sit out the replacement.
    EXPECT_LT(longest, std::chrono::milliseconds(500)) << c.name;
    EXPECT_EQ(w->DevicesReplaced(), 1) << c.name;
    EXPECT_EQ(w->GraphsBuilt(), 1) << c.name;  // the output itself stayed
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->made, 2) << c.name;
    EXPECT_EQ(log->writtenByDevice[0], 3200u) << c.name;
    EXPECT_EQ(log->stopped, 1) << c.name;  // the stuck device was let go
  }
}

TEST(Warble, DeviceThatCannotBeMadeAgainFailsTheOutputAndTheNextBlockBuildsIt) {
  auto log = std::make_shared<DeviceLog>();
  log->failure = WARBLE_DEVICE_FAILED;
  WarblerPtr w(new CPushWarbler(FakeFactory(log)));
  const auto block = Pattern(1600);
  ASSERT_EQ(w->Play(1, 16, 8000, block.data(), 1600, nullptr), 0);  // opened and started
  {
    // Both settings change under one lock. Otherwise the thread could see the device fail while a
    // replacement could still open.
    std::lock_guard lock(log->mutex);
    log->openResult = WARBLE_DEVICE_NO_OUTPUT;  // a replacement cannot open
    log->firstDeviceTakes = 0;                  // the playing device fails now
  }
  // The push thread gives up; the next block finds the output failed and builds it again,
  // which fails with the device's code as any first build would.
  int rc = 0, extra = 0;
  for (int i = 0; i < 200; ++i) {
    rc = w->Play(1, 16, 8000, block.data(), 1600, &extra);
    // 0 means the failure has not been noticed yet, and the deliver code means this block ran into
    // it. Any other code comes from the new build and ends the loop.
    if (rc != 0 && rc != WARBLE_ERROR_DELIVER) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(rc, WARBLE_ERROR_RENDER_PIN);
  EXPECT_EQ(extra, WARBLE_DEVICE_NO_OUTPUT);
  EXPECT_FALSE(w->HasGraph());
  {
    std::lock_guard lock(log->mutex);
    // firstDeviceTakes can stay at 0, because it affects only index 0 and the next device has a
    // higher one.
    log->openResult = 0;
  }
  EXPECT_EQ(w->Play(1, 16, 8000, block.data(), 1600, nullptr), 0);
  EXPECT_TRUE(w->HasGraph());
}

TEST(Warble, DeviceThatDoesNotStartIsReportedAndClosed) {
  auto log = std::make_shared<DeviceLog>();
  log->startResult = WARBLE_DEVICE_START_FAILED;
  WarblerPtr w(new CPushWarbler(FakeFactory(log)));
  const auto pcm = Pattern(160);
  int extra = 0;
  EXPECT_EQ(w->Play(1, 16, 8000, pcm.data(), 160, &extra), WARBLE_ERROR_MEDIA_CONTROL);
  EXPECT_EQ(extra, WARBLE_DEVICE_START_FAILED);
  EXPECT_FALSE(w->HasGraph());
  // The format is cleared along with the graph, so a block in the same format builds again instead
  // of counting as unchanged.
  EXPECT_EQ(w->CurrentFormat().channels, 0);
  // The next block tries again.
  log->startResult = 0;
  EXPECT_EQ(w->Play(1, 16, 8000, pcm.data(), 160, &extra), 0);
  // The build whose device opened but did not start is counted too.
  EXPECT_EQ(w->GraphsBuilt(), 2);
}

TEST(Warble, GraphBuildingFailuresComeBackWithTheirCodes) {
  const auto pcm = Pattern(160);
  struct Case {
    int openResult;
    bool nullDevice;
    int code, extra;
  } cases[] = {
      {WARBLE_DEVICE_NO_OUTPUT, false, WARBLE_ERROR_RENDER_PIN, WARBLE_DEVICE_NO_OUTPUT},
      {WARBLE_DEVICE_BAD_FORMAT, false, WARBLE_ERROR_RENDER_PIN, WARBLE_DEVICE_BAD_FORMAT},
      {0, true, WARBLE_ERROR_RENDER_PIN, WARBLE_DEVICE_NO_BACKEND},
  };
  for (const auto& c : cases) {
    auto log = std::make_shared<DeviceLog>();
    log->openResult = c.openResult;
    WarbleDeviceFactory factory = FakeFactory(log);
    // A factory that returns no device fails at the render step, while the empty factory below
    // already fails at creating the graph. The extra code is the same for both.
    if (c.nullDevice) factory = [] { return std::unique_ptr<IWarbleDevice>(); };
    WarblerPtr w(new CPushWarbler(factory));
    int extra = 0;
    EXPECT_EQ(w->Play(1, 16, 8000, pcm.data(), 160, &extra), c.code);
    EXPECT_EQ(extra, c.extra);
    EXPECT_FALSE(w->HasGraph());
    EXPECT_TRUE(w->FilterName().empty());
  }
  // No backend at all in this build or process.
  WarblerPtr none(new CPushWarbler(WarbleDeviceFactory{}));
  int extra = 0;
  EXPECT_EQ(none->Play(1, 16, 8000, pcm.data(), 160, &extra), WARBLE_ERROR_CREATE_GRAPH);
  EXPECT_EQ(extra, WARBLE_DEVICE_NO_BACKEND);
}

TEST(Warble, ReleaseWhileTheDeviceIsStillPlaying) {
  auto log = std::make_shared<DeviceLog>();
  log->writable = 64;  // a slow device: most of the block is still queued
  WarblerPtr w(new CPushWarbler(FakeFactory(log)));
  const auto pcm = Pattern(64 * 1024);
  ASSERT_EQ(w->Play(1, 16, 8000, pcm.data(), static_cast<int>(pcm.size()), nullptr), 0);
  w.reset();  // stops the output thread with data still queued
  // A thread held up inside a device call may be left to finish on its own; it still stops
  // and destroys its device.
  EXPECT_TRUE(log->WaitDestroyed(1));
  std::lock_guard lock(log->mutex);
  EXPECT_EQ(log->stopped, 1);
  EXPECT_LE(log->written.size(), pcm.size());
}

TEST(Warble, NewDeviceWaitsForAServerThatStartsReadingLate) {
  // The server reads a new stream only after 1.8 s; the output must keep that device and what
  // it already holds. One that never reads at all is made again after the start grace.
  struct Case {
    int startsAfterMs;
    int replaced;
  } cases[] = {{1800, 0}, {-1, 1}};
  for (const auto& c : cases) {
    auto log = std::make_shared<DeviceLog>();
    log->bytesPerSecond = 16000;
    log->writable = 2368;  // what a new PulseAudio stream takes at once: 148 ms
    log->serverStartsAfterMs = c.startsAfterMs;
    WarblerPtr w(new CPushWarbler(FakeFactory(log)));
    const auto tone = Pattern(3200);  // 200 ms, under what may wait for the device
    for (size_t at = 0; at < tone.size(); at += 320) {
      ASSERT_EQ(w->Play(1, 16, 8000, tone.data() + at, 320, nullptr), 0);
    }
    // All of it reaches a device; what the first could not take goes to its replacement.
    ASSERT_TRUE(log->WaitWritten(tone.size())) << c.startsAfterMs;
    {
      std::lock_guard lock(log->mutex);
      EXPECT_EQ(log->made, 1 + c.replaced) << c.startsAfterMs;
      EXPECT_EQ(log->written, tone) << c.startsAfterMs;
      EXPECT_EQ(log->writtenByDevice[0], c.replaced == 0 ? tone.size() : 2368u) << c.startsAfterMs;
    }
    EXPECT_EQ(w->DevicesReplaced(), c.replaced) << c.startsAfterMs;
    EXPECT_EQ(w->DroppedBytes(), 0u) << c.startsAfterMs;
  }
}

TEST(Warble, WriteThatNeverReturnsIsLetGoAndANewDevicePlays) {
  // A stream of 20 ms blocks into a device whose Write hangs: Play goes on at once, the stuck
  // thread is let go after about a second and a new device plays. The stuck device goes when
  // its call returns, and no thread of the output stays.
  auto log = std::make_shared<DeviceLog>();
  log->hang = DeviceLog::Hang::Write;
  const int threadsBefore = Thread_GetRunningCount();
  WarblerPtr w(new CPushWarbler(FakeFactory(log)));
  const auto block = Pattern(320);
  auto longest = std::chrono::steady_clock::duration::zero();
  bool second = false;
  for (int i = 0; i < 300 && !second; ++i) {
    const auto before = std::chrono::steady_clock::now();
    const int rc = w->Play(1, 16, 8000, block.data(), 320, nullptr);
    longest = std::max(longest, std::chrono::steady_clock::now() - before);
    ASSERT_EQ(rc, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the stream's own pace
    std::lock_guard lock(log->mutex);
    second = log->writtenByDevice.size() >= 2 && log->writtenByDevice[1] > 0;
  }
  ASSERT_TRUE(second) << "no new device after the hung Write";
  EXPECT_EQ(w->GraphsBuilt(), 2);
  EXPECT_LT(longest, std::chrono::milliseconds(500));
  {
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->destroyed, 0);  // the first is still inside its Write
  }
  log->Release();
  EXPECT_TRUE(log->WaitDestroyed(1));
  w.reset();
  EXPECT_TRUE(log->WaitDestroyed(2));
  // The reaper's thread is joined by a later close once it has nothing left.
  for (int i = 0; i < 2000 && Thread_GetRunningCount() != threadsBefore; ++i) {
    WarblerPtr(new CPushWarbler(FakeFactory(log)))->Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(Thread_GetRunningCount(), threadsBefore);
}

TEST(Warble, CloseNeverWaitsForAHungWrite) {
  // Release and a format change both close the output while its thread is inside Write.
  for (const bool formatChange : {false, true}) {
    auto log = std::make_shared<DeviceLog>();
    log->hang = DeviceLog::Hang::Write;
    WarblerPtr w(new CPushWarbler(FakeFactory(log)));
    const auto block = Pattern(320);
    ASSERT_EQ(w->Play(1, 16, 8000, block.data(), 320, nullptr), 0);
    ASSERT_TRUE(log->WaitHanging());
    const auto before = std::chrono::steady_clock::now();
    if (formatChange) {
      std::vector<uint8_t> u8(160, 0x80);
      EXPECT_EQ(w->Play(1, 8, 8000, u8.data(), 160, nullptr), 0);
      EXPECT_EQ(w->GraphsBuilt(), 2);
    } else {
      w.reset();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500)) << formatChange;
    log->Release();
    EXPECT_TRUE(log->WaitDestroyed(1)) << formatChange;
  }
}

TEST(Warble, OpenThatNeverReturnsFailsThePlayOnceAndIsNotTriedAgainWhileItHangs) {
  auto log = std::make_shared<DeviceLog>();
  log->hang = DeviceLog::Hang::Open;
  WarblerPtr w(new CPushWarbler(FakeFactory(log)));
  const auto block = Pattern(320);
  int extra = 0;
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(w->Play(1, 16, 8000, block.data(), 320, &extra), WARBLE_ERROR_RENDER_PIN);
  EXPECT_EQ(extra, WARBLE_DEVICE_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_FALSE(w->HasGraph());
  // While that Open hangs the next blocks come back at once without a new device.
  before = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(w->Play(1, 16, 8000, block.data(), 320, &extra), WARBLE_ERROR_RENDER_PIN);
    EXPECT_EQ(extra, WARBLE_DEVICE_TIMEOUT);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  {
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->made, 1);
  }
  // Once it returned the output is built again.
  log->Release();
  ASSERT_TRUE(log->WaitDestroyed(1));
  int rc = -1;
  for (int i = 0; i < 2000 && rc != 0; ++i) {
    rc = w->Play(1, 16, 8000, block.data(), 320, &extra);
    if (rc != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(log->WaitWritten(320));
}
