// The device's worker against interleavings with closes, drops, removals and reconnects, each
// driven by holding one thread at a named point of the device threads.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <system_error>
#include <thread>

#include "device/DeviceManager.h"
#include "support/RecordingListener.h"
#include "support/StreamsTestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace streamstest;

// Holds the first thread that reaches the armed point until Release.
class CPauseGate {
 public:
  void Install(CDeviceRuntime& runtime) {
    runtime.pausePoint = [this](const char* point, const void*) { Hit(point); };
  }
  void Arm(const std::string& point) {
    std::lock_guard lock(m_mutex);
    m_point = point;
    m_armed = true;
    m_reached = false;
    m_released = false;
  }
  bool WaitReached(std::chrono::milliseconds bound = 15s) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, bound, [this] { return m_reached; });
  }
  void Release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
  }
  ~CPauseGate() { Release(); }

 private:
  void Hit(const char* point) {
    std::unique_lock lock(m_mutex);
    if (!m_armed || m_point != point) return;
    m_armed = false;
    m_reached = true;
    m_cv.notify_all();
    m_cv.wait(lock, [this] { return m_released; });
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::string m_point;
  bool m_armed = false;
  bool m_reached = false;
  bool m_released = false;
};

auto LiveVideoOn(int channel) {
  return [channel](const CFrame& f) { return f.video && f.stream == GUID_NULL && f.channel == channel; };
}

int64_t RecordedMoment(const recordersim::SimRecorder& sim) {
  for (const recordersim::TimeRange& range : sim.Recording().Ranges()) {
    if (range.end - range.begin >= 60) return range.begin + 10;
  }
  return 0;
}

class DeviceWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { gate.Install(runtime); }
  void TearDown() override {
    gate.Release();
    manager.reset();
  }
  void Start(int channels = 2) {
    sim = StartSim(channels, 4.0);
    manager = std::make_unique<CDeviceManager>(nullptr, &runtime);
    manager->AddDeviceOperateCallback(&reports);
  }
  // The recorder drops the connection; the disconnect step handles it here.
  void DropAndHandle() {
    sim->DropConnections();
    ASSERT_TRUE(WaitUntil([&] { return manager->GetDroppedQueueSize() > 0; }));
    manager->ProcessDisconnection();
  }
  // After a removal the termination step frees the device once its worker let go of the
  // connection; after anything else the device connects again and `channel` streams.
  void ExpectRemovedOrStreamingAgain(const std::string& action, CCountingSink& frames, int channel) {
    if (action == "remove") {
      EXPECT_TRUE(WaitUntil([&] {
        manager->ProcessTermination();
        return manager->GetTerminationCount() == 0;
      }));
      return;
    }
    ASSERT_TRUE(ConnectWithin(*manager, device, 20s));
    EXPECT_TRUE(frames.WaitForCount(LiveVideoOn(channel), 2));
    manager->RemoveStreamCallbackFromAll(&frames);
  }

  CPinFolder pins;
  CPauseGate gate;
  CCountingSink sink;
  CStreamStatusRecorder streamStatus;
  CRecordingListener reports, status;
  CDeviceRuntime runtime;
  std::unique_ptr<recordersim::SimRecorder> sim;
  std::unique_ptr<CDeviceManager> manager;
  GUID device{};
};

TEST_F(DeviceWorkerTest, AStreamMadeOnAConnectionThatDroppedMeanwhileIsLetGoAndTheNextConnectionStreams) {
  Start();
  // The first connection's live stream: the worker is held right after the recorder made it.
  gate.Arm("worker.created");
  device = AddConnected(*manager, *sim);
  ASSERT_NE(device, GUID_NULL);
  ASSERT_TRUE(gate.WaitReached());
  DropAndHandle();
  EXPECT_FALSE(manager->IsDeviceConnected(&device));
  ASSERT_TRUE(ConnectWithin(*manager, device));
  manager->AddDeviceStreamCallback(&device, nullptr, &sink);
  ASSERT_EQ(manager->StartLiveStream(&device, 0, 0, false), 1);
  gate.Release();
  // The stream of the dropped connection is not taken over; the new one streams.
  EXPECT_TRUE(sink.WaitForCount(LiveVideoOn(0), 3));
  EXPECT_TRUE(sim->WaitFor([&] { return sim->GetStats().liveStreams == 1; }, 15s))
      << sim->GetStats().liveStreams;
}

TEST_F(DeviceWorkerTest, ADropWhileTheWorkerSendsBringsLiveAndPlaybackBackOnTheNextConnection) {
  Start();
  device = AddConnected(*manager, *sim);
  ASSERT_NE(device, GUID_NULL);
  manager->AddDeviceStreamCallback(&device, nullptr, &sink);
  const int64_t moment = RecordedMoment(*sim);
  ASSERT_NE(moment, 0);
  const COleDateTime from = COleDateTime::FromUnixTime(moment);
  ASSERT_EQ(manager->StartLiveStream(&device, 0, 0, false), 1);
  const GUID recorded = manager->OpenRecordedStream(&device, 0, 1, &from, nullptr, false);
  ASSERT_NE(recorded, GUID_NULL);
  auto playback = [recorded](const CFrame& f) { return f.video && f.stream == recorded; };
  ASSERT_TRUE(sink.WaitForCount(playback, 2));
  ASSERT_TRUE(sink.WaitForCount(LiveVideoOn(0), 2));

  // Held inside a pass after its mask and start calls; the connection drops meanwhile.
  gate.Arm("worker.sent");
  ASSERT_EQ(manager->StartLiveStream(&device, 0, 1, false), 1);
  ASSERT_TRUE(gate.WaitReached());
  DropAndHandle();
  ASSERT_TRUE(ConnectWithin(*manager, device));
  sink.Clear();
  gate.Release();
  EXPECT_TRUE(sink.WaitForCount(LiveVideoOn(1), 2));
  EXPECT_TRUE(sink.WaitForCount(playback, 2));
}

// Remove, modify or drop while the worker is held inside a create or inside its profile, mask
// and start calls: the call returns at once, a removed device goes once the worker let go, a
// modified or dropped one streams again on its next connection.
TEST_F(DeviceWorkerTest, RemoveModifyOrDropWhileTheWorkerIsInsideACallEachEndCleanly) {
  runtime.timing.operatorRetryGapMs = 50;  // a modified device is tried again soon
  for (const std::string point : {"worker.created", "worker.sent"}) {
    for (const std::string action : {"remove", "modify", "drop"}) {
      SCOPED_TRACE(point + " " + action);
      Start();
      device = AddConnected(*manager, *sim);
      ASSERT_NE(device, GUID_NULL);
      CCountingSink frames;
      manager->AddDeviceStreamCallback(&device, nullptr, &frames);
      if (point == "worker.sent") {
        ASSERT_TRUE(WaitUntil([&] { return manager->GetLiveStreamCount(&device) >= 1; }));
      }
      gate.Arm(point);
      // A new reference has the worker send (or, on a fresh connection, create).
      ASSERT_EQ(manager->StartLiveStream(&device, 0, 0, false), 1);
      if (point == "worker.created") {
        DropAndHandle();  // the next connection makes the live stream anew
        ASSERT_TRUE(ConnectWithin(*manager, device));
      }
      ASSERT_TRUE(gate.WaitReached());
      const auto begin = std::chrono::steady_clock::now();
      if (action == "remove") {
        EXPECT_TRUE(manager->RemoveDevice(&device));
      } else if (action == "modify") {
        CDevice changed(sim->Config().address, sim->Port(), "renamed", sim->Config().account,
                        sim->Config().password, 1);
        EXPECT_TRUE(manager->ModifyDevice(changed));
      } else {
        DropAndHandle();
      }
      EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
      gate.Release();
      ExpectRemovedOrStreamingAgain(action, frames, 0);
      manager.reset();
      sim.reset();
    }
  }
}

// A modification or removal while the worker waits inside a call that a stalled recorder does
// not answer: the recorder's session ends at once (not at the call's time-out), the call's
// failure is no error row, and a modified device connects and streams again.
TEST_F(DeviceWorkerTest, ACloseWhileTheWorkerWaitsOnAStalledRecorderEndsTheSessionAtOnce) {
  runtime.timing.operatorRetryGapMs = 50;
  for (const std::string action : {"modify", "remove"}) {
    SCOPED_TRACE(action);
    Start();
    device = AddConnected(*manager, *sim);
    ASSERT_NE(device, GUID_NULL);
    manager->AddDeviceStatusCallback(&device, &status);
    CCountingSink frames;
    manager->AddDeviceStreamCallback(&device, nullptr, &frames);
    ASSERT_EQ(manager->StartLiveStream(&device, 0, 0, false), 1);
    ASSERT_TRUE(frames.WaitForCount(LiveVideoOn(0), 2));
    sim->SetStall(true);
    // A second channel: the recorder takes the new mask and holds its answer.
    ASSERT_EQ(manager->StartLiveStream(&device, 0, 1, false), 1);
    ASSERT_TRUE(sim->WaitFor([&] { return (sim->GetStats().videoMask & 0b10) != 0; }, 15s));
    const auto begin = std::chrono::steady_clock::now();
    if (action == "remove") {
      EXPECT_TRUE(manager->RemoveDevice(&device));
    } else {
      EXPECT_TRUE(manager->ModifyDevice(CDevice(sim->Config().address, sim->Port(), "renamed",
                                                sim->Config().account, sim->Config().password, 1)));
    }
    // A close that waited on the recorder would take the SDK's 6 s of silence before it gives
    // the connection up (10 s for the held request); half of that leaves a loaded machine room.
    constexpr auto kAtOnce = 3s;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, kAtOnce);
    EXPECT_TRUE(sim->WaitFor([&] { return sim->GetStats().openConnections == 0; }, kAtOnce))
        << sim->GetStats().openConnections;
    sim->SetStall(false);
    ExpectRemovedOrStreamingAgain(action, frames, 1);
    if (action != "remove") {
      EXPECT_EQ(sim->GetStats().openConnections, 1);
    }
    EXPECT_EQ(status.Count("error"), 0);
    manager.reset();
    sim.reset();
    status.Clear();
  }
}

// The manager goes while a device's worker is inside a call: the teardown waits for it and
// ends once it returns.
TEST_F(DeviceWorkerTest, TeardownWithTheWorkerInsideACallEndsOnceTheCallReturns) {
  Start();
  gate.Arm("worker.created");
  device = AddConnected(*manager, *sim);
  ASSERT_NE(device, GUID_NULL);
  ASSERT_TRUE(gate.WaitReached());
  auto teardown = std::async(std::launch::async, [&] { manager.reset(); });
  EXPECT_EQ(teardown.wait_for(100ms), std::future_status::timeout);
  gate.Release();
  EXPECT_EQ(teardown.wait_for(15s), std::future_status::ready);
}

TEST_F(DeviceWorkerTest, AConnectionIsReportedBeforeADropOrRemovalHandledWhileItsStepRuns) {
  for (const std::string kind : {"drop", "remove"}) {
    SCOPED_TRACE(kind);
    Start();
    auto* added = new CDevice(sim->Config().address, sim->Port(), "sim", sim->Config().account,
                              sim->Config().password, 1);
    device = manager->AddDevice(added, true, 0);
    reports.Clear();
    // The step that collects the connection is held before it reports.
    gate.Arm("pass.connected");
    // Passes until the one that connects has gone through the gate, and no more: a later pass
    // would connect again once the drop is handled.
    auto pass = std::async(std::launch::async, [&] {
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (!gate.WaitReached(0ms) && std::chrono::steady_clock::now() < until) manager->ReconnectPass(0);
    });
    ASSERT_TRUE(gate.WaitReached());
    std::future<void> other;
    if (kind == "drop") {
      sim->DropConnections();
      ASSERT_TRUE(WaitUntil([&] { return manager->GetDroppedQueueSize() > 0; }));
      other = std::async(std::launch::async, [&] { manager->ProcessDisconnection(); });
    } else {
      other = std::async(std::launch::async, [&] {
        manager->RemoveDevice(&device);
      });
    }
    // The other step waits for the held one (it needs the registry).
    EXPECT_EQ(other.wait_for(50ms), std::future_status::timeout);
    gate.Release();
    pass.get();
    other.get();
    std::vector<std::string> seen;
    for (const CRecordedReport& r : reports.Reports()) {
      if (r.kind == "connection") seen.push_back(r.code == CONNECT_STATE_CONNECTED ? "connected" : "disconnected");
      if (r.kind == "channel") seen.push_back(r.code == OPERATE_CHANNEL_ADD ? "add" : "delete");
      if (r.kind == "operate" && r.code == OPERATE_DELETE) seen.push_back("removed");
    }
    const std::vector<std::string> expected =
        kind == "drop" ? std::vector<std::string>{"connected", "add", "add", "disconnected", "delete"}
                       : std::vector<std::string>{"connected", "add", "add", "disconnected", "delete", "removed"};
    EXPECT_EQ(seen, expected);
    manager.reset();
    sim.reset();
  }
}

TEST_F(DeviceWorkerTest, EventsOfAClosedDeviceStayAwayWhileACallInFlightStillHoldsItsConnection) {
  Start();
  manager->SetFastReconnect();
  gate.Arm("worker.created");
  device = AddConnected(*manager, *sim);
  ASSERT_NE(device, GUID_NULL);
  manager->AddDeviceStatusCallback(&device, &status);
  ASSERT_TRUE(gate.WaitReached());
  // Modified (closed) while the worker still holds the connection it made a stream on.
  CDevice changed(sim->Config().address, sim->Port(), "renamed", sim->Config().account, sim->Config().password, 1);
  ASSERT_TRUE(manager->ModifyDevice(changed));
  EXPECT_FALSE(manager->IsDeviceConnected(&device));
  sim->FireEvent(recordersim::EventKind::Motion, 0, true);
  gate.Release();
  // The next connection's event arrives; the closed one's never did.
  ASSERT_TRUE(ConnectWithin(*manager, device));
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().logins >= 2; }, 15s));
  sim->FireEvent(recordersim::EventKind::Motion, 1, true);
  ASSERT_TRUE(status.WaitFor([](const std::vector<CRecordedReport>& all) {
    for (const CRecordedReport& r : all) {
      if (r.kind == "event" && r.channel == 1) return true;
    }
    return false;
  }));
  EXPECT_EQ(status.Count("event"), 1);
}

TEST_F(DeviceWorkerTest, ALiveStreamTheRecorderRefusesIsTriedAgainWhileItIsWanted) {
  runtime.timing.liveRetryFirstMs = 20;
  runtime.timing.liveRetryMaxMs = 40;
  Start();
  sim->SetRefuseLiveStreams(true);
  // Held once the recorder has refused the first create.
  gate.Arm("worker.created");
  device = AddConnected(*manager, *sim);
  ASSERT_NE(device, GUID_NULL);
  ASSERT_TRUE(gate.WaitReached());
  EXPECT_EQ(manager->GetLiveStreamCount(&device), -1);
  // No caller changes anything: the recorder taking streams again is enough.
  sim->SetRefuseLiveStreams(false);
  gate.Release();
  EXPECT_TRUE(WaitUntil([&] { return manager->GetLiveStreamCount(&device) >= 1; }));
}

TEST_F(DeviceWorkerTest, AWorkerThatCouldNotStartIsStartedByTheNextReconnectPass) {
  std::atomic<int> starts{0};
  std::atomic<bool> refuse{false};
  runtime.startThread = [&](std::function<void()> body) {
    ++starts;
    if (refuse.load()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return COrlaThread(std::move(body));
  };
  Start();
  auto* added =
      new CDevice(sim->Config().address, sim->Port(), "sim", sim->Config().account, sim->Config().password, 1);
  device = manager->AddDevice(added, true, 0);
  manager->ReconnectPass(0);  // starts the connection thread
  ASSERT_GE(starts.load(), 1);
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().logins >= 1; }, 15s));
  // The connection is collected while no thread can start: its worker does not run.
  refuse = true;
  ASSERT_TRUE(ConnectWithin(*manager, device));
  EXPECT_EQ(manager->GetLiveStreamCount(&device), -1);
  refuse = false;
  manager->ReconnectPass(0);
  EXPECT_TRUE(WaitUntil([&] { return manager->GetLiveStreamCount(&device) >= 1; }));
  manager.reset();  // its thread starts use the counters above
  runtime.startThread = CDeviceRuntime().startThread;
}

TEST_F(DeviceWorkerTest, AllChannelsOfARecorderNeverSeenConnectedAreRefusedByStartAndStopAlike) {
  Start();
  auto* added =
      new CDevice(sim->Config().address, sim->Port(), "sim", sim->Config().account, sim->Config().password, 1);
  device = manager->AddDevice(added, true, 0);
  EXPECT_EQ(manager->StartLiveStream(&device, 0, -1, true), 0);
  ASSERT_TRUE(ConnectWithin(*manager, device));
  EXPECT_EQ(manager->StopLiveStream(&device, -1), 1);
  int counts[32];
  manager->GetLiveVideoRefCounts(&device, counts, 32);
  EXPECT_EQ(counts[0], 0);
  // Once the channels are known the two agree: a start adds what the stop takes.
  EXPECT_EQ(manager->StartLiveStream(&device, 0, -1, false), 1);
  manager->GetLiveVideoRefCounts(&device, counts, 32);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(manager->StopLiveStream(&device, -1), 1);
  manager->GetLiveVideoRefCounts(&device, counts, 32);
  EXPECT_EQ(counts[0], 0);
}

TEST_F(DeviceWorkerTest, AProfileSetWhileTheRecorderIsAwayIsTheOneTheNextConnectionStreams) {
  Start();
  device = AddConnected(*manager, *sim);
  ASSERT_NE(device, GUID_NULL);
  manager->AddDeviceStreamCallback(&device, nullptr, &sink);
  ASSERT_EQ(manager->StartLiveStream(&device, 0, 0, false), 1);
  ASSERT_TRUE(sink.WaitForCount(LiveVideoOn(0), 1));
  DropAndHandle();
  ASSERT_FALSE(manager->IsDeviceConnected(&device));
  EXPECT_EQ(manager->SetLiveStreamProfile(&device, 1), 1);
  EXPECT_EQ(manager->ReapplyLiveChannelMask(&device, false, 0, 0), 1);
  ASSERT_TRUE(ConnectWithin(*manager, device));
  EXPECT_TRUE(WaitUntil([&] { return manager->GetLiveStreamProfile(&device) == 1; }));
}

}  // namespace
