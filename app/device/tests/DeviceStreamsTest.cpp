// Reference counts and masks, recorded ranges, the stream registry and the data dispatcher,
// without a recorder.
#include <gtest/gtest.h>

#include <thread>

#include "device/DeviceDataDispatcher.h"
#include "device/DeviceLiveStream.h"
#include "device/DeviceManager.h"
#include "device/DeviceRecordedStream.h"
#include "device/DeviceStreams.h"
#include "support/StreamsTestSupport.h"

namespace {

using namespace std::chrono_literals;
using streamstest::CDataRecorder;
using streamstest::CFlag;

// The out flag follows the mask bit and not the count. Going from 0 to 1 or from 1 to 0 sets it,
// while 1 to 2, 2 to 1 and a removal at 0 clear it, so a caller can tell from the flag whether the
// channel mask has to be sent again.
TEST(LiveStreamReferences, CountsSwitchMaskBitsAndNeverGoBelowZero) {
  CAdvPeerLiveStream live;
  bool changed = true;
  // Two viewers on channel 3, one leaves: bit 3 stays; the second leaves: bit 3 goes.
  ASSERT_TRUE(live.AdjustVideoRef(true, 3, 0, &changed));
  EXPECT_TRUE(changed);
  ASSERT_TRUE(live.AdjustVideoRef(true, 3, 0, &changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(live.GetVideoMask(), 1u << 3);
  ASSERT_TRUE(live.AdjustVideoRef(false, 3, 0, &changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(live.GetVideoMask(), 1u << 3);
  ASSERT_TRUE(live.AdjustVideoRef(false, 3, 0, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(live.GetVideoMask(), 0u);
  // From 0 a removal stays at 0.
  ASSERT_TRUE(live.AdjustVideoRef(false, 3, 0, &changed));
  // The removal before this one left the flag true, so reading false here shows that the call
  // writes the flag even when it has nothing to do.
  EXPECT_FALSE(changed);
  int counts[32];
  live.GetVideoRefCounts(counts, 32);
  EXPECT_EQ(counts[3], 0);
  // Audio counts are their own.
  EXPECT_EQ(live.GetAudioMask(), 0u);
}

// Channel -1 means a run of channels from 0, with the third argument as their number. The mask has
// 32 bits, so 40 is cut to 32 and gives 0xFFFFFFFF, while 5 sets bits 0 to 4 and gives 0x1F. A
// single channel has to be 0 to 31.
TEST(LiveStreamReferences, AllChannelsAreCappedAt32AndOtherChannelsAreRefused) {
  CAdvPeerLiveStream live;
  bool changed = false;
  ASSERT_TRUE(live.AdjustVideoRef(true, -1, 40, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(live.GetVideoMask(), 0xFFFFFFFFu);
  // The changed pointer is optional; callers that don't need the answer pass null.
  ASSERT_TRUE(live.AdjustAudioRef(true, -1, 5, nullptr));
  EXPECT_EQ(live.GetAudioMask(), 0x1Fu);
  for (int channel : {32, 40, -2}) {
    // Set to true before each refused call, so the check below fails if a refusal leaves the flag
    // untouched.
    changed = true;
    EXPECT_FALSE(live.AdjustVideoRef(false, channel, 0, &changed)) << channel;
    EXPECT_FALSE(changed);
  }
  EXPECT_EQ(live.GetVideoMask(), 0xFFFFFFFFu);
}

// The answer is the number of channels that have a count, 32, whatever the buffer size. A shorter
// buffer gets the first counts, and a longer one gets zeros behind them.
TEST(LiveStreamReferences, RefCountCopiesZeroTheBufferAndAnswer32) {
  CAdvPeerLiveStream live;
  live.AdjustVideoRef(true, 0, 0, nullptr);
  live.AdjustVideoRef(true, 7, 0, nullptr);
  live.AdjustVideoRef(true, 7, 0, nullptr);
  live.AdjustVideoRef(true, 31, 0, nullptr);
  int eight[8];
  // No count can be -5, so an entry that the call skips stands out.
  std::fill(std::begin(eight), std::end(eight), -5);
  EXPECT_EQ(live.GetVideoRefCounts(eight, 8), 32);
  EXPECT_EQ(eight[0], 1);
  EXPECT_EQ(eight[7], 2);
  int forty[40];
  std::fill(std::begin(forty), std::end(forty), -5);
  EXPECT_EQ(live.GetVideoRefCounts(forty, 40), 32);
  EXPECT_EQ(forty[31], 1);
  // Entries 32 to 39 belong to no channel and must still lose their -5, or a caller would read
  // stale memory as counts.
  for (int i = 32; i < 40; ++i) EXPECT_EQ(forty[i], 0) << i;
  // A null buffer of size 0 is a plain question for the number of counts.
  EXPECT_EQ(live.GetVideoRefCounts(nullptr, 0), 32);
}

TEST(LiveStreamReferences, ClosedStreamRefusesMaskCallsButKeepsAStoredProfile) {
  CAdvPeerLiveStream live;
  // Unlike AdjustVideoRef, which counts on a stream that never started, ApplyVideoRef refuses
  // first and leaves the count at 0.
  EXPECT_FALSE(live.ApplyVideoRef(true, 1, 0, false, 0));
  EXPECT_EQ(live.GetVideoMask(), 0u);  // nothing changed without a started stream
  EXPECT_FALSE(live.ReapplyChannelMask(false, 0, 0));
  EXPECT_FALSE(live.Start(1, 0, 0));
  // The last argument decides what happens without a started stream: false refuses the profile,
  // true stores it for later and answers true.
  EXPECT_FALSE(live.SetActiveProfile(1, false, false));
  EXPECT_TRUE(live.SetActiveProfile(1, false, true));
  EXPECT_EQ(live.GetProfile(), 1);
  // Keep-state close keeps references and profile; a full close forgets them.
  live.AdjustVideoRef(true, 2, 0, nullptr);
  live.Close(true, false);
  EXPECT_EQ(live.GetVideoMask(), 1u << 2);
  live.Close(false, true);  // referenced: left alone
  EXPECT_EQ(live.GetVideoMask(), 1u << 2);
  live.Close(false, false);
  EXPECT_EQ(live.GetVideoMask(), 0u);
  // -1 is the profile of a stream for which none is stored, so a full close ends in the same state
  // as a new stream.
  EXPECT_EQ(live.GetProfile(), -1);
  EXPECT_TRUE(live.HandlersReturned());
}

// The number counts days, with the time of day as its fraction: 46000.5 is noon. The status is
// given explicitly because the range checks look at it as well as at the value.
COleDateTime At(double date) { return COleDateTime(date, COleDateTime::valid); }

TEST(RecordedStreamRange, SameRangeWithinHalfASecond) {
  // One day is 1.0, so a second is 1/86400 of it and the shifts below can be written in seconds.
  const double second = 1.0 / 86400.0;
  const double base = 46000.5;
  CAdvPeerRecordedStream bounded;
  // 0.01 of a day is 864 seconds, which keeps the end far outside the half-second tolerance around
  // the start.
  const COleDateTime start = At(base), end = At(base + 0.01);
  ASSERT_TRUE(bounded.Prepare(nullptr, &start, &end, true));
  CAdvPeerRecordedStream open;
  ASSERT_TRUE(open.Prepare(nullptr, &start, nullptr, false));
  EXPECT_NE(bounded.GetGuid(), open.GetGuid());

  // Each row is asked of both streams. The end is either the bounded stream's own or absent, so a
  // row with an end can never match the open stream, and a row without one can never match the
  // bounded stream. The tolerance works in both directions: 0.3 s earlier matches as 0.3 s later
  // does, and 0.6 s does not.
  struct Case {
    const char* what;
    double startShift;
    bool withEnd;
    bool sameAsBounded;
    bool sameAsOpen;
  } cases[] = {
      {"same start and end", 0.0, true, true, false},
      {"start 0.3 s later", 0.3 * second, true, true, false},
      {"start 0.6 s later", 0.6 * second, true, false, false},
      {"start 0.3 s earlier", -0.3 * second, true, true, false},
      {"no end", 0.0, false, false, true},
      {"no end, 0.6 s later", 0.6 * second, false, false, false},
  };
  for (const Case& c : cases) {
    const COleDateTime s = At(base + c.startShift);
    EXPECT_EQ(bounded.IsSameRange(&s, c.withEnd ? &end : nullptr), c.sameAsBounded) << c.what;
    EXPECT_EQ(open.IsSameRange(&s, c.withEnd ? &end : nullptr), c.sameAsOpen) << c.what;
  }
  // Non-valid statuses: null matches null, invalid never matches invalid.
  const COleDateTime nullEnd(0.0, COleDateTime::null), invalidEnd(0.0, COleDateTime::invalid);
  CAdvPeerRecordedStream withNull;
  ASSERT_TRUE(withNull.Prepare(nullptr, &start, &nullEnd, false));
  EXPECT_TRUE(withNull.IsSameRange(&start, &nullEnd));
  // An end that is passed but invalid is not the same as no end, although the start matches
  // exactly.
  EXPECT_FALSE(open.IsSameRange(&start, &invalidEnd));
}

TEST(RecordedStreamRange, PrepareNeedsAValidNonZeroStart) {
  CAdvPeerRecordedStream stream;
  // The two dates fail for different reasons: zero has a valid status and a useless value, while
  // the other has a usable value and a bad status. Prepare has to check both.
  const COleDateTime zero = At(0.0), invalid(46000.0, COleDateTime::invalid);
  EXPECT_FALSE(stream.Prepare(nullptr, nullptr, nullptr, false));
  EXPECT_FALSE(stream.Prepare(nullptr, &zero, nullptr, false));
  EXPECT_FALSE(stream.Prepare(nullptr, &invalid, nullptr, false));
  // Without a peer nothing opens.
  const COleDateTime start = At(46000.25);
  // The refused calls above leave the stream usable, and a later Prepare with a good start
  // succeeds on the same object.
  ASSERT_TRUE(stream.Prepare(nullptr, &start, nullptr, false));
  EXPECT_FALSE(stream.OpenRecorded(nullptr, nullptr, nullptr, false, nullptr, nullptr, false));
  EXPECT_FALSE(stream.IsOpen());
}

TEST(StreamRegistry, FindsTheLastRecordAndRegistersAStreamOnce) {
  // The registry holds plain pointers to the devices and streams below. They are destroyed before
  // the manager, being declared after it, and the test has taken all of them out by then.
  CDeviceManager manager(nullptr);
  CDevice a("10.0.0.1", 1, 1, nullptr), b("10.0.0.2", 1, 2, nullptr);
  CAdvPeerLiveStream first, second;
  EXPECT_EQ(manager.FindStreamDevice(&first), nullptr);
  manager.RegisterStream(&a, &first);
  manager.RegisterStream(&a, &first);
  manager.RegisterStream(&b, &first);  // held for a already: ignored
  manager.RegisterStream(&b, nullptr);
  // Four calls leave one record: a stream already held is ignored for the same device and for
  // another one, and a null stream is not stored.
  EXPECT_EQ(manager.StreamRegistry().GetSize(), 1);
  EXPECT_EQ(manager.FindStreamDevice(&first), &a);
  // The queue itself appends without a check; the last record wins.
  manager.StreamRegistry().Add({&b, &second});
  manager.StreamRegistry().Add({&a, &second});
  EXPECT_EQ(manager.FindStreamDevice(&second), &a);
  // Removal goes by the pair of device and stream. Taking out the newer record for a uncovers the
  // older one for b, which the next lookup returns.
  manager.UnregisterStream(&a, &second);
  EXPECT_EQ(manager.FindStreamDevice(&second), &b);
  manager.UnregisterStream(&b, &second);
  manager.UnregisterStream(&a, &first);
  EXPECT_EQ(manager.StreamRegistry().GetSize(), 0);
  EXPECT_EQ(manager.FindStreamDevice(nullptr), nullptr);
}

TEST(DeviceStreamOperations, AnUnconnectedDeviceAnswersFalseWithoutTheRecorder) {
  CDevice device("10.0.0.9", 9000, 1, nullptr);
  // One element is put in beforehand so that a failing call which clears the caller's list would
  // show.
  std::vector<CRecordedRange> ranges(1);
  EXPECT_FALSE(device.RequestLogList());
  EXPECT_FALSE(device.GetRecordedList(ranges));
  EXPECT_EQ(ranges.size(), 1u);  // left as it was
  EXPECT_FALSE(device.HasPTZ(0));
  EXPECT_FALSE(device.MovePTZDirection(0, 6, 0, 50.0f));
  EXPECT_FALSE(device.MovePTZ(0, 1.5, 0, true));  // out of range before anything else
  EXPECT_FALSE(device.ZoomPTZ(0, 1.5, true));
  EXPECT_FALSE(device.StopPTZ(0));
  EXPECT_EQ(device.ResetPTZZoom(0), 0);
  EXPECT_FALSE(device.CanPTZZoomReset(0));
  // Failure values differ by method: a preset count of -1 is a failure, since 0 could be a real
  // count, while ResetPTZZoom above answers 0.
  EXPECT_EQ(device.GetPTZPresets(0, nullptr, 0), -1);
  EXPECT_FALSE(device.SetPTZPreset(0, 1));
  EXPECT_FALSE(device.GoPTZPreset(0, 1));
  // Live stream: a start while offline only with keepWhenOffline, on a channel 0..31; the
  // counts then follow every caller, kept for the next connection.
  EXPECT_FALSE(device.StartLiveStream(0, 1, false));
  EXPECT_FALSE(device.StartLiveStream(0, 32, true));
  EXPECT_TRUE(device.StartLiveStream(1, 1, true));
  EXPECT_TRUE(device.StartLiveStream(1, 1, true));
  EXPECT_TRUE(device.StopLiveStream(1));
  EXPECT_FALSE(device.StopLiveStream(-1));  // how many channels is not known yet
  bool changed = true;
  EXPECT_TRUE(device.AdjustLiveVideoRef(true, 1, &changed));
  EXPECT_FALSE(changed);  // channel 1 already had one
  EXPECT_TRUE(device.ApplyLiveAudioRef(true, 1, false, 0));
  EXPECT_FALSE(device.AdjustLiveVideoRef(true, 40, &changed));
  {
    // The counts are read from the live stream itself and not through a device method, so the test
    // takes the device's mutex. The braces end the lock before the device is called again.
    CAdvSyncObjectLocker lock(&device.Mutex());
    int video[32], audio[32];
    CDeviceStreams::Of(device).Live().GetVideoRefCounts(video, 32);
    CDeviceStreams::Of(device).Live().GetAudioRefCounts(audio, 32);
    // Two starts, one stop and one added reference give 1 + 1 - 1 + 1 = 2. The refused calls for
    // channels 0, 32 and 40 left no trace here.
    EXPECT_EQ(video[1], 2);
    EXPECT_EQ(audio[1], 1);
    EXPECT_EQ(CDeviceStreams::Of(device).Live().GetProfile(), 1);
  }
  // Recorded streams: a zero GUID answers nothing; a prepared stream waits for a connection.
  EXPECT_FALSE(device.StartRecordedStream(0, GUID_NULL, true));
  EXPECT_EQ(device.GetRecordedVideoMask(GUID_NULL), 0u);
  const COleDateTime start = At(46000.5);
  // Opening needs a connection and answers GUID_NULL without one, whereas PrepareRecordedStream
  // below sets up the stream offline and hands out its GUID.
  EXPECT_EQ(device.OpenRecordedStream(0, 0, &start, nullptr, false), GUID_NULL);
  bool created = false;
  const GUID prepared = device.PrepareRecordedStream(&start, nullptr, false, &created);
  EXPECT_TRUE(created);
  EXPECT_NE(prepared, GUID_NULL);
  EXPECT_FALSE(device.StartRecordedStream(0, prepared, true));
  device.RemoveRecordedStream(prepared, false);
  // After the removal the same start gives a stream with another GUID, so an old GUID cannot reach
  // the new stream.
  EXPECT_EQ(device.PrepareRecordedStream(&start, nullptr, false, &created) == prepared, false);
}

// ---- data dispatcher ----

GUID MakeGuid(uint8_t n) {
  GUID guid{};
  guid.Data1 = n;
  return guid;
}

bool AllFF(const GUID& guid) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&guid);
  return std::all_of(bytes, bytes + sizeof(GUID), [](unsigned char b) { return b == 0xFF; });
}

// A slot has three states: all bytes 0xFF before any request, the device's GUID while an answer is
// due, and GUID_NULL once it was answered. Clearing compares the GUID first, so a late answer for
// one device leaves a newer request for another in place.
TEST(DataDispatcher, SlotsStartUnaskedAndAreClearedOnlyForTheAnsweredDevice) {
  CDeviceDataDispatcher dispatcher;
  EXPECT_TRUE(AllFF(dispatcher.GetRequest(0)));
  EXPECT_TRUE(AllFF(dispatcher.GetRequest(1)));
  const GUID first = MakeGuid(1), second = MakeGuid(2);
  dispatcher.SetRequest(0, first);
  dispatcher.SetRequest(0, second);  // two requests before an answer: the second counts
  // Slot 1 holds the GUID that is used to clear slot 0 below, which shows that clearing stays
  // within its slot.
  dispatcher.SetRequest(1, first);
  EXPECT_EQ(dispatcher.GetRequest(0), second);
  // The answer for the first device does not wipe the request stored meanwhile.
  dispatcher.ClearRequest(0, first);
  EXPECT_EQ(dispatcher.GetRequest(0), second);
  dispatcher.ClearRequest(0, second);
  EXPECT_EQ(dispatcher.GetRequest(0), GUID_NULL);
  EXPECT_EQ(dispatcher.GetRequest(1), first);
  dispatcher.Reset();
  EXPECT_TRUE(AllFF(dispatcher.GetRequest(1)));
}

TEST(DataDispatcher, BracketsReachListenersInOrderAndStatusOnlyListenersSeeNoEntries) {
  CDeviceDataDispatcher dispatcher;
  CDataRecorder both, statusOnly;
  // One listener is in both lists and the other in the status list alone. The error arrives once
  // at each, so it travels through the status list and is not repeated for the data list.
  dispatcher.m_statusListeners.Add(&both);
  dispatcher.m_dataListeners.Add(&both);
  dispatcher.m_statusListeners.Add(&statusOnly);
  const CDeviceReportInfo info{MakeGuid(9), "10.1.1.1", 9000, "yard"};
  std::vector<CDeviceLogEntry> logs(3);
  for (int i = 0; i < 3; ++i) {
    // Types 4, 5 and 6 make the entries distinguishable, so their order can be read from the
    // labels.
    logs[static_cast<size_t>(i)].type = 4 + i;
    logs[static_cast<size_t>(i)].channel = i - 1;
  }
  dispatcher.DeliverLogList(info, logs);
  dispatcher.DeliverRecordedRanges(info, {CRecordedRange{At(46000.1), At(46000.2)}, CRecordedRange{At(46000.3), At(46000.4)}});
  dispatcher.NotifyDataError(info, "no answer");

  std::vector<std::string> seen;
  for (const auto& r : both.Reports()) {
    // The number is added for status and log reports, giving labels such as "status1" and "log4";
    // other kinds keep their bare name.
    seen.push_back(r.kind + (r.kind == "status" ? std::to_string(r.status) : r.kind == "log" ? std::to_string(r.type) : ""));
    EXPECT_EQ(r.device, info.guid);
  }
  const std::vector<std::string> expected = {"status1", "log4", "log5", "log6", "status2", "status3",
                                             "recorded", "recorded", "status4", "error"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(statusOnly.Count("status"), 4);
  EXPECT_EQ(statusOnly.Count("log") + statusOnly.Count("recorded"), 0);
  EXPECT_EQ(statusOnly.Count("error"), 1);
  // Index 6 is the first range: one begin status, three logs, one end status and the begin status
  // of the ranges come before it.
  const auto recorded = both.Reports()[6];
  EXPECT_DOUBLE_EQ(recorded.first.m_dt, 46000.1);
  EXPECT_DOUBLE_EQ(recorded.second.m_dt, 46000.2);
}

// The log pane's status slot waits for the UI thread while the UI thread stores a new request:
// storing must not wait for the report in progress.
TEST(DataDispatcher, ARequestStoredWhileAListenerWaitsForTheStoringThreadDoesNotDeadlock) {
  CDeviceDataDispatcher dispatcher;
  CDataRecorder pane;
  // The first flag tells the test that the reporter is inside the listener, and the second lets
  // the listener go on. Without the first, the request might be stored before the report has begun
  // and the test would prove nothing.
  CFlag entered, stored;
  std::atomic<bool> waitedOut{false};
  pane.onStatus = [&](int status) {
    if (status != DATA_STATUS_LOGS_BEGIN) return;
    entered.Set();
    // The wait is bounded so that a dispatcher which holds one lock for both paths gives a failed
    // check and not a hang: SetRequest would block, this wait would run out after 10 seconds and
    // the variable would record it.
    if (!stored.WaitFor(10s)) waitedOut = true;
  };
  dispatcher.m_statusListeners.Add(&pane);
  const CDeviceReportInfo info{MakeGuid(3), "10.1.1.3", 9000, "gate"};
  std::thread reporter([&] { dispatcher.DeliverLogList(info, std::vector<CDeviceLogEntry>(2)); });
  ASSERT_TRUE(entered.WaitFor(10s));
  dispatcher.SetRequest(0, MakeGuid(4));  // the UI thread's next request
  EXPECT_EQ(dispatcher.GetRequest(0), MakeGuid(4));
  stored.Set();
  reporter.join();
  EXPECT_FALSE(waitedOut.load());
  EXPECT_EQ(pane.Count("status", DATA_STATUS_LOGS_END), 1);
}

// Two answers delivered at once never interleave their brackets.
TEST(DataDispatcher, BracketsOfTwoAnswersDoNotInterleave) {
  CDeviceDataDispatcher dispatcher;
  CDataRecorder listener;
  dispatcher.m_statusListeners.Add(&listener);
  dispatcher.m_dataListeners.Add(&listener);
  const CDeviceReportInfo a{MakeGuid(5), "a", 1, "a"}, b{MakeGuid(6), "b", 1, "b"};
  std::thread logs([&] {
    for (int i = 0; i < 50; ++i) dispatcher.DeliverLogList(a, std::vector<CDeviceLogEntry>(5));
  });
  std::thread ranges([&] {
    for (int i = 0; i < 50; ++i) dispatcher.DeliverRecordedRanges(b, std::vector<CRecordedRange>(5));
  });
  logs.join();
  ranges.join();
  // Holds the device whose bracket is open, or GUID_NULL between brackets. A begin needs it to be
  // null, and entries and ends need it to match their own device, so a report from the other
  // thread inside a bracket fails at once.
  GUID open = GUID_NULL;
  for (const auto& r : listener.Reports()) {
    if (r.kind == "status" && (r.status == DATA_STATUS_LOGS_BEGIN || r.status == DATA_STATUS_RECORDED_BEGIN)) {
      ASSERT_EQ(open, GUID_NULL);
      open = r.device;
    } else if (r.kind == "status") {
      ASSERT_EQ(open, r.device);
      open = GUID_NULL;
    } else {
      ASSERT_EQ(open, r.device);
    }
  }
  // Two threads make 50 deliveries each, and a delivery is a begin, five entries and an end: 100
  // times 7 is 700 reports.
  EXPECT_EQ(listener.Reports().size(), 100u * 7u);
}

}  // namespace
