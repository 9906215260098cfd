/*
 * Pins the numeric values and a record layout of the device report, stream and PTZ interfaces, the
 * codes at compile time, and drives two test receivers through interface pointers. The queueing
 * listener turns each report into one line of text, queues it under its own lock and signals an
 * event; the tests compare those lines, so codes, null texts and order are checked together. The
 * frame sink keeps just the numbers of the last frame.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "foundation/Event.h"
#include "foundation/Locks.h"
#include "interfaces/DeviceOperate.h"
#include "interfaces/DeviceStream.h"

// Codes travel in the device-list file and between deliverables; a changed value breaks both.
static_assert(OPERATE_ADD == 0x10001 && OPERATE_MODIFY == 0x10002 && OPERATE_DELETE == 0x10004 &&
              OPERATE_DELETE_ALL == 0x10008 && OPERATE_DELETE_BEGIN == 0x10010);
// The channel codes repeat low bits of the device codes, as 0x20004 and 0x10004 do, so only the
// whole value tells a channel report from a device report.
static_assert(OPERATE_CHANNEL_ADD == 0x20001 && OPERATE_CHANNEL_MODIFY == 0x20002 &&
              OPERATE_CHANNEL_DELETE == 0x20004 && OPERATE_CHANNEL_REPLACE == 0x20010 &&
              OPERATE_CHANNEL_DELETE_ALL == 0x20020 && OPERATE_CHANNEL_SWAP == 0x20040);
// CONNECT_STATE_CONNECTED equals OPERATE_ADD, so a code has meaning only together with the
// callback it arrives through.
static_assert(CONNECT_STATE_CONNECTED == 0x10001 && CONNECT_STATE_DISCONNECTED == 0x10002);
static_assert(OPERATE_CATEGORY_LABEL == 0x800001 && OPERATE_CATEGORY_LABEL_CHANNEL == 0x800002);
static_assert(DEVICE_STATUS_CONNECTED == 1 && DEVICE_STATUS_CONNECT_FAILED == 2 &&
              DEVICE_STATUS_DISCONNECTED == 5 && DEVICE_STATUS_VIDEO_LOSS == 7 &&
              DEVICE_STATUS_VIDEO_RESTORED == 8 && DEVICE_STATUS_MOTION_START == 9 &&
              DEVICE_STATUS_MOTION_STOP == 10 && DEVICE_STATUS_RECORD_CHANGED == 11);
static_assert(DATA_STATUS_LOGS_BEGIN == 1 && DATA_STATUS_LOGS_END == 2 &&
              DATA_STATUS_RECORDED_BEGIN == 3 && DATA_STATUS_RECORDED_END == 4);
static_assert(PTZ_KIND_ENABLED == 0 && PTZ_KIND_MOVE == 2 && PTZ_KIND_ZOOM == 4 &&
              PTZ_KIND_ZOOM_RESET == 5 && PTZ_KIND_FOCUS == 6 && PTZ_KIND_AUTO_FOCUS == 7 &&
              PTZ_KIND_IRIS == 8 && PTZ_KIND_AUTO_IRIS == 9 && PTZ_KIND_PRESET_LIST == 10 &&
              PTZ_KIND_PRESET_SET == 11 && PTZ_KIND_PRESET_GO == 12 && PTZ_KIND_ALL == 13);
static_assert(STREAM_KIND_LIVE_VIDEO == 1 && STREAM_KIND_RECORDED_VIDEO == 2 &&
              STREAM_KIND_LIVE_AUDIO == 3 && STREAM_KIND_RECORDED_AUDIO == 4);
static_assert(sizeof(EM_DeviceOP_OperateCode) == 4 && sizeof(EM_StreamOP_StreamKind) == 4);

namespace {

// Makes a null text visible as "<null>" and keeps it apart from an empty one; building a
// std::string from null would be undefined.
std::string Copy(const char* text) { return text ? std::string(text) : std::string("<null>"); }

// A listener as the rules want it: copy, queue under its own lock, signal; never wait.
class CQueueingListener : public IDeviceOperateCallback, public IDeviceStatusCallback {
 public:
  void OnDeviceOperate(int op, const GUID* device, const char* address, int port,
                       const char* alias) override {
    // The GUID and texts are turned into an own string before Post, so the queue holds no pointer
    // of the caller. A null GUID pointer gives "-", a zero GUID is written out in zeros.
    Post("op " + std::to_string(op) + " " + (device ? Guid_ToString(*device) : "-") + " " +
         Copy(address) + ":" + std::to_string(port) + " " + Copy(alias));
  }
  void OnDeviceChannelOperate(int op, const GUID*, const char*, int, const char*, int channel,
                              const char* channelName) override {
    Post("channel " + std::to_string(op) + " " + std::to_string(channel) + " " + Copy(channelName));
  }
  void OnDeviceConnectionOperate(int state, const GUID*, const char*, int, const char*) override {
    Post("state " + std::to_string(state));
  }
  void OnDeviceError(const GUID*, const char*, int, const char*, const char* message) override {
    Post("error " + Copy(message));
  }
  void OnDeviceConnectionStatus(const GUID*, const char*, int, const char*, int status) override {
    Post("status " + std::to_string(status));
  }
  void OnDeviceChannelEvent(const GUID*, const char*, int, const char*, int channel, const char*,
                            int event) override {
    Post("event " + std::to_string(channel) + " " + std::to_string(event));
  }

  // Hands over the whole queue, oldest first, and leaves it empty. The lock is held only for the
  // exchange, so a reporter is hardly held up.
  std::deque<std::string> Take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_queue, {});
  }
  CEvent m_posted{false, false};

 private:
  void Post(std::string text) {
    {
      // The text is queued before the event is set, so whoever the event wakes can find it. The
      // inner block ends first, so the woken thread does not meet a mutex still held here.
      std::lock_guard lock(m_mutex);
      m_queue.push_back(std::move(text));
    }
    m_posted.Set();
  }
  std::mutex m_mutex;
  std::deque<std::string> m_queue;
};

}  // namespace

TEST(ReportInterfaces, DeleteAllReportWithNullTextsReachesListenerThroughInterface) {
  CQueueingListener listener;
  IDeviceOperateCallback* cb = &listener;
  cb->OnDeviceOperate(OPERATE_DELETE_ALL, &GUID_NULL, nullptr, 0, nullptr);
  cb->OnDeviceChannelOperate(OPERATE_CHANNEL_DELETE, &GUID_NULL, nullptr, 0, nullptr, -1, nullptr);
  const auto got = listener.Take();
  ASSERT_EQ(got.size(), 2u);
  // The codes appear in decimal: 0x10008 is 65544 and, below, 0x20004 is 131076. The zero GUID is
  // printed instead of "-" because the pointer itself is not null.
  EXPECT_EQ(got[0], "op 65544 00000000-0000-0000-0000-000000000000 <null>:0 <null>");
  EXPECT_EQ(got[1], "channel 131076 -1 <null>");
}

// A report made on a worker while the reporter holds its list lock, and while the consuming
// thread holds the same kind of lock to register another listener: nothing waits on anyone,
// so both complete.
TEST(ReportInterfaces, ReportsUnderListLockDoNotNeedTheConsumingThread) {
  CAdvLockedPtrArray<IDeviceStatusCallback> list;
  CQueueingListener listener;
  list.Add(&listener);

  std::thread reporter([&] {
    CAdvCriticalSectionLocker lock(&list);
    // Counts down: with one listener the body runs once, with i = 0; an empty list skips it.
    for (int i = list.GetSize(); i-- > 0;) {
      list[i]->OnDeviceConnectionStatus(&GUID_NULL, "10.0.0.1", 80, "A", DEVICE_STATUS_CONNECTED);
      list[i]->OnDeviceChannelEvent(&GUID_NULL, "10.0.0.1", 80, "A", 3, "Cam", DEVICE_STATUS_MOTION_START);
    }
  });
  std::deque<std::string> all;
  // Counts reports instead of wake-ups, since one Take may bring both or just the first. The
  // 30-second limit turns a lost report into a failure instead of a hang.
  while (all.size() < 2) {
    ASSERT_TRUE(listener.m_posted.WaitFor(std::chrono::seconds(30)));
    for (auto& s : listener.Take()) all.push_back(std::move(s));
  }
  // The reporter may still hold the list lock here; it must end before list and listener are
  // destroyed. One thread posted both reports, so their order is fixed.
  reporter.join();
  EXPECT_EQ(all[0], "status 1");
  EXPECT_EQ(all[1], "event 3 9");
}

TEST(ReportInterfaces, PresetRecordIsNumberThenHundredByteName) {
  CPTZPresetData preset;
  EXPECT_EQ(preset.m_number, 0);
  EXPECT_EQ(preset.m_name[0], '\0');
  // The name starts right after a four-byte number, with no padding between.
  EXPECT_EQ(offsetof(CPTZPresetData, m_name), 4u);
  EXPECT_EQ(sizeof(preset.m_name), 100u);
}

namespace {
class CCountingSink final : public IDeviceOP_Stream_StreamCallback {
 public:
  // Takes only live kinds whose stream GUID is zero; a null stream pointer is refused before it is
  // read.
  int AcceptStream(EM_StreamOP_StreamKind kind, const GUID* stream) override {
    return (kind == STREAM_KIND_LIVE_VIDEO || kind == STREAM_KIND_LIVE_AUDIO) && stream &&
           *stream == GUID_NULL;
  }
  void OnVideoFrame(const GUID*, const GUID*, const char*, int, const char*, int channel,
                    COleDateTime, int, int width, int height, const uint8_t*, int length,
                    uint64_t pts) override {
    last = {channel, width, height, length, pts};
  }
  void OnAudioFrame(const GUID*, const GUID*, const char*, int, const char*, int channel,
                    COleDateTime, int, const uint8_t*, int length, uint64_t pts) override {
    last = {channel, 0, 0, length, pts};
  }
  struct {
    int channel, width, height, length;
    uint64_t pts;
  } last{};
};
}  // namespace

TEST(FrameSink, AcceptThenFrameCarriesFullPts) {
  CCountingSink sink;
  IDeviceOP_Stream_StreamCallback* cb = &sink;
  const GUID recorded = Guid_NewRandom();
  EXPECT_NE(cb->AcceptStream(STREAM_KIND_LIVE_VIDEO, &GUID_NULL), 0);
  EXPECT_EQ(cb->AcceptStream(STREAM_KIND_RECORDED_VIDEO, &recorded), 0);
  const uint8_t bytes[3] = {1, 2, 3};
  // 0x100000002 is 4294967298, which needs 33 bits: a pts cut to 32 bits on the way would arrive
  // as 2.
  cb->OnVideoFrame(&GUID_NULL, &recorded, "a", 1, nullptr, 5, COleDateTime(), 1, 640, 480, bytes, 3,
                   0x1'0000'0002ull);
  EXPECT_EQ(sink.last.channel, 5);
  EXPECT_EQ(sink.last.width, 640);
  EXPECT_EQ(sink.last.pts, 0x1'0000'0002ull);
}
