// Streams, PTZ and lists of the device service against simulated recorders, through the
// device manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "device/DeviceDataDispatcher.h"
#include "device/DeviceManager.h"
#include "support/StreamsTestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace streamstest;

// Connection statuses of one device, with a bounded wait.
class CStatusListener : public IDeviceStatusCallback {
 public:
  void OnDeviceError(const GUID*, const char*, int, const char*, const char*) override {}
  // The status is stored and the wake-up sent under the same mutex that WaitFor holds while it
  // checks, so a status that arrives between a check and the sleep cannot be missed.
  void OnDeviceConnectionStatus(const GUID*, const char*, int, const char*, int status) override {
    std::lock_guard lock(m_mutex);
    m_statuses.push_back(status);
    m_changed.notify_all();
  }
  void OnDeviceChannelEvent(const GUID*, const char*, int, const char*, int, const char*, int) override {}
  // Waits until `status` was reported `count` times.
  bool WaitFor(int status, int count, std::chrono::milliseconds bound = 20s) {
    std::unique_lock lock(m_mutex);
    // Counts over the whole history, which is never cleared, so a status reported before this call
    // satisfies it at once. The test is "at least": with two losses recorded, waiting for one
    // returns true straight away.
    return m_changed.wait_for(lock, bound,
                              [&] { return std::count(m_statuses.begin(), m_statuses.end(), status) >= count; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int> m_statuses;
};

// A live frame carries GUID_NULL as its stream, while a recorded frame carries the GUID of its
// playback, so the stream test keeps the two apart when both run on the same channel. The channel
// is captured by value because the predicate is used after this function has returned.
auto LiveVideoOn(int channel) {
  return [channel](const CFrame& f) { return f.video && f.stream == GUID_NULL && f.channel == channel; };
}
auto LiveAudioOn(int channel) {
  return [channel](const CFrame& f) { return !f.video && f.stream == GUID_NULL && f.channel == channel; };
}

// A moment inside the simulator's recorded history with at least `span` recorded seconds after it.
int64_t RecordedMoment(const recordersim::SimRecorder& sim, int64_t span) {
  // Takes the first range with 20 seconds to spare and starts 10 seconds into it, so playback
  // stays clear of both edges. With a span of 100, a range from 0 to 120 just qualifies: the
  // result is 10, with 110 recorded seconds after it. A result of 0 means that no range is long
  // enough.
  for (const recordersim::TimeRange& range : sim.Recording().Ranges()) {
    if (range.end - range.begin >= span + 20) return range.begin + 10;
  }
  return 0;
}

// Each test gets a fresh fixture with its own simulator, manager and sinks, so masks, counts and
// collected frames start empty. Most tests call Start for a connected device; those that must
// register listeners first or begin offline build the simulator and manager themselves.
class DeviceStreamsIT : public ::testing::Test {
 protected:
  void Start(int channels, double playbackSpeed = 1.0) {
    sim = StartSim(channels, playbackSpeed);
    // The manager gets a pointer to the fixture's runtime here, so a test that wants other timings
    // changes them before it calls Start.
    manager = std::make_unique<CDeviceManager>(nullptr, &runtime);
    device = AddConnected(*manager, *sim);
    ASSERT_NE(device, GUID_NULL);
  }
  // Destroys the manager while the sinks, listeners and simulator still exist, and googletest runs
  // this after a failed ASSERT too. A sink local to a test body is already gone by now, so such a
  // test has to unregister it itself.
  void TearDown() override { manager.reset(); }

  CPinFolder pins;
  // Everything the manager reports to outlives it.
  CCountingSink sink, second, refusing{false}, witness{true, false};
  CStreamStatusRecorder streamStatus;
  CStatusListener connection;
  CDeviceDataDispatcher dispatcher;
  CDataRecorder data;
  CDeviceRuntime runtime;
  // Declared before the manager, so that even plain member destruction, which runs in reverse
  // order, would take the manager down first.
  std::unique_ptr<recordersim::SimRecorder> sim;
  std::unique_ptr<CDeviceManager> manager;
  GUID device{};
};

TEST_F(DeviceStreamsIT, ReferencesZeroOneZeroOpenAndCloseTheChannelInTheMask) {
  Start(4);
  // The device's live thread opens the stream soon after the connection.
  for (int i = 0; i < 500 && manager->GetLiveStreamCount(&device) != 2; ++i) std::this_thread::sleep_for(10ms);
  // The loop above gives the live thread at most 500 x 10 ms, about 5 seconds, and simply falls
  // through when the time is up, so this check is what reports a stream that never opened.
  EXPECT_EQ(manager->GetLiveStreamCount(&device), 2);
  // The arguments are the profile (1 is the sub stream), the channel, and whether the reference is
  // kept when the device is offline. The result is 1 when the reference was taken and 0 when it
  // was refused.
  ASSERT_EQ(manager->StartLiveStream(&device, 1, 3, false), 1);  // first viewer
  EXPECT_EQ(manager->GetLiveVideoMask(&device), 1u << 3);
  // The manager's own mask changes with the call, but the command still has to travel to the
  // recorder, so its side is waited for rather than read once.
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().videoMask == (1u << 3); }, 10s));
  EXPECT_EQ(manager->GetLiveStreamProfile(&device), 1);
  ASSERT_EQ(manager->StartLiveStream(&device, 1, 3, false), 1);  // second viewer, same channel
  int counts[4] = {};
  // The result is the number of counters the device has, 32, not the number copied into the array
  // of 4. Channel 3 now has two viewers, so one stop leaves its bit set and the second, from 1 to
  // 0, clears it.
  EXPECT_EQ(manager->GetLiveVideoRefCounts(&device, counts, 4), 32);
  EXPECT_EQ(counts[3], 2);
  ASSERT_EQ(manager->StopLiveStream(&device, 3), 1);
  EXPECT_EQ(manager->GetLiveVideoMask(&device), 1u << 3);
  ASSERT_EQ(manager->StopLiveStream(&device, 3), 1);
  EXPECT_EQ(manager->GetLiveVideoMask(&device), 0u);
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().videoMask == 0; }, 10s));
  // One more stop from 0 stays at 0.
  EXPECT_EQ(manager->StopLiveStream(&device, 3), 1);
  EXPECT_EQ(manager->GetLiveVideoRefCounts(&device, counts, 4), 32);
  EXPECT_EQ(counts[3], 0);
  // Unknown devices.
  const GUID unknown{0x1234, 1, 2, {}};
  // Queries answer -1 for an unknown device, which cannot be mistaken for a real count or profile.
  // Starting a stream answers 0, even with the flag that keeps references for offline devices.
  EXPECT_EQ(manager->GetLiveStreamCount(&unknown), -1);
  EXPECT_EQ(manager->GetLiveStreamProfile(&unknown), -1);
  EXPECT_EQ(manager->GetLiveVideoRefCounts(&unknown, counts, 4), -1);
  EXPECT_EQ(manager->StartLiveStream(&unknown, 0, 0, true), 0);
}

TEST_F(DeviceStreamsIT, FramesReachEverySinkThatAcceptsThemLastRegisteredFirst) {
  Start(4);
  std::atomic<uint64_t> sequence{0};
  // The three sinks draw their numbers from one shared counter, which is what makes their
  // FirstAsked values comparable further down.
  sink.SetSequence(&sequence);
  second.SetSequence(&sequence);
  refusing.SetSequence(&sequence);
  manager->AddDeviceStreamCallback(&device, &streamStatus, &sink);
  manager->AddDeviceStreamCallback(&device, nullptr, &second);
  manager->AddDeviceStreamCallback(&device, nullptr, &refusing);
  ASSERT_EQ(manager->StartLiveStream(&device, 1, 1, false), 1);
  // Sound has its own references: starting the video above does not bring audio, so the waits for
  // audio frames below depend on this call.
  ASSERT_EQ(manager->ApplyLiveAudioRef(&device, true, 1, false, 0), 1);
  ASSERT_TRUE(sink.WaitForCount(LiveVideoOn(1), 10));
  ASSERT_TRUE(second.WaitForCount(LiveVideoOn(1), 10));
  ASSERT_TRUE(sink.WaitForCount(LiveAudioOn(1), 3));
  ASSERT_TRUE(second.WaitForCount(LiveAudioOn(1), 3));
  EXPECT_GT(refusing.Asked(), 0);
  // A sink that declines is still asked about frames but receives none. The bit mask of kinds it
  // was asked about holds exactly the two live kinds, as no recorded stream is open.
  EXPECT_EQ(refusing.VideoCount() + refusing.AudioCount(), 0u);
  EXPECT_EQ(refusing.KindsAsked(), (1u << STREAM_KIND_LIVE_VIDEO) | (1u << STREAM_KIND_LIVE_AUDIO));
  // The sink list is walked from the last registered sink to the first.
  EXPECT_LT(refusing.FirstAsked(), second.FirstAsked());
  EXPECT_LT(second.FirstAsked(), sink.FirstAsked());

  const std::vector<CFrame> frames = sink.Frames();
  ASSERT_FALSE(frames.empty());
  for (const CFrame& frame : frames) {
    EXPECT_EQ(frame.stream, GUID_NULL);
    EXPECT_EQ(frame.device, device);
    EXPECT_EQ(frame.address, "127.0.0.1");
    EXPECT_EQ(frame.port, sim->Port());
    EXPECT_EQ(frame.alias, "sim");
    EXPECT_EQ(frame.channel, 1);
    EXPECT_TRUE(frame.time.IsValid());
    EXPECT_GT(frame.time.m_dt, 40000.0);
    // The date value counts days, so multiplying by 86400 gives seconds, and equality with the
    // rounded value means that frame times fall on whole seconds. The comparison allows for the
    // tiny error of storing seconds as fractions of a day. The lower bound of 40000 days lies in
    // July 2009.
    EXPECT_DOUBLE_EQ(frame.time.m_dt * 86400.0, std::round(frame.time.m_dt * 86400.0));
    if (frame.video) {
      EXPECT_EQ(frame.width, 96);  // the sub stream of profile 1
      EXPECT_EQ(frame.height, 64);
      EXPECT_TRUE(frame.type == 1 || frame.type == 2);
    }
    EXPECT_GT(frame.length, 0);
  }
}

// An audio reference belongs to whoever added it: stopping a viewer's video keeps the sound
// another pane switched on.
TEST_F(DeviceStreamsIT, StoppingVideoLeavesAudioReferencesAlone) {
  Start(4);
  manager->AddDeviceStreamCallback(&device, nullptr, &sink);
  ASSERT_EQ(manager->ApplyLiveAudioRef(&device, true, 2, false, 0), 1);  // pane A's sound
  ASSERT_EQ(manager->StartLiveStream(&device, 1, 2, false), 1);         // pane B's video
  ASSERT_TRUE(sink.WaitForCount(LiveVideoOn(2), 3));
  ASSERT_EQ(manager->StopLiveStream(&device, 2), 1);
  // The channel's video and audio are counted separately, so the stop clears video bit 2 and
  // leaves audio bit 2, the value 4, in place.
  EXPECT_EQ(manager->GetLiveVideoMask(&device), 0u);
  EXPECT_EQ(manager->GetLiveAudioMask(&device), 1u << 2);
  int audio[32];
  EXPECT_EQ(manager->GetLiveAudioRefCounts(&device, audio, 32), 32);
  EXPECT_EQ(audio[2], 1);
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().videoMask == 0 && sim->GetStats().audioMask == (1u << 2); },
                           10s));
  // Drops what arrived before the recorder took over the new masks, so the five audio frames
  // awaited next show that the sound goes on after the video has stopped.
  sink.Clear();
  EXPECT_TRUE(sink.WaitForCount(LiveAudioOn(2), 5));
  // Adjusting without sending, then sending what is counted.
  bool changed = false;
  ASSERT_EQ(manager->AdjustLiveAudioRef(&device, false, 2, &changed), 1);
  // The count went from 1 to 0, which flips the channel's mask bit, and that is what the flag
  // reports. The recorder's own mask is only expected to follow after the reapply call below.
  EXPECT_TRUE(changed);
  ASSERT_EQ(manager->ReapplyLiveChannelMask(&device, false, 0, 0), 1);
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().audioMask == 0; }, 10s));
}

TEST_F(DeviceStreamsIT, ARemovedSinkIsNeverCalledOnceRemovalReturns) {
  Start(4);
  // Stays registered through all rounds. Its growing count proves that frames kept flowing after
  // the other sink was removed; without it, a stalled stream would pass the test as well.
  manager->AddDeviceStreamCallback(&device, nullptr, &witness);
  // Channel -1 stands for all channels, here four of them, so frames arrive densely while the sink
  // is being removed.
  ASSERT_EQ(manager->StartLiveStream(&device, 1, -1, false), 1);
  ASSERT_EQ(manager->ApplyLiveAudioRef(&device, true, -1, false, 0), 1);
  for (int round = 0; round < 3; ++round) {
    CCountingSink removed(true, false);
    manager->AddDeviceStreamCallback(&device, nullptr, &removed);
    // Taken out on every way out of the round, before it goes.
    struct Unregister {
      CDeviceManager& manager;
      GUID device;
      CCountingSink& sink;
      // The guard is declared after the sink it refers to, so it is destroyed first, also when an
      // ASSERT leaves the round early. On the normal path this is a second removal of the same
      // sink, after the explicit one below.
      ~Unregister() { manager.RemoveStreamCallback(&device, &sink); }
    } unregister{*manager, device, removed};
    const uint64_t seen = witness.VideoCount();
    ASSERT_TRUE(sim->WaitFor([&] { return removed.VideoCount() >= 5; }, 15s));
    manager->RemoveStreamCallback(&device, &removed);
    // Must follow the return of the removal, not precede it: a call still running while the
    // removal is in progress is allowed, and only calls made after it returned count against the
    // manager.
    removed.MarkRemoved();
    ASSERT_TRUE(sim->WaitFor([&] { return witness.VideoCount() >= seen + 30; }, 15s));
    EXPECT_EQ(removed.CallsAfterRemoval(), 0) << round;
  }
}

TEST_F(DeviceStreamsIT, AllChannelsReferenceTheFirst32AndChannel32IsRefused) {
  Start(40);
  // The mask has 32 bits, so "all channels" of this 40-channel recorder covers channels 0 to 31
  // and sets every bit. Channel 32 would need a 33rd bit and is refused below, whether or not the
  // keep-when-offline flag is given.
  ASSERT_EQ(manager->StartLiveStream(&device, 1, -1, false), 1);
  EXPECT_EQ(manager->GetLiveVideoMask(&device), 0xFFFFFFFFu);
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().videoMask == 0xFFFFFFFFu; }, 10s));
  EXPECT_EQ(manager->StartLiveStream(&device, 1, 32, false), 0);
  EXPECT_EQ(manager->StartLiveStream(&device, 1, 32, true), 0);
  int counts[40];
  manager->GetLiveVideoRefCounts(&device, counts, 40);
  // Only 32 counters exist, so the loop stops there and leaves entries 32 to 39 of the
  // uninitialised array unread.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(counts[i], 1) << i;
  ASSERT_EQ(manager->StopLiveStream(&device, -1), 1);
  EXPECT_EQ(manager->GetLiveVideoMask(&device), 0u);
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().videoMask == 0; }, 10s));
}

TEST_F(DeviceStreamsIT, AReferenceKeptWhileOfflineStartsTheChannelOnTheNextConnection) {
  // Built by hand because Start would connect the device at once, and this test needs it
  // registered but still offline.
  sim = StartSim(4);
  manager = std::make_unique<CDeviceManager>(nullptr, &runtime);
  device = manager->AddDevice(new CDevice(sim->Config().address, sim->Port(), "sim", sim->Config().account,
                                          sim->Config().password, 1),
                              true, 0);
  ASSERT_NE(device, GUID_NULL);
  // The last argument decides what happens offline: false refuses the reference, true stores it
  // for the next connection.
  EXPECT_EQ(manager->StartLiveStream(&device, 1, 2, false), 0);
  ASSERT_EQ(manager->StartLiveStream(&device, 1, 2, true), 1);
  manager->AddDeviceStreamCallback(&device, nullptr, &sink);
  ASSERT_TRUE(ConnectWithin(*manager, device));
  ASSERT_TRUE(sink.WaitForCount(LiveVideoOn(2), 3));
  EXPECT_EQ(sim->GetStats().videoMask, 1u << 2);
  // No video frame may have another width, so the sub stream requested while offline was used from
  // the first frame on, without a spell of another profile.
  EXPECT_EQ(sink.Count([](const CFrame& f) { return f.video && f.width != 96; }), 0);
  EXPECT_EQ(manager->GetLiveStreamProfile(&device), 1);
}

TEST_F(DeviceStreamsIT, ARecordedStreamPlaysFromTheGivenTimeWithProgressAndCompletion) {
  // At fifty times normal speed the 100 recorded seconds opened below take about 2 seconds to
  // play, well inside the 30 second wait for completion.
  Start(2, 50.0);
  const int64_t moment = RecordedMoment(*sim, 100);
  ASSERT_NE(moment, 0);
  const COleDateTime start = COleDateTime::FromUnixTime(moment);
  const COleDateTime end = COleDateTime::FromUnixTime(moment + 100);
  manager->AddDeviceStreamCallback(&device, &streamStatus, &sink);
  manager->AddDeviceStreamCallback(&device, nullptr, &second);
  // The last argument says whether an end time applies: it is true together with an end and false
  // where the tests pass a null end.
  const GUID stream = manager->OpenRecordedStream(&device, 1, 0, &start, &end, true);
  ASSERT_NE(stream, GUID_NULL);
  // A second viewer 0.3 s later shares the stream; 0.6 s later is another range.
  const COleDateTime near = start + COleDateTimeSpan(0.3 / 86400.0);
  // Dates count days, so 0.3 / 86400 is 0.3 seconds. A start that close counts as the same range
  // and yields the existing GUID, and this call adds a second reference to channel 0; the two
  // closes at the end of the test rely on that.
  EXPECT_EQ(manager->OpenRecordedStream(&device, 1, 0, &near, &end, true), stream);
  const COleDateTime far = start + COleDateTimeSpan(0.6 / 86400.0);
  bool created = false;
  // Preparing finds or creates the stream for a range without starting a channel, and the flag
  // tells which of the two happened. This range starts 0.6 seconds later and gets a stream of its
  // own, which is removed again so that only the first one plays.
  const GUID other = manager->PrepareRecordedStream(&device, &far, &end, true, &created);
  EXPECT_TRUE(created);
  EXPECT_NE(other, stream);
  EXPECT_EQ(manager->PrepareRecordedStream(&device, &start, &end, true, &created), stream);
  EXPECT_FALSE(created);
  manager->RemoveRecordedStream(&device, &other, false);
  EXPECT_EQ(manager->GetRecordedVideoMask(&device, &other), 0u);

  ASSERT_TRUE(streamStatus.WaitFor([](const auto& reports) {
    return std::any_of(reports.begin(), reports.end(), [](const CStreamReport& r) { return r.kind == "completed"; });
  }, 30s));
  int lastProgress = -1;
  int progressReports = 0;
  for (const CStreamReport& report : streamStatus.Reports()) {
    EXPECT_EQ(report.device, device);
    if (report.kind == "progress") {
      // Starting from -1 lets a first report of 0 pass. Equal values in a row are accepted, going
      // backwards is not.
      EXPECT_GE(report.value, lastProgress);
      EXPECT_LE(report.value, 100);
      lastProgress = report.value;
      ++progressReports;
    }
    if (report.kind == "completed") {
      EXPECT_EQ(report.value, 0);  // reached its end
    }
    EXPECT_NE(report.kind, "error");
  }
  EXPECT_GT(progressReports, 0);
  const std::vector<CFrame> frames = sink.Frames();
  const int recorded = sink.Count([&](const CFrame& f) { return f.video && f.stream == stream; });
  EXPECT_GT(recorded, 0);
  // Only recorded video was asked for: no live channel was started, and opening a recorded stream
  // does not switch its sound on.
  EXPECT_EQ(sink.KindsAsked(), 1u << STREAM_KIND_RECORDED_VIDEO);
  const double second_ = 1.0 / 86400.0;
  for (const CFrame& frame : frames) {
    EXPECT_EQ(frame.stream, stream);
    EXPECT_EQ(frame.channel, 0);
    // Frames may lie up to one and a half seconds outside the requested range at either end.
    EXPECT_GE(frame.time.m_dt, start.m_dt - 1.5 * second_);
    EXPECT_LE(frame.time.m_dt, end.m_dt + 1.5 * second_);
  }

  // The first viewer leaves: the stream stays for the second; the last one takes it away.
  const int streamsBefore = sim->GetStats().recordedStreams;
  // Reaching the end does not remove the stream; its references do. Two opens left channel 0 with
  // a count of 2, so this close leaves mask bit 0 set and the next one clears it.
  manager->CloseRecordedStream(&device, &sink, 0, &stream);
  EXPECT_EQ(manager->GetRecordedVideoMask(&device, &stream), 1u);
  manager->CloseRecordedStream(&device, &second, 0, &stream);
  EXPECT_EQ(manager->GetRecordedVideoMask(&device, &stream), 0u);
  EXPECT_EQ(manager->StartRecordedStream(&device, 1, &stream, true), 0);  // gone
  EXPECT_TRUE(sim->WaitFor([&] { return sim->GetStats().recordedStreams < streamsBefore; }, 10s));
}

TEST_F(DeviceStreamsIT, PreparedRecordedStreamStartsOnAllChannels) {
  Start(2, 20.0);
  const int64_t moment = RecordedMoment(*sim, 200);
  ASSERT_NE(moment, 0);
  const COleDateTime start = COleDateTime::FromUnixTime(moment);
  bool created = false;
  const GUID stream = manager->PrepareRecordedStream(&device, &start, nullptr, false, &created);
  ASSERT_TRUE(created);
  // GUID_NULL marks live frames and names no recorded stream, so starting it is refused.
  EXPECT_EQ(manager->StartRecordedStream(&device, 1, &GUID_NULL, true), 0);
  manager->AddDeviceStreamCallback(&device, nullptr, &sink);
  ASSERT_EQ(manager->StartRecordedStream(&device, 1, &stream, true), 1);
  // Starting without naming a channel references all of them: channels 0 and 1 give 0b11. Audio
  // stays at 0 until it is referenced by its own call below.
  EXPECT_EQ(manager->GetRecordedVideoMask(&device, &stream), 0x3u);
  EXPECT_EQ(manager->GetRecordedAudioMask(&device, &stream), 0u);
  ASSERT_TRUE(sink.WaitForCount([&](const CFrame& f) { return f.stream == stream && f.channel == 1; }, 3));
  ASSERT_TRUE(sink.WaitForCount([&](const CFrame& f) { return f.stream == stream && f.channel == 0; }, 3));
  EXPECT_EQ(manager->ApplyRecordedAudioRef(&device, &stream, true, 0, false, 0), 1);
  ASSERT_TRUE(sink.WaitForCount([&](const CFrame& f) { return !f.video && f.stream == stream; }, 2));
  EXPECT_EQ(sink.Count([&](const CFrame& f) { return f.stream != stream; }), 0);
}

// Wrappers are opened and removed while their frames flow and other threads ask for them.
TEST_F(DeviceStreamsIT, RecordedStreamsRemovedWhileFramesFlowAreFreedSafely) {
  Start(2, 20.0);
  const int64_t moment = RecordedMoment(*sim, 300);
  ASSERT_NE(moment, 0);
  manager->AddDeviceStreamCallback(&device, nullptr, &sink);
  std::atomic<bool> stop{false};
  std::vector<GUID> seen;
  std::mutex seenLock;
  std::thread asker([&] {
    while (!stop) {
      std::vector<GUID> copy;
      {
        // The list is copied under the lock and the manager is called without it, so this thread
        // does not hold up the rounds. GUIDs are never taken out of the list, so the manager is
        // also asked about streams that are being removed or are already gone.
        std::lock_guard lock(seenLock);
        copy = seen;
      }
      for (const GUID& g : copy) (void)manager->GetRecordedVideoMask(&device, &g);
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 5; ++round) {
    // Starts 30 seconds apart give each round a range of its own, from offset 0 to 120 within the
    // 300 seconds asked for, so no round picks up a stream from an earlier one.
    const COleDateTime start = COleDateTime::FromUnixTime(moment + round * 30);
    const GUID stream = manager->OpenRecordedStream(&device, 1, round % 2, &start, nullptr, false);
    ASSERT_NE(stream, GUID_NULL);
    {
      std::lock_guard lock(seenLock);
      seen.push_back(stream);
    }
    ASSERT_TRUE(sink.WaitForCount([&](const CFrame& f) { return f.stream == stream; }, 2));
    // Even rounds remove the stream outright, whatever references it holds; odd rounds let its
    // only viewer close it. Both ways must leave the mask at 0 when the call returns.
    if (round % 2 == 0) {
      manager->RemoveRecordedStream(&device, &stream, false);
    } else {
      manager->CloseRecordedStream(&device, &sink, round % 2, &stream);
      // The close was made on behalf of this sink, so it is registered again before the next round
      // waits for frames on it.
      manager->AddDeviceStreamCallback(&device, nullptr, &sink);
    }
    EXPECT_EQ(manager->GetRecordedVideoMask(&device, &stream), 0u);
  }
  stop = true;
  asker.join();
}

TEST_F(DeviceStreamsIT, AReconnectBringsTheStreamsBackWithTheirReferencesAndProfile) {
  runtime.timing.normalPeriodMs = 50;
  // At four times normal speed the 600 recorded seconds last about 150 seconds, so the playback
  // cannot run out while the connection is dropped and restored.
  Start(4, 4.0);
  manager->AddDeviceStatusCallback(&device, &connection);
  manager->AddDeviceStreamCallback(&device, nullptr, &sink);
  ASSERT_EQ(manager->StartLiveStream(&device, 1, 0, false), 1);
  ASSERT_EQ(manager->StartLiveStream(&device, 1, 2, false), 1);
  ASSERT_EQ(manager->ApplyLiveAudioRef(&device, true, 2, false, 0), 1);
  const int64_t moment = RecordedMoment(*sim, 600);
  ASSERT_NE(moment, 0);
  const COleDateTime start = COleDateTime::FromUnixTime(moment);
  const GUID recorded = manager->OpenRecordedStream(&device, 1, 1, &start, nullptr, false);
  ASSERT_NE(recorded, GUID_NULL);
  // The playback has to get at least 3 seconds past its start before the drop. The check at the
  // end tolerates 1.5 seconds, so a stream that wrongly restarted at its beginning would still be
  // told from one that resumed.
  const double secondDays = 1.0 / 86400.0;
  // Played a few recorded seconds before the connection goes.
  ASSERT_TRUE(sink.WaitFor([&](const std::vector<CFrame>& frames) {
    return std::any_of(frames.begin(), frames.end(), [&](const CFrame& f) {
      return f.stream == recorded && f.time.m_dt >= start.m_dt + 3 * secondDays;
    });
  }));
  ASSERT_TRUE(sink.WaitForCount(LiveVideoOn(0), 3));
  // Keeps the latest recorded time delivered before the drop. Frames that arrive after this loop
  // only move the true resume point later, which the lower bound below still accepts.
  double played = 0;
  for (const CFrame& f : sink.Frames()) {
    if (f.stream == recorded) played = std::max(played, f.time.m_dt);
  }

  manager->StartThreads();
  sim->DropConnections();
  ASSERT_TRUE(connection.WaitFor(DEVICE_STATUS_DISCONNECTED, 1));
  // Clearing once the loss is reported leaves out the frames from before it, so the waits below
  // can only be met by frames delivered afterwards.
  sink.Clear();
  ASSERT_TRUE(connection.WaitFor(DEVICE_STATUS_CONNECTED, 1));
  ASSERT_TRUE(sink.WaitForCount(LiveVideoOn(0), 3));
  ASSERT_TRUE(sink.WaitForCount(LiveVideoOn(2), 3));
  ASSERT_TRUE(sink.WaitForCount(LiveAudioOn(2), 3));
  ASSERT_TRUE(sink.WaitForCount([&](const CFrame& f) { return f.stream == recorded && f.channel == 1; }, 3));
  // Bits 0 and 2 are the two live videos, bit 2 the live sound and bit 1 the recorded channel: the
  // same references as before the drop.
  EXPECT_EQ(manager->GetLiveVideoMask(&device), 0b101u);
  EXPECT_EQ(manager->GetLiveAudioMask(&device), 0b100u);
  EXPECT_EQ(manager->GetRecordedVideoMask(&device, &recorded), 0b10u);
  // The live stream keeps the profile it had (the sub stream), not the main stream.
  EXPECT_EQ(sink.Count([](const CFrame& f) { return f.video && f.stream == GUID_NULL && f.width != 96; }), 0);
  EXPECT_EQ(manager->GetLiveStreamProfile(&device), 1);
  // The recorded stream resumed at the last frame it had delivered, not at its start.
  double resumed = 1e9;
  for (const CFrame& f : sink.Frames()) {
    if (f.stream == recorded) resumed = std::min(resumed, f.time.m_dt);
  }
  // Example: with the start at second 0 and the last frame at second 3, playback has to resume at
  // 1.5 or later, and a restart from 0 fails.
  EXPECT_GE(resumed, played - 1.5 * secondDays);
  manager->StopThreads();
}

// What the viewers change while their recorder is away is what it streams once it is back.
TEST_F(DeviceStreamsIT, ReferencesChangedWhileTheRecorderIsAwayAreWhatItStreamsOnReturn) {
  // A slower rhythm than in the test above, to give the reference changes below time to land while
  // the recorder is still away.
  runtime.timing.normalPeriodMs = 1500;
  Start(4);
  manager->AddDeviceStatusCallback(&device, &connection);
  manager->AddDeviceStreamCallback(&device, nullptr, &sink);
  ASSERT_EQ(manager->StartLiveStream(&device, 1, 0, false), 1);
  ASSERT_TRUE(sink.WaitForCount(LiveVideoOn(0), 3));
  manager->StartThreads();
  sim->DropConnections();
  ASSERT_TRUE(connection.WaitFor(DEVICE_STATUS_DISCONNECTED, 1));
  // Offline (or, on a fast reconnect, just back): every change is taken.
  EXPECT_EQ(manager->StopLiveStream(&device, 0), 1);
  EXPECT_EQ(manager->StartLiveStream(&device, 1, 2, true), 1);
  EXPECT_EQ(manager->ApplyLiveAudioRef(&device, true, 2, false, 0), 1);
  // Up and down again cancel out, and the null pointer means that the caller does not want to know
  // whether the mask changed. Together the calls take channel 0 from 1 to 0 and channel 2 from 0
  // to 1, which leaves 0b100.
  EXPECT_EQ(manager->AdjustLiveVideoRef(&device, true, 3, nullptr), 1);
  EXPECT_EQ(manager->AdjustLiveVideoRef(&device, false, 3, nullptr), 1);
  EXPECT_EQ(manager->GetLiveVideoMask(&device), 0b100u);
  ASSERT_TRUE(connection.WaitFor(DEVICE_STATUS_CONNECTED, 1));
  // The sink still holds frames of channel 0 from before the drop. They must go, because the check
  // at the end demands that none arrive after the return.
  sink.Clear();
  ASSERT_TRUE(sink.WaitForCount(LiveVideoOn(2), 3));
  ASSERT_TRUE(sink.WaitForCount(LiveAudioOn(2), 3));
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().videoMask == 0b100u && sim->GetStats().audioMask == 0b100u; }, 10s));
  EXPECT_EQ(sink.Count(LiveVideoOn(0)), 0);
  manager->StopThreads();
}

recordersim::RecorderConfig PtzConfig() {
  recordersim::RecorderConfig config;
  config.channels = 2;
  // Only channel 0 has PTZ; channel 1 exists without it, which gives the tests a channel that has
  // to be refused.
  config.ptzMask = 0b01;
  config.mainStream = config.subStream = {96, 64};
  return config;
}

TEST_F(DeviceStreamsIT, PtzCommandsAndPresetsReachTheRecorder) {
  sim = std::make_unique<recordersim::SimRecorder>(PtzConfig());
  ASSERT_TRUE(sim->Start());
  manager = std::make_unique<CDeviceManager>(nullptr, &runtime);
  device = AddConnected(*manager, *sim);
  ASSERT_NE(device, GUID_NULL);
  const std::string none;

  const uint32_t all = manager->GetPTZCapabilities(&device, none, 0, 0, PTZ_KIND_ALL);
  // Each kind n is bit n: kinds 6 to 12 make 0x1FC0 and kinds 0, 2 and 4 make 0x15, together
  // 0x1FD5.
  EXPECT_EQ(all, 0x1FD5u);  // kinds 0, 2, 4, 6..12; never 1, 3 or 5 (zoom reset)
  // With no GUID the device is found by its address and port instead.
  EXPECT_EQ(manager->GetPTZCapabilities(nullptr, "127.0.0.1", sim->Port(), 0, PTZ_KIND_ALL), all);
  EXPECT_EQ(manager->GetPTZCapabilities(&device, none, 0, 0, PTZ_KIND_ZOOM), 1u << PTZ_KIND_ZOOM);
  EXPECT_EQ(manager->GetPTZCapabilities(&device, none, 0, 0, PTZ_KIND_ZOOM_RESET), 0u);
  EXPECT_EQ(manager->GetPTZCapabilities(&device, none, 0, 0, 1), 0u);
  EXPECT_EQ(manager->GetPTZCapabilities(&device, none, 0, 0, 14), 0u);
  EXPECT_EQ(manager->GetPTZCapabilities(&device, none, 0, 1, PTZ_KIND_ALL), 0u);  // no PTZ
  EXPECT_EQ(manager->GetPTZCapabilities(&device, none, 0, 5, PTZ_KIND_ALL), 0u);  // no such channel

  sim->ClearPtzCommands();
  manager->MovePTZ(&device, none, 0, 0, 6, 50.0f, false);   // up-right at half speed
  manager->MovePTZ(&device, none, 0, 0, 5, 150.0f, true);   // down-left, speed out of range: full
  manager->MovePTZ(&device, none, 0, 0, 9, 50.0f, false);   // no such direction: no movement
  manager->StopPTZ(&device, none, 0, 0);
  manager->OperatePTZLens(&device, none, 0, 0, 4, false, 50.0f, true);  // zoom out at half speed
  manager->OperatePTZLens(&device, none, 0, 0, 5, true, 50.0f, true);   // zoom reset: nothing
  manager->OperatePTZLens(&device, none, 0, 0, 6, true, 150.0f, false); // focus, full speed
  manager->OperatePTZLens(&device, none, 0, 0, 7, true, 0.0f, false);
  manager->OperatePTZLens(&device, none, 0, 0, 8, true, 25.0f, false);
  manager->OperatePTZLens(&device, none, 0, 0, 9, true, 0.0f, false);
  manager->MovePTZ(&device, none, 0, 1, 0, 50.0f, false);   // channel without PTZ: nothing sent
  // Eleven calls lead to nine commands: the zoom reset and the move on channel 1 send nothing,
  // while the unknown direction sends a move with zero speed. Speeds are percentages capped at
  // 100, so 50 becomes 0.5 and 150 becomes 1, and zooming out turns the sign negative.
  struct Expected {
    int op;
    double a, b;
    bool flag;
  } expected[] = {{1, 0.5, 0.5, false}, {1, -1, -1, true}, {1, 0, 0, false}, {7, 0, 0, false},
                  {2, -0.5, 0, true},   {3, 1, 0, false},   {5, 0, 0, false}, {4, 0.25, 0, false},
                  {6, 0, 0, false}};
  // The commands go out on the device's worker in the order they were given.
  ASSERT_TRUE(WaitUntil([&] { return sim->PtzCommands().size() >= std::size(expected); }));
  const auto commands = sim->PtzCommands();
  ASSERT_EQ(commands.size(), std::size(expected));
  for (size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(commands[i].channel, 0) << i;
    EXPECT_EQ(commands[i].op, expected[i].op) << i;
    EXPECT_NEAR(commands[i].a, expected[i].a, 1e-6) << i;
    // The second value is compared for moves only, where both axes matter, and the flag below only
    // for operations 1 to 4.
    if (expected[i].op == 1) {
      EXPECT_NEAR(commands[i].b, expected[i].b, 1e-6) << i;
    }
    if (expected[i].op <= 4) {
      EXPECT_EQ(commands[i].flag, expected[i].flag) << i;
    }
  }

  // Presets: a stored preset answers the recorder's success.
  const size_t before = sim->Presets(0).size();
  // Counted relative to the presets already there, since the simulator may start with some of its
  // own.
  for (int n : {41, 42, 43, 44, 45}) {
    EXPECT_TRUE(manager->SetPTZPreset(&device, none, 0, 0, &n)) << n;
  }
  ASSERT_TRUE(WaitUntil([&] { return sim->Presets(0).size() >= before + 5; }));
  const int count = static_cast<int>(sim->Presets(0).size());
  ASSERT_EQ(static_cast<size_t>(count), before + 5);
  // The list answers at once from the last read, which each store queues behind itself.
  EXPECT_TRUE(WaitUntil([&] { return manager->GetPTZPresets(&device, none, 0, 0, nullptr, 0) == count; }));
  // The array has one entry more than the capacity passed below. The -7 in the last entry shows a
  // write past that capacity, and the preset name in the first shows that only numbers are filled
  // in.
  CPTZPresetData two[3];
  std::snprintf(two[0].m_name, sizeof two[0].m_name, "kept");
  two[2].m_number = -7;
  // The result is the total number of presets, at least 5 here, although only 2 entries are
  // filled. A caller can therefore ask with a null array first and size its buffer from the
  // answer.
  EXPECT_EQ(manager->GetPTZPresets(&device, none, 0, 0, two, 2), count);
  const std::vector<int> stored = sim->Presets(0);
  EXPECT_EQ(two[0].m_number, stored[0]);
  EXPECT_EQ(two[1].m_number, stored[1]);
  EXPECT_STREQ(two[0].m_name, "kept");
  EXPECT_EQ(two[2].m_number, -7);
  sim->ClearPtzCommands();
  manager->GoPTZPreset(&device, none, 0, 0, 43);
  ASSERT_TRUE(WaitUntil([&] { return !sim->PtzCommands().empty(); }));
  EXPECT_EQ(sim->PtzCommands()[0].op, 9);
  EXPECT_EQ(sim->PtzCommands()[0].preset, 43);
  EXPECT_EQ(manager->GetPTZPresets(&device, none, 0, 1, nullptr, 0), -1);  // channel without PTZ
  const int preset = 3;
  EXPECT_FALSE(manager->SetPTZPreset(&device, none, 0, 1, &preset));

  // A registered but unconnected device is passed over.
  const GUID offline = manager->AddDevice(new CDevice("127.0.0.1", 1, "off", "a", "b", 2), true, 0);
  ASSERT_NE(offline, GUID_NULL);
  // An offline device gives the same answers as a channel without PTZ: no capabilities, -1 for the
  // list and false for storing.
  EXPECT_EQ(manager->GetPTZCapabilities(&offline, none, 0, 0, PTZ_KIND_ALL), 0u);
  EXPECT_EQ(manager->GetPTZPresets(&offline, none, 0, 0, nullptr, 0), -1);
  EXPECT_FALSE(manager->SetPTZPreset(&offline, none, 0, 0, &preset));
}

// Each call an operator's window makes for a device, against a recorder that went silent after
// the login: the call answers at once; the recorder's answers, once it speaks again, come through
// the reports, in the order the calls were made.
TEST_F(DeviceStreamsIT, CallsForAStalledRecorderAnswerAtOnceAndItsAnswersComeThroughTheReports) {
  recordersim::RecorderConfig config = PtzConfig();
  sim = std::make_unique<recordersim::SimRecorder>(config);
  ASSERT_TRUE(sim->Start());
  manager = std::make_unique<CDeviceManager>(nullptr, &runtime);
  manager->SetDataService(&dispatcher);
  dispatcher.m_statusListeners.Add(&data);
  dispatcher.m_dataListeners.Add(&data);
  device = AddConnected(*manager, *sim);
  ASSERT_NE(device, GUID_NULL);
  manager->StartThreads();
  manager->AddDeviceStreamCallback(&device, &streamStatus, &sink);
  const int64_t moment = RecordedMoment(*sim, 60);
  ASSERT_NE(moment, 0);
  const COleDateTime from = COleDateTime::FromUnixTime(moment);
  const std::string none;

  // Runs the call on the test's own thread, as a window would, and allows it one second. A call
  // that waited for the silent recorder would exceed that.
  auto within = [](const char* what, const std::function<void()>& call) {
    const auto begin = std::chrono::steady_clock::now();
    call();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s) << what;
  };
  sim->ClearPtzCommands();
  // Only now, after login and registration, does the recorder fall silent, since connecting needs
  // its answers.
  sim->SetStall(true);
  within("log list", [&] { EXPECT_TRUE(manager->RequestLogList(&device)); });
  within("record list", [&] { EXPECT_TRUE(manager->RequestRecordedList(&device)); });
  GUID playback{};
  within("playback open and start", [&] { playback = manager->OpenRecordedStream(&device, 0, 0, &from, nullptr, false); });
  // The GUID comes back although the recorder has not answered yet, so the later calls can already
  // refer to this playback.
  ASSERT_NE(playback, GUID_NULL);
  within("PTZ move", [&] { manager->MovePTZ(&device, none, 0, 0, 3, 50.0f, false); });
  within("PTZ stop", [&] { manager->StopPTZ(&device, none, 0, 0); });
  within("PTZ move", [&] { manager->MovePTZ(&device, none, 0, 0, 2, 50.0f, false); });
  within("PTZ stop", [&] { manager->StopPTZ(&device, none, 0, 0); });
  within("preset", [&] { manager->GoPTZPreset(&device, none, 0, 0, 1); });
  within("preset list", [&] { EXPECT_GE(manager->GetPTZPresets(&device, none, 0, 0, nullptr, 0), 0); });
  // Pausing drops the only video reference of channel 0 and resuming adds it back, so the count
  // goes from 1 to 0 to 1.
  within("playback pause", [&] { manager->ApplyRecordedVideoRef(&device, &playback, false, 0, false, 0); });
  within("playback resume", [&] { manager->ApplyRecordedVideoRef(&device, &playback, true, 0, false, 0); });
  sim->SetStall(false);

  ASSERT_TRUE(sim->WaitFor([&] { return sim->PtzCommands().size() >= 5; }, 20s));
  const auto commands = sim->PtzCommands();
  // Move, stop, move, stop, go to preset: the order in which the calls were made. Reading the
  // preset list adds no command, so exactly five are expected.
  const int ops[] = {1, 7, 1, 7, 9};
  // At 50 percent, direction 3 pans with 0.5 and direction 2 with -0.5. The zeros belong to
  // operations whose value is not compared.
  const double pans[] = {0.5, 0, -0.5, 0, 0};
  ASSERT_EQ(commands.size(), std::size(ops));
  for (size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(commands[i].op, ops[i]) << i;
    if (ops[i] == 1) {
      EXPECT_NEAR(commands[i].a, pans[i], 1e-6) << i;
    }
  }
  auto played = [playback](const CFrame& f) { return f.video && f.stream == playback; };
  EXPECT_TRUE(sink.WaitForCount(played, 2));
  // Both answers have to be complete, each marked by its own end status; which list finishes first
  // is left open.
  EXPECT_TRUE(data.WaitFor([](const auto& r) {
    const auto ended = [&](int status) {
      return std::any_of(r.begin(), r.end(), [status](const CDataReport& x) { return x.status == status; });
    };
    return ended(DATA_STATUS_RECORDED_END) && ended(DATA_STATUS_LOGS_END);
  }));

  // Closing the playback, modifying and removing the device itself while it is silent.
  sim->SetStall(true);
  within("PTZ move", [&] { manager->MovePTZ(&device, none, 0, 0, 0, 50.0f, false); });
  within("playback close", [&] { manager->CloseRecordedStream(&device, &sink, 0, &playback); });
  // Same address, port and account as the registered device, with only the name changed.
  CDevice changed(sim->Config().address, sim->Port(), "renamed", sim->Config().account, sim->Config().password, 1);
  within("modify", [&] { EXPECT_TRUE(manager->ModifyDevice(changed)); });
  within("remove", [&] { EXPECT_TRUE(manager->RemoveDevice(&device)); });
  sim->SetStall(false);
  manager->StopThreads();
}

// A frame sink that keeps which recorded streams stopped and why.
class CStoppedSink : public CCountingSink {
 public:
  void OnStreamStopped(const GUID* stream, const GUID*, const char* reason, bool) override {
    std::lock_guard lock(m_mutex);
    // The GUID is copied because only a pointer to it is passed in. A null reason means that the
    // playback reached its end, and it is stored as a fixed text so that both outcomes can be
    // compared as strings.
    m_stopped.emplace_back(*stream, reason != nullptr ? reason : "<ended>");
  }
  std::vector<std::pair<GUID, std::string>> Stopped() {
    std::lock_guard lock(m_mutex);
    return m_stopped;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<GUID, std::string>> m_stopped;
};

// A playback the recorder refuses tells its viewers why.
TEST_F(DeviceStreamsIT, APlaybackTheRecorderRefusesIsReportedAsAStreamErrorWithItsReason) {
  Start(2);
  CStoppedSink stopped;
  manager->AddDeviceStreamCallback(&device, &streamStatus, &stopped);
  // Long after anything the recorder holds.
  const COleDateTime later = COleDateTime::FromUnixTime(sim->Recording().Ranges().back().end + 86400 * 30);
  const GUID playback = manager->OpenRecordedStream(&device, 0, 0, &later, nullptr, false);
  // Opening succeeds even though the range, 30 days past the last recording, cannot be played; the
  // refusal arrives later through the reports.
  ASSERT_NE(playback, GUID_NULL);
  ASSERT_TRUE(streamStatus.WaitFor([](const std::vector<CStreamReport>& r) {
    return std::any_of(r.begin(), r.end(), [](const CStreamReport& x) { return x.kind == "error"; });
  }));
  const auto reports = streamStatus.Reports();
  EXPECT_NE(reports.front().text.find("no recording at or after that time"), std::string::npos) << reports.front().text;
  EXPECT_EQ(reports.front().device, device);
  // The viewers of that stream learn it too, by its GUID.
  const auto told = stopped.Stopped();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, playback);
  EXPECT_NE(told[0].second.find("no recording at or after that time"), std::string::npos);

  // One that plays to its end says it ended.
  const int64_t moment = RecordedMoment(*sim, 2);
  const COleDateTime from = COleDateTime::FromUnixTime(moment);
  const COleDateTime to = COleDateTime::FromUnixTime(moment + 2);
  const GUID shortOne = manager->OpenRecordedStream(&device, 0, 0, &from, &to, true);
  ASSERT_NE(shortOne, GUID_NULL);
  // The refused playback left the first entry, so the one that plays to its end is awaited as the
  // second and read at index 1.
  ASSERT_TRUE(WaitUntil([&] { return stopped.Stopped().size() >= 2; }, 30s));
  EXPECT_EQ(stopped.Stopped()[1].first, shortOne);
  EXPECT_EQ(stopped.Stopped()[1].second, "<ended>");
  // This sink is local to the test and would be destroyed before TearDown resets the manager, so
  // it has to be unregistered here.
  manager->RemoveStreamCallbackFromAll(&stopped);
}

std::vector<COleDateTime> Begins(const recordersim::SimRecorder& sim) {
  std::vector<COleDateTime> out;
  for (const auto& range : sim.Recording().Ranges()) out.push_back(COleDateTime::FromUnixTime(range.begin));
  return out;
}

TEST_F(DeviceStreamsIT, LogAndRecordedListsReachTheDispatchersListeners) {
  sim = StartSim(2);
  manager = std::make_unique<CDeviceManager>(nullptr, &runtime);
  // The dispatcher and its listeners are in place before the device connects, so no report can
  // come too early to be collected. That is why this test does not use Start.
  manager->SetDataService(&dispatcher);
  dispatcher.m_statusListeners.Add(&data);
  dispatcher.m_dataListeners.Add(&data);
  device = AddConnected(*manager, *sim);
  ASSERT_NE(device, GUID_NULL);
  manager->StartThreads();

  ASSERT_TRUE(manager->RequestRecordedList(&device));
  ASSERT_TRUE(data.WaitFor([](const auto& r) {
    return std::any_of(r.begin(), r.end(), [](const CDataReport& x) { return x.status == DATA_STATUS_RECORDED_END; });
  }));
  const std::vector<COleDateTime> begins = Begins(*sim);
  std::vector<COleDateTime> got;
  for (const CDataReport& r : data.Reports()) {
    if (r.kind == "recorded") {
      EXPECT_EQ(r.device, device);
      got.push_back(r.first);
    }
  }
  // The sizes are compared first because the loop below indexes both lists together, which also
  // checks that the ranges arrive in the recorder's order.
  ASSERT_EQ(got.size(), begins.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i].m_dt, begins[i].m_dt) << i;

  ASSERT_TRUE(manager->RequestLogList(&device));
  ASSERT_TRUE(data.WaitFor([](const auto& r) {
    return std::any_of(r.begin(), r.end(), [](const CDataReport& x) { return x.status == DATA_STATUS_LOGS_END; });
  }));
  const auto logs = sim->Recording().Logs();
  std::vector<CDataReport> entries;
  for (const CDataReport& r : data.Reports()) {
    if (r.kind == "log") entries.push_back(r);
  }
  ASSERT_GE(entries.size(), 1u);
  // The answer may hold fewer entries than the recorder's log. Whatever arrives has to match the
  // beginning of that log, entry by entry.
  ASSERT_LE(entries.size(), logs.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].type, logs[i].type) << i;
    // An entry that belongs to no channel is reported with channel -1.
    EXPECT_EQ(entries[i].channel, logs[i].hasChannel ? logs[i].channel : -1) << i;
    EXPECT_EQ(entries[i].playable, logs[i].playable) << i;
    EXPECT_DOUBLE_EQ(entries[i].first.m_dt, COleDateTime::FromUnixTime(logs[i].time).m_dt) << i;
  }
  // Brackets: begin, entries, end for each answer.
  EXPECT_EQ(data.Count("status", DATA_STATUS_LOGS_BEGIN), 1);
  EXPECT_EQ(data.Count("status", DATA_STATUS_RECORDED_BEGIN), 1);
  manager->StopThreads();
}

// The log pane's status slot waits for the UI thread while that thread stores the next request.
TEST_F(DeviceStreamsIT, AListenerWaitingForTheUiThreadWhileItStoresARequestDoesNotDeadlock) {
  sim = StartSim(2);
  manager = std::make_unique<CDeviceManager>(nullptr, &runtime);
  manager->SetDataService(&dispatcher);
  CFlag entered, stored;
  std::atomic<bool> waitedOut{false};
  // Set before the listener is registered, so no report can run while the function is being
  // assigned. It then runs on the reporting thread and holds that thread at the first log begin
  // until the request below has been stored.
  data.onStatus = [&](int status) {
    if (status != DATA_STATUS_LOGS_BEGIN || entered.IsSet()) return;
    entered.Set();
    // The wait is bounded so that a deadlock shows up as a failure and not as a hang: if storing
    // the request had to wait for this listener, the listener would give up after 15 seconds, set
    // the flag and let the request through.
    if (!stored.WaitFor(15s)) waitedOut = true;
  };
  dispatcher.m_statusListeners.Add(&data);
  dispatcher.m_dataListeners.Add(&data);
  device = AddConnected(*manager, *sim);
  ASSERT_NE(device, GUID_NULL);
  manager->StartThreads();
  ASSERT_TRUE(manager->RequestLogList(&device));
  ASSERT_TRUE(entered.WaitFor(20s));
  // The UI thread stores a request for the recorded ranges while the log answer is reported.
  ASSERT_TRUE(manager->RequestRecordedList(&device));
  // Reached only once the request call has returned, which is exactly what the listener is waiting
  // for.
  stored.Set();
  ASSERT_TRUE(data.WaitFor([](const auto& r) {
    int ends = 0;
    // Each comparison adds 0 or 1, so the sum reaches 2 when both the log answer and the recorded
    // ranges have ended.
    for (const CDataReport& x : r) ends += x.status == DATA_STATUS_LOGS_END || x.status == DATA_STATUS_RECORDED_END;
    return ends == 2;
  }, 20s));
  EXPECT_FALSE(waitedOut.load());
  manager->StopThreads();
}

}  // namespace
