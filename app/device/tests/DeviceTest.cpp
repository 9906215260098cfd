/*
 * Connects one device at a time to a simulated recorder built in the same test and checks what the
 * device then tells its callers and listeners. A recorder configuration flows through the
 * simulator into the device's constructor. Repeated Connect() polls then bring the outcome back as
 * identity, product and channel values and as reports kept by listeners. Nothing connects by
 * itself, so a test has to keep polling until a report or a true result shows up. Listeners and
 * runtimes are attached before the first poll, since the first report can come from it.
 */
#include "device/Device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "device/DeviceThreads.h"
#include "support/ManualClock.h"
#include "support/RecordingListener.h"
#include "support/TestRecorders.h"

namespace {

using namespace std::chrono_literals;

// Polls the device's connection (each poll waits for the connection thread briefly) until it
// is collected as connected, within a bound.
bool ConnectWithin(CDevice& device, std::chrono::milliseconds bound = 10s) {
  // The bound is checked between polls only, so the last poll may run past it, and a zero bound
  // can end without polling at all.
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    // Connect() returns true just for the poll that collects the connection. On a device that is
    // already connected it returns false, so calling this helper then would use up the whole bound
    // and fail.
    if (device.Connect()) return true;
  }
  return false;
}

// The port is read here, once, so callers start the recorder first. The default empty alias makes
// the device take its address as the alias.
std::unique_ptr<CDevice> MakeDevice(const recordersim::SimRecorder& sim, const std::string& alias = "") {
  return std::make_unique<CDevice>(sim.Config().address, sim.Port(), alias, sim.Config().account,
                                   sim.Config().password, 7);
}

class DeviceTest : public ::testing::Test {
 protected:
  // Fixture members are destroyed after the test body's locals, so this folder is still there
  // while a test's recorder and device are torn down.
  CTempPinFolder m_pins;
  // Listeners outlive the devices of a test.
  CRecordingListener status, first, second;
};

TEST_F(DeviceTest, ConnectionFillsIdentityProductAndChannelsAndReportsConnected) {
  recordersim::RecorderConfig config;
  config.channels = 3;
  config.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  config.uuid = "6b1c7f3e-0d2a-4a55-9a43-2f6b8b1f0c11";
  // Two names for three channels: index 2 has none and falls back to its one-based number, "Camera
  // 3". Index 3 and index -1 lie outside the list and give an empty name instead of a fallback.
  config.channelNames = {"Gate", "Yard"};
  config.mainStream = config.subStream = {160, 96};
  recordersim::SimRecorder sim(config);
  ASSERT_TRUE(sim.Start());

  auto device = MakeDevice(sim);  // empty alias
  // Added before the first poll, because the connected report goes out when a poll collects the
  // connection and a later listener would miss it.
  device->m_statusCallbacks.Add(&status);
  ASSERT_TRUE(ConnectWithin(*device));

  EXPECT_TRUE(device->IsConnected());
  EXPECT_FALSE(device->IsConnecting());
  EXPECT_EQ(device->m_identity.m_alias, "127.0.0.1");
  EXPECT_EQ(device->m_identity.m_mac, "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(device->m_identity.m_uuid, config.uuid);
  EXPECT_EQ(device->m_product.m_kind, "NVR");
  EXPECT_EQ(device->m_product.m_vendor, "TARVEX");
  EXPECT_EQ(device->m_product.m_model, "SIM-NVR");
  EXPECT_EQ(device->m_product.m_firmware, "1.0.0");
  EXPECT_EQ(device->GetChannelCount(), 3);
  EXPECT_EQ(device->GetChannelName(0), "Gate");
  EXPECT_EQ(device->GetChannelName(1), "Yard");
  EXPECT_EQ(device->GetChannelName(2), "Camera 3");
  EXPECT_EQ(device->GetChannelName(3), "");
  EXPECT_EQ(device->GetChannelName(-1), "");
  // The caller owns this list and hands it back through DeviceChannel_DeleteList once the checks
  // are done.
  CDeviceChannelList channels = device->CopyChannels();
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_EQ(channels[2]->m_index, 2);
  DeviceChannel_DeleteList(channels);

  auto reports = status.Reports();
  // The size is asserted, not just expected, since reports[0] below would be read out of bounds on
  // an empty list.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, "status");
  EXPECT_EQ(reports[0].code, DEVICE_STATUS_CONNECTED);
  EXPECT_EQ(reports[0].device, device->GetGUID());
  EXPECT_EQ(reports[0].alias, "127.0.0.1");
  EXPECT_EQ(reports[0].port, sim.Port());

  // A second poll of a connected device does nothing.
  EXPECT_FALSE(device->Connect());
  EXPECT_EQ(status.Count("status"), 1);
}

TEST_F(DeviceTest, UnsupportedUuidStaysEmptyAndAliasIsKept) {
  recordersim::RecorderConfig config;
  config.uuidSupported = false;
  config.mainStream = config.subStream = {160, 96};
  recordersim::SimRecorder sim(config);
  ASSERT_TRUE(sim.Start());
  auto device = MakeDevice(sim, "Lobby");
  // A recorder without a UUID still counts as connected; the value is merely left empty.
  ASSERT_TRUE(ConnectWithin(*device));
  EXPECT_EQ(device->m_identity.m_uuid, "");
  EXPECT_EQ(device->m_identity.m_alias, "Lobby");
  EXPECT_EQ(device->m_identity.m_mac.size(), 17u);  // six bytes, "XX:" joined
}

TEST_F(DeviceTest, CloseReportsDisconnectedOnlyForAConnectedDevice) {
  auto sim = StartRecorder(2);
  auto device = MakeDevice(*sim);
  device->m_statusCallbacks.Add(&status);

  device->Close(CDevice::CLOSE_USER);  // never connected
  EXPECT_EQ(status.Count("status"), 0);

  ASSERT_TRUE(ConnectWithin(*device));
  device->Close(CDevice::CLOSE_LOST);
  EXPECT_FALSE(device->IsConnected());
  // A closed device answers -1, which keeps it apart from a count of zero channels.
  EXPECT_EQ(device->GetChannelCount(), -1);
  EXPECT_EQ(device->GetChannelName(0), "");
  EXPECT_EQ(device->GetLastCloseReason(), 1);
  // One report from ConnectWithin and one from CLOSE_LOST make two; the CLOSE_USER call before the
  // connection added none. The assertion also guards the index 1 read below.
  ASSERT_EQ(status.Count("status"), 2);
  EXPECT_EQ(status.Reports()[1].code, DEVICE_STATUS_DISCONNECTED);
  // The recorder notices the close in its own time, so the test waits for the old session to go
  // before it connects again.
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().openConnections == 0; }, 5s));

  // The next connection clears the close reason.
  ASSERT_TRUE(ConnectWithin(*device));
  EXPECT_EQ(device->GetLastCloseReason(), 0);
}

TEST_F(DeviceTest, RefusedLoginReportsConnectFailedAndKeepsTimingTheAttempt) {
  auto sim = StartRecorder(2);
  // Set before the first poll, so that the very first attempt is the one refused.
  sim->SetRefuseLogin(true);
  auto device = MakeDevice(*sim);
  device->m_statusCallbacks.Add(&status);

  // Each poll waits briefly for the connection thread; the failure is collected by one of them.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (status.Reports().empty() && std::chrono::steady_clock::now() < until) device->Connect();
  auto reports = status.Of("status");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, DEVICE_STATUS_CONNECT_FAILED);
  EXPECT_FALSE(device->IsConnected());
  // The failed attempt keeps its start, so the termination progress can time it.
  EXPECT_TRUE(device->IsConnecting());
  // A failed attempt leaves the same reason, 1, as closing with CLOSE_LOST does in the test above.
  EXPECT_EQ(device->GetLastCloseReason(), 1);

  sim->SetRefuseLogin(false);
  ASSERT_TRUE(ConnectWithin(*device));
  EXPECT_FALSE(device->IsConnecting());
  // Zero means that no attempt is being timed. Success resets the start, whereas the failed
  // attempt above kept it and so still read as connecting.
  EXPECT_EQ(device->GetConnectStart(), 0u);
  EXPECT_EQ(status.Reports().back().code, DEVICE_STATUS_CONNECTED);
}

// Polls until `failures` attempts have failed.
void FailAttempts(CDevice& device, CRecordingListener& status, int failures) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  // The count covers everything the listener has recorded so far, not just this call, so a caller
  // wanting more failures passes the present count plus the extra ones.
  while (status.Count("status", DEVICE_STATUS_CONNECT_FAILED) < failures && std::chrono::steady_clock::now() < until) {
    device.Connect();
  }
  // A failed ASSERT returns from this helper only; the calling test goes on to its own checks.
  ASSERT_GE(status.Count("status", DEVICE_STATUS_CONNECT_FAILED), failures);
}

TEST_F(DeviceTest, AFailedConnectionsReasonIsOneDeviceErrorUntilTheReasonChanges) {
  recordersim::RecorderConfig config;
  config.channels = 1;
  config.mainStream = config.subStream = {96, 64};
  recordersim::SimRecorder sim(config);
  ASSERT_TRUE(sim.Start());
  // Built by hand because MakeDevice would pass the recorder's real password.
  auto device = std::make_unique<CDevice>(sim.Config().address, sim.Port(), "", sim.Config().account, "not-it", 7);
  device->m_statusCallbacks.Add(&status);

  // Three failures for the same reason: if repeats were reported, the error list would hold three
  // rows instead of one.
  FailAttempts(*device, status, 3);
  auto errors = status.Of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "Wrong account or password");
  EXPECT_EQ(device->GetConnectReason(), "Wrong account or password");

  // Another reason is told once more.
  sim.SetRefuseLogin(true);
  // With the count at 3 the target becomes 6. Several attempts are made so that a repeat of the
  // new reason would also show up as an extra row.
  FailAttempts(*device, status, status.Count("status", DEVICE_STATUS_CONNECT_FAILED) + 3);
  errors = status.Of("error");
  // The listener is not cleared in between, so the list grows: row 0 is the wrong password and row
  // 1 the refusal.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].text, "The recorder refused the login");

  // A recorder gone away.
  sim.Stop();
  FailAttempts(*device, status, status.Count("status", DEVICE_STATUS_CONNECT_FAILED) + 2);
  errors = status.Of("error");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[2].text, "The recorder is unreachable");
}

// Needs neither a device nor a recorder, as the reason is worked out from the message text alone.
// Two rows begin with "login refused" but differ in their reason, so that prefix cannot decide by
// itself. Time-outs, failed connects and failed handshakes share one reason. An unknown message is
// passed on after a colon, and an empty one gives the sentence without the colon.
TEST(DeviceConnectReason, TheSdksMessagesInTheProgramsWords) {
  const struct {
    const char* message;
    const char* reason;
  } cases[] = {
      {"login refused: wrong account or password", "Wrong account or password"},
      {"the recorder's certificate has changed since it was first trusted (pinned 2026-01-01)",
       "The recorder's identity changed: it is not the recorder first trusted at this address"},
      {"login refused by the recorder: busy", "The recorder refused the login"},
      {"timed out after 5.0 s", "The recorder is unreachable"},
      {"cannot connect: Connection refused", "The recorder is unreachable"},
      {"cannot resolve the address: Host not found", "The recorder's address cannot be resolved"},
      {"TLS handshake failed: short read", "The recorder is unreachable"},
      {"the recorder speaks protocol version 9", "The recorder speaks another protocol version"},
      {"something new", "The connection failed: something new"},
      {"", "The connection failed"},
  };
  // Streaming the message names the row that failed, and EXPECT lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(DeviceConnect_Reason(c.message), c.reason) << c.message;
}

TEST_F(DeviceTest, FailedAttemptsOfAnOfflineRecorderDoNotPileUp) {
  auto sim = StartRecorder(1);
  sim->SetRefuseLogin(true);
  auto device = MakeDevice(*sim);
  device->m_statusCallbacks.Add(&status);
  for (int attempt = 1; attempt <= 12; ++attempt) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    // The target rises by one each round and each round has its own time bound, so the twelve
    // attempts are made one after another.
    while (status.Count("status", DEVICE_STATUS_CONNECT_FAILED) < attempt && std::chrono::steady_clock::now() < until) {
      device->Connect();
    }
    // Equal rather than at least: one failed attempt must not be reported twice.
    ASSERT_EQ(status.Count("status", DEVICE_STATUS_CONNECT_FAILED), attempt);
    // The failed Peer's handlers end (the SDK signals it, no report does); its signal is then of
    // no further use.
    const auto returned = std::chrono::steady_clock::now() + 10s;
    while (!device->HandlersReturned() && std::chrono::steady_clock::now() < returned) std::this_thread::yield();
    ASSERT_TRUE(device->HandlersReturned());
  }
  // Only the last attempt's signal may still be kept.
  EXPECT_LE(device->GetPendingReleaseCount(), 1u);
}

TEST_F(DeviceTest, ConnectionThreadThatCannotStartReportsConnectFailed) {
  auto sim = StartRecorder(1);
  CDeviceRuntime runtime;
  // Throws the exception std::thread itself raises when the system has no thread to give. The
  // return type is spelled out because a lambda that only throws would deduce void.
  runtime.startThread = [](std::function<void()>) -> COrlaThread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto device = MakeDevice(*sim, "Dock");
  // The device is given a pointer to the runtime, which is declared earlier in the test and
  // therefore destroyed after the device.
  device->Attach(nullptr, &runtime);
  device->m_statusCallbacks.Add(&status);
  // One poll is enough here: with no thread to wait for, the failure is reported within the same
  // call.
  EXPECT_FALSE(device->Connect());
  auto reports = status.Of("status");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, DEVICE_STATUS_CONNECT_FAILED);
  EXPECT_EQ(reports[0].alias, "Dock");
  ASSERT_EQ(status.Count("error"), 1);
  EXPECT_EQ(status.Of("error")[0].text, "The connection could not be started");
  EXPECT_EQ(device->GetLastCloseReason(), 1);
}

TEST_F(DeviceTest, SlowRecorderIsCollectedByALaterPollAfterTheTenMillisecondWait) {
  auto sim = StartRecorder(2);
  // This delay belongs to the recorder and is far longer than the poll's 10 ms, so the first poll
  // has to come back without a connection.
  sim->SetConnectDelay(400ms);
  CManualClock clock;
  CDeviceRuntime runtime;
  runtime.clock = &clock;
  auto device = MakeDevice(*sim);
  device->Attach(nullptr, &runtime);
  device->m_statusCallbacks.Add(&status);

  const uint64_t start = clock.Now();
  // Runs on another thread because Connect() waits on the manual clock, which this thread has to
  // advance; called directly, it would never return. The local name hides the fixture's listener
  // called first.
  auto first = std::async(std::launch::async, [&] { return device->Connect(); });
  // The poll waits exactly 10 ms of the clock for the connection thread.
  ASSERT_TRUE(clock.WaitForDeadline(start + 10));
  // Advanced only once the poll is waiting for start + 10. Moving the clock earlier could make the
  // poll count its 10 ms from the new time, and get() below would then block.
  clock.Advance(10);
  EXPECT_FALSE(first.get());
  EXPECT_TRUE(device->IsConnecting());
  // The device keeps the start as 32 bits, so the 64-bit clock value is cut to its low half before
  // comparing.
  EXPECT_EQ(device->GetConnectStart(), static_cast<uint32_t>(start));
  EXPECT_EQ(status.Count("status"), 0);

  // Later polls collect it once the recorder has answered.
  std::future<bool> poll;
  // At most one poll is in flight. A round starts one if there is none and returns false while it
  // is unfinished. Once it is done, get() takes its result and leaves the future invalid, so a
  // false result makes the next round start a fresh poll.
  ASSERT_TRUE(clock.RunUntil([&] {
    if (!poll.valid()) poll = std::async(std::launch::async, [&] { return device->Connect(); });
    if (poll.wait_for(0s) != std::future_status::ready) return false;
    return poll.get();
  }));
  EXPECT_TRUE(device->IsConnected());
  EXPECT_EQ(status.Count("status", DEVICE_STATUS_CONNECTED), 1);
}

TEST_F(DeviceTest, SameDeviceNeedsAllFourValuesAndNeverMatchesAnEmptyPassword) {
  struct Case {
    std::string address;
    int port;
    std::string account;
    std::string password;
    bool same;
  };
  // This device is never connected; the comparison works on the values it was constructed with.
  // The alias and the id are not arguments of the match.
  CDevice device("10.0.0.5", 8000, "", "admin", "secret", 1);
  // The first row matches in full and each later row changes a single value. "Admin" and "Secret"
  // show that upper and lower case count.
  const Case cases[] = {
      {"10.0.0.5", 8000, "admin", "secret", true},   {"10.0.0.6", 8000, "admin", "secret", false},
      {"10.0.0.5", 8001, "admin", "secret", false},  {"10.0.0.5", 8000, "Admin", "secret", false},
      {"10.0.0.5", 8000, "admin", "Secret", false},  {"10.0.0.5", 8000, "admin", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device.IsSameDevice(c.address, c.port, c.account, c.password), c.same)
        << c.address << ":" << c.port << " " << c.account << "/" << c.password;
  }
  // Here and for the empty account below, both sides hold identical values, so only the rule
  // against empty credentials can make the answer false.
  CDevice noPassword("10.0.0.5", 8000, "", "admin", "", 2);
  EXPECT_FALSE(noPassword.IsSameDevice("10.0.0.5", 8000, "admin", ""));
  CDevice noAccount("10.0.0.5", 8000, "", "", "secret", 3);
  EXPECT_FALSE(noAccount.IsSameDevice("10.0.0.5", 8000, "", "secret"));
}

TEST_F(DeviceTest, ConstructorsCopyAndInfo) {
  const GUID fixed = Guid_NewRandom();
  // A GUID passed in is taken as it is, while a null pointer makes the constructor create a new
  // one.
  CDevice byAddress("10.1.1.1", 9000, 4, &fixed);
  EXPECT_EQ(byAddress.GetGUID(), fixed);
  EXPECT_EQ(byAddress.m_identity.m_id, 4);
  CDevice fresh("10.1.1.1", 9000, 4, nullptr);
  EXPECT_NE(fresh.GetGUID(), fixed);
  EXPECT_NE(fresh.GetGUID(), GUID_NULL);

  CDevice source("10.1.1.2", 9001, "", "op", "pw", 5);
  EXPECT_EQ(source.m_identity.m_alias, "10.1.1.2");
  source.m_product.m_model = "M1";
  // The copy constructor carries over address, product and account but gives the copy a GUID of
  // its own, so the two remain distinct devices. CopyInfo below differs: it takes over the GUID as
  // well.
  CDevice copy(source);
  EXPECT_NE(copy.GetGUID(), source.GetGUID());
  EXPECT_EQ(copy.m_identity.m_address, "10.1.1.2");
  EXPECT_EQ(copy.m_product.m_model, "M1");
  EXPECT_EQ(copy.m_account.m_password, "pw");

  CDevice info;
  EXPECT_EQ(info.m_identity.m_id, -1);
  info.CopyInfo(source);
  EXPECT_EQ(info.GetGUID(), source.GetGUID());
  EXPECT_EQ(info.m_account.m_account, "op");
  // Clearing brings back the id of -1 that a default-constructed device starts with, along with an
  // empty address and password and port 0.
  info.ClearInfo();
  EXPECT_EQ(info.m_identity.m_id, -1);
  EXPECT_EQ(info.m_identity.m_address, "");
  EXPECT_EQ(info.m_identity.m_port, 0);
  EXPECT_EQ(info.m_account.m_password, "");
}

// Keeps the video-loss news a frame sink is told.
class CVideoLossSink : public IDeviceOP_Stream_StreamCallback {
 public:
  struct News {
    GUID device;
    int channel;
    bool lost;
  };
  int AcceptStream(EM_StreamOP_StreamKind, const GUID*) override { return 0; }
  void OnVideoFrame(const GUID*, const GUID*, const char*, int, const char*, int, COleDateTime, int, int, int,
                    const uint8_t*, int, uint64_t) override {}
  void OnAudioFrame(const GUID*, const GUID*, const char*, int, const char*, int, COleDateTime, int,
                    const uint8_t*, int, uint64_t) override {}
  // The news can arrive on a device thread while the test reads it, hence the lock. The GUID is
  // copied by value, so nothing depends on the pointer after the call, and a null pointer is
  // stored as GUID_NULL.
  void OnChannelVideoLoss(const GUID* device, int channel, bool lost) override {
    std::lock_guard lock(m_mutex);
    m_news.push_back({device != nullptr ? *device : GUID_NULL, channel, lost});
  }
  // Returns a copy and leaves the stored news in place, so a second call gives the earlier entries
  // again.
  std::vector<News> Take() {
    std::lock_guard lock(m_mutex);
    return m_news;
  }

 private:
  std::mutex m_mutex;
  std::vector<News> m_news;
};

TEST_F(DeviceTest, DeviceEventsReachStatusListenersFromTheLastRegisteredWithChannelNames) {
  auto sim = StartRecorder(4);
  CVideoLossSink sink;  // before the device, which may still tell it while it closes
  auto device = MakeDevice(*sim);
  // Of the tests here, this is the one that fires recorder events, and so the one that installs
  // handlers for them.
  device->SetPeerEventHandlers(&PeerEvent_DeviceHandlers());
  device->m_statusCallbacks.Add(&first);
  device->m_statusCallbacks.Add(&second);
  device->m_streamCallbacks.Add(&sink);
  ASSERT_TRUE(ConnectWithin(*device));

  // Drops the connected report, so that the waits below count events alone.
  first.Clear();
  second.Clear();
  sim->FireEvent(recordersim::EventKind::Motion, 2, true);
  sim->FireEvent(recordersim::EventKind::VideoLoss, 1, true);
  sim->FireEvent(recordersim::EventKind::VideoLoss, 1, false);
  sim->FireEvent(recordersim::EventKind::RecordStatus, 3, true);
  // Waiting on the listener registered first is deliberate: the list runs from last to first, so
  // once it has the fourth event, the other listener has had it too.
  ASSERT_TRUE(first.WaitFor([](const auto& r) { return r.size() >= 4; }));
  auto events = first.Of("event");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].code, DEVICE_STATUS_MOTION_START);
  EXPECT_EQ(events[0].channel, 2);
  EXPECT_EQ(events[0].text, "Camera 3");
  EXPECT_EQ(events[1].code, DEVICE_STATUS_VIDEO_LOSS);
  EXPECT_EQ(events[1].channel, 1);
  EXPECT_EQ(events[2].code, DEVICE_STATUS_VIDEO_RESTORED);
  EXPECT_EQ(events[3].code, DEVICE_STATUS_RECORD_CHANGED);
  EXPECT_EQ(events[3].channel, 3);
  EXPECT_EQ(events[3].text, "Camera 4");
  EXPECT_EQ(second.Count("event"), 4);
  // The frame sinks hear of the video loss and its end, and of nothing else.
  const auto news = sink.Take();
  // Four events were fired, but the motion and recording ones add nothing here, which leaves the
  // loss and the restoration on channel 1.
  ASSERT_EQ(news.size(), 2u);
  EXPECT_EQ(news[0].device, device->GetGUID());
  EXPECT_EQ(news[0].channel, 1);
  EXPECT_TRUE(news[0].lost);
  EXPECT_EQ(news[1].channel, 1);
  EXPECT_FALSE(news[1].lost);

  // A sink added while a channel has no video hears so at once; after a close nothing is lost.
  sim->FireEvent(recordersim::EventKind::VideoLoss, 2, true);
  // The four earlier events are still recorded, so the fifth report is the new loss. The device
  // then knows of it before the late sink is added.
  ASSERT_TRUE(first.WaitFor([](const auto& r) { return r.size() >= 5; }));
  CVideoLossSink late, afterClose;
  device->AddStreamCallbacks(nullptr, &late);
  // Read without waiting, because the sink is told during AddStreamCallbacks itself.
  const auto told = late.Take();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].channel, 2);
  EXPECT_TRUE(told[0].lost);
  device->Close(CDevice::CLOSE_USER);
  device->AddStreamCallbacks(nullptr, &afterClose);
  EXPECT_TRUE(afterClose.Take().empty());
  // The two late sinks are declared after the device and so are destroyed before it. Emptying the
  // list keeps the device from holding pointers to them during its own teardown.
  device->m_streamCallbacks.RemoveAll();
}

// Records into one shared log, so the order across listeners shows.
class COrderListener : public IDeviceStatusCallback, public IDeviceOperateCallback {
 public:
  // Keeps references to the log and the mutex, so both must outlive the listener.
  COrderListener(std::vector<std::string>& log, std::mutex& mutex, std::string name)
      : m_log(log), m_mutex(mutex), m_name(std::move(name)) {}
  void OnDeviceError(const GUID*, const char*, int, const char*, const char*) override { Log("error"); }
  void OnDeviceConnectionStatus(const GUID*, const char*, int, const char*, int status) override {
    Log("status" + std::to_string(status));
  }
  void OnDeviceChannelEvent(const GUID*, const char*, int, const char*, int channel, const char*, int) override {
    Log("event" + std::to_string(channel));
  }
  void OnDeviceOperate(int, const GUID*, const char*, int, const char*) override { Log("operate"); }
  void OnDeviceChannelOperate(int op, const GUID*, const char*, int, const char*, int channel,
                              const char* name) override {
    // A null name is written as "<null>", which lets the expected log tell it apart from an empty
    // one.
    Log("channel" + std::to_string(op) + "/" + std::to_string(channel) + "/" + Text(name));
  }
  void OnDeviceConnectionOperate(int state, const GUID*, const char*, int, const char*) override {
    Log("connection" + std::to_string(state));
  }

 private:
  void Log(const std::string& what) {
    // The listeners share this one mutex along with the log, so entries stand in the order the
    // calls were made, whichever thread made them.
    std::lock_guard lock(m_mutex);
    m_log.push_back(m_name + ":" + what);
  }
  std::vector<std::string>& m_log;
  std::mutex& m_mutex;
  std::string m_name;
};

TEST_F(DeviceTest, StatusListsRunLastToFirstAndLostConnectionReportsRunFirstToLast) {
  auto sim = StartRecorder(2);
  auto device = MakeDevice(*sim);
  std::vector<std::string> log;
  std::mutex mutex;
  COrderListener a(log, mutex, "a"), b(log, mutex, "b");
  device->m_statusCallbacks.Add(&a);
  device->m_statusCallbacks.Add(&b);
  device->m_operateCallbacks.Add(&a);
  device->m_operateCallbacks.Add(&b);
  ASSERT_TRUE(ConnectWithin(*device));
  // Closes the device first, which reports status 5 from b to a, and then tells the operate
  // listeners from a to b. Each of these gets both its reports, the disconnect and the channel
  // deletion, before the next one hears anything.
  device->HandleConnectionLost();
  // Channel -1 with a null name stands for all channels, so two channels yield one deletion entry
  // per listener.
  const std::string deleteAll = "channel" + std::to_string(OPERATE_CHANNEL_DELETE) + "/-1/<null>";
  const std::vector<std::string> expected = {
      "b:status1", "a:status1",  // connected, last registered first
      "b:status5", "a:status5",  // closed
      "a:connection" + std::to_string(CONNECT_STATE_DISCONNECTED), "a:" + deleteAll,
      "b:connection" + std::to_string(CONNECT_STATE_DISCONNECTED), "b:" + deleteAll,
  };
  // Comparing whole lists also catches an extra or repeated report, not just a wrong order.
  EXPECT_EQ(log, expected);
  EXPECT_EQ(device->GetLastCloseReason(), 1);
}

TEST_F(DeviceTest, ConnectionStateIsReadSafelyWhileAnAttemptRuns) {
  auto sim = StartRecorder(2);
  // Stretches the attempt so that the reader's calls overlap it.
  sim->SetConnectDelay(100ms);
  auto device = MakeDevice(*sim);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    // Loops without a pause to meet as many moments of the attempt as it can; the flag is atomic
    // because another thread sets it.
    while (!stop) {
      (void)device->IsConnecting();
      (void)device->GetConnectStart();
      (void)device->GetChannelName(0);
      (void)device->GetChannelCount();
    }
  });
  // The result is kept and checked after the join. An ASSERT here could leave the test with the
  // thread still joinable, and destroying such a std::thread ends the program.
  const bool connected = ConnectWithin(*device);
  stop = true;
  reader.join();
  EXPECT_TRUE(connected);
}

}  // namespace
