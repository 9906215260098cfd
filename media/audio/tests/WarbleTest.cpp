#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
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
  int made = 0;
  int stopped = 0;
  int openResult = 0;
  int startResult = 0;
  size_t writable = 8192;

  size_t Written() {
    std::lock_guard lock(mutex);
    return written.size();
  }
  bool WaitWritten(size_t bytes) {
    std::unique_lock lock(mutex);
    return cond.wait_for(lock, std::chrono::seconds(20), [&] { return written.size() >= bytes; });
  }
};

class FakeDevice : public IWarbleDevice {
 public:
  explicit FakeDevice(std::shared_ptr<DeviceLog> log) : m_log(std::move(log)) {}
  int Open(const WarbleFormat& format) override {
    std::lock_guard lock(m_log->mutex);
    m_log->opened.push_back(format);
    return m_log->openResult;
  }
  int Start() override { return m_log->startResult; }
  size_t Writable() override { return m_log->writable; }
  size_t Write(const uint8_t* data, size_t size) override {
    {
      std::lock_guard lock(m_log->mutex);
      m_log->written.insert(m_log->written.end(), data, data + size);
    }
    m_log->cond.notify_all();
    return size;
  }
  void Idle(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void Stop() override {
    std::lock_guard lock(m_log->mutex);
    ++m_log->stopped;
  }

 private:
  std::shared_ptr<DeviceLog> m_log;
};

WarbleDeviceFactory FakeFactory(const std::shared_ptr<DeviceLog>& log) {
  return [log] {
    {
      std::lock_guard lock(log->mutex);
      ++log->made;
    }
    return std::unique_ptr<IWarbleDevice>(new FakeDevice(log));
  };
}

struct WarblerDeleter {
  void operator()(CPushWarbler* w) const { w->Release(); }
};
using WarblerPtr = std::unique_ptr<CPushWarbler, WarblerDeleter>;

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> v(size);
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
  const auto pcm = Pattern(3200);
  int extra = -1;
  ASSERT_EQ(w->Play(1, 16, 8000, pcm.data(), static_cast<int>(pcm.size()), &extra), 0);
  EXPECT_EQ(extra, 0);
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
  for (const auto& b : bad) {
    EXPECT_EQ(w->Play(b.channels, b.bits, b.rate, b.pcm, b.size, nullptr), WARBLE_ERROR_INVALID_ARGUMENT);
  }
  EXPECT_TRUE(w->HasGraph());
  EXPECT_EQ(w->GraphsBuilt(), 2);
  w->Close();
  EXPECT_FALSE(w->HasGraph());
  EXPECT_EQ(w->CurrentFormat().rate, 0);
}

TEST(Warble, BlockLargerThanTheDeliveryBufferGoesInPieces) {
  auto log = std::make_shared<DeviceLog>();
  log->writable = 256 * 1024;
  WarblerPtr w(new CPushWarbler(FakeFactory(log)));
  const auto pcm = Pattern(3 * kWarbleDeliveryBufferSize + 6);
  ASSERT_EQ(w->Play(2, 16, 48000, pcm.data(), static_cast<int>(pcm.size()), nullptr), 0);
  ASSERT_TRUE(log->WaitWritten(pcm.size()));
  std::lock_guard lock(log->mutex);
  EXPECT_EQ(log->written.size(), pcm.size());
  EXPECT_TRUE(log->written == pcm);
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
  EXPECT_EQ(w->CurrentFormat().channels, 0);
  // The next block tries again.
  log->startResult = 0;
  EXPECT_EQ(w->Play(1, 16, 8000, pcm.data(), 160, &extra), 0);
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
  w.reset();  // stops and joins the output thread with data still queued
  EXPECT_EQ(log->stopped, 1);
  EXPECT_LE(log->Written(), pcm.size());
}
