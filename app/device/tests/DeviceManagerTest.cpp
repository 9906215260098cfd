#include "device/DeviceManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include "device/DeviceLists.h"
#include "foundation/KeyStore.h"
#include "foundation/PasswordCipher.h"
#include "linkvane/Linkvane.h"
#include "support/ManualClock.h"
#include "support/RecordingListener.h"
#include "support/StreamsTestSupport.h"
#include "support/TestRecorders.h"

namespace {

using namespace std::chrono_literals;

// Returns an owning raw pointer. The tests hand it to AddDevice with true as the second argument,
// which passes ownership to the manager; with false the caller keeps the object.
CDevice* NewDevice(const std::string& address, int port, const std::string& alias, const std::string& password = "pw") {
  return new CDevice(address, port, alias, "admin", password, -1);
}

// Takes the address, port and credentials from the simulated recorder itself, so a login with this
// device is one the recorder accepts.
CDevice* NewDevice(const recordersim::SimRecorder& sim, const std::string& alias = "") {
  return new CDevice(sim.Config().address, sim.Port(), alias, sim.Config().account, sim.Config().password, -1);
}

// Reconnect passes every `periodMs`; added and modified devices are tried at once.
CDeviceRuntime Rhythm(uint32_t periodMs) {
  // Starts from the default runtime and overrides three timing values, so anything else the
  // manager reads from it keeps its default.
  CDeviceRuntime runtime;
  runtime.timing.normalPeriodMs = periodMs;
  runtime.timing.fastPeriodMs = periodMs;
  // With a gap above zero a freshly added or modified device is passed over until the gap has run
  // out, which would make tests with short periods depend on the default gap.
  runtime.timing.operatorRetryGapMs = 0;
  return runtime;
}

// Flattens reports into comparable lines, so a test can check order and content in one comparison.
// The code is printed in hex without a prefix: kind "operate", code 0x10002, alias "New" and
// channel 0 give "operate 10002 New 0". The kind has to be part of the line because the same
// number occurs under several kinds, such as "operate 10002" and "connection 10002".
std::vector<std::string> Sequence(const std::vector<CRecordedReport>& reports) {
  std::vector<std::string> out;
  for (const auto& r : reports) {
    // snprintf never writes past the buffer: a longer line is cut to 159 characters and its
    // terminator, so an expected line has to stay below that.
    char line[160];
    std::snprintf(line, sizeof line, "%s %x %s %d", r.kind.c_str(), static_cast<unsigned>(r.code), r.alias.c_str(),
                  r.channel);
    out.emplace_back(line);
  }
  return out;
}

// Each test gets fresh listeners and a fresh temporary folder. Managers are locals of the test
// body, so they are destroyed before these members are.
class DeviceManagerTest : public ::testing::Test {
 protected:
  // Tests that need a device list file on disk build its path from this folder.
  CTempPinFolder m_pins;
  // Listeners outlive the manager of a test, as the main window's bridges do.
  CRecordingListener m_termination;
  // Four recorders, so one test can compare what two callbacks received, or keep the reports of a
  // single device's status callback apart from the manager-wide ones.
  CRecordingListener listener, first, second, status;
};

TEST_F(DeviceManagerTest, AddingReportsToEveryListenerAndRefusesTheSameDevice) {
  CDeviceManager manager(&m_termination);
  manager.AddDeviceOperateCallback(&first);
  manager.AddDeviceOperateCallback(&second);

  const GUID a = manager.AddDevice(NewDevice("10.0.0.1", 8000, "Gate"), true, 0);
  ASSERT_NE(a, GUID_NULL);
  // Both callbacks have to see the same single report, so one listener taking it does not keep it
  // from the next.
  for (CRecordingListener* listener : {&first, &second}) {
    auto reports = listener->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, "operate");
    EXPECT_EQ(reports[0].code, OPERATE_ADD);
    EXPECT_EQ(reports[0].device, a);
    EXPECT_EQ(reports[0].address, "10.0.0.1");
    EXPECT_EQ(reports[0].port, 8000);
    EXPECT_EQ(reports[0].alias, "Gate");
  }

  // The same address, port, account and password: refused, nothing reported.
  EXPECT_EQ(manager.AddDevice(NewDevice("10.0.0.1", 8000, "Other"), true, 0), GUID_NULL);
  // Lives on the stack, so it must go in with false; the manager must not delete it, whether it
  // accepts or refuses it.
  CDevice kept("10.0.0.1", 8000, "Kept", "admin", "pw", -1);
  EXPECT_EQ(manager.AddDevice(&kept, false, 0), GUID_NULL);  // the caller keeps it
  // Still the one report of the first add: neither refused call above told the listeners anything.
  EXPECT_EQ(first.Count("operate"), 1);

  // An empty password never counts as the same device.
  const GUID b = manager.AddDevice(NewDevice("10.0.0.1", 8000, "NoPw", ""), true, 0);
  const GUID c = manager.AddDevice(NewDevice("10.0.0.1", 8000, "NoPw2", ""), true, 0);
  EXPECT_NE(b, GUID_NULL);
  EXPECT_NE(c, GUID_NULL);
  // Three are registered: the first device and the two without a password. The two refused
  // duplicates do not count.
  EXPECT_EQ(manager.GetDeviceCount(true), 3);
  // A null device is refused in the same way as a duplicate, with GUID_NULL as the answer.
  EXPECT_EQ(manager.AddDevice(nullptr, true, 0), GUID_NULL);

  // Queries.
  CDevice info;
  ASSERT_TRUE(manager.GetDevice(&a, &info));
  EXPECT_EQ(info.GetGUID(), a);
  EXPECT_EQ(info.m_identity.m_alias, "Gate");
  ASSERT_TRUE(manager.GetDeviceByAddress("10.0.0.1", 8000, &info));
  EXPECT_EQ(info.GetGUID(), c);  // the later-added device wins
  // Port 0 is compared like any other port; it does not stand for "any port" of that address.
  EXPECT_FALSE(manager.GetDeviceByAddress("10.0.0.1", 0, &info));
  const GUID unknown = Guid_NewRandom();
  EXPECT_FALSE(manager.GetDevice(&unknown, &info));
  EXPECT_FALSE(manager.IsDeviceConnected(&a));
  EXPECT_FALSE(manager.IsLiveStreamStarted(&a));
  EXPECT_FALSE(manager.IsLiveStreamStarted(&unknown));
  // An unconnected device and an unknown GUID both answer -1, so a caller cannot tell the two
  // apart by the channel count.
  EXPECT_EQ(manager.GetChannelCount(&a), -1);
  EXPECT_EQ(manager.GetChannelCount(&unknown), -1);
  EXPECT_EQ(manager.GetChannelName(&unknown, 0), "");
}

// Modification finds its device by address and port alone. Port 8001 matches nothing and is
// refused without a report; port 8000 matches although alias, account and password all differ.
TEST_F(DeviceManagerTest, ModifyingAnUnconnectedDeviceReportsChannelDeleteAndModify) {
  CDeviceManager manager(&m_termination);
  manager.AddDeviceOperateCallback(&listener);
  const GUID a = manager.AddDevice(NewDevice("10.0.0.2", 8000, "Old"), true, 0);
  // Drops the report of the add, so that the checks below see what the modifications cause and
  // nothing earlier.
  listener.Clear();

  EXPECT_FALSE(manager.ModifyDevice(CDevice("10.0.0.2", 8001, "New", "op", "pw2", -1)));
  EXPECT_TRUE(listener.Reports().empty());

  ASSERT_TRUE(manager.ModifyDevice(CDevice("10.0.0.2", 8000, "New", "op", "pw2", -1)));
  // Both reports already carry the new alias, so the stored identity is replaced before the
  // listeners are called. No "connection" report comes here, because this device was never
  // connected; the connected case below has one in front.
  EXPECT_EQ(Sequence(listener.Reports()),
            (std::vector<std::string>{"channel 20004 New -1", "operate 10002 New 0"}));
  EXPECT_EQ(listener.Reports()[0].text, "<null>");
  // The device keeps its GUID through a modification, so callers may go on using the one they got
  // when adding it.
  EXPECT_EQ(listener.Reports()[0].device, a);
  CDevice info;
  ASSERT_TRUE(manager.GetDevice(&a, &info));
  EXPECT_EQ(info.m_account.m_account, "op");
  EXPECT_EQ(info.m_account.m_password, "pw2");
}

// Removal runs in three stages: a begin report for each device, then connection, channel and
// delete for each, then one closing report. All of it goes from the last added device to the
// first, here C, B, A.
TEST_F(DeviceManagerTest, RemovingAllReportsBeginsThenTriplesThenDeleteAll) {
  CDeviceManager manager(&m_termination);
  manager.AddDeviceOperateCallback(&first);
  manager.AddDeviceOperateCallback(&second);
  manager.AddDevice(NewDevice("10.0.0.1", 1, "A"), true, 0);
  manager.AddDevice(NewDevice("10.0.0.2", 1, "B"), true, 0);
  manager.AddDevice(NewDevice("10.0.0.3", 1, "C"), true, 0);
  first.Clear();
  second.Clear();

  ASSERT_TRUE(manager.RemoveAllDevices());
  // The devices were never connected, yet each gets a disconnected report, unlike in a
  // modification. A listener therefore cannot assume that a connected report came before it.
  const std::vector<std::string> expected = {
      "operate 10010 C 0", "operate 10010 B 0", "operate 10010 A 0",
      "connection 10002 C 0", "channel 20004 C -1", "operate 10004 C 0",
      "connection 10002 B 0", "channel 20004 B -1", "operate 10004 B 0",
      "connection 10002 A 0", "channel 20004 A -1", "operate 10004 A 0",
      "operate 10008 <null> 0",
  };
  EXPECT_EQ(Sequence(first.Reports()), expected);
  EXPECT_EQ(Sequence(second.Reports()), expected);
  // The closing report belongs to no device: it has a null GUID, no address and port 0, so a
  // listener must look at the code before it looks up a device.
  const auto last = first.Reports().back();
  EXPECT_EQ(last.device, GUID_NULL);
  EXPECT_EQ(last.address, "<null>");
  EXPECT_EQ(last.port, 0);
  EXPECT_EQ(manager.GetDeviceCount(true), 0);
  // With no device left there is nothing to remove, and the call says so by returning false.
  EXPECT_FALSE(manager.RemoveAllDevices());
  // No termination thread runs here: the removed devices wait on the termination list and the
  // destructor finishes them.
  EXPECT_EQ(manager.GetTerminationCount(), 3);
}

TEST_F(DeviceManagerTest, RemovingByGuidTakesOnlyThatDeviceAndNeverFallsThroughToAll) {
  CDeviceManager manager(&m_termination);
  manager.AddDeviceOperateCallback(&listener);
  // Two devices share one GUID on purpose, at different addresses, so the test can see which of
  // them a removal by GUID picks.
  const GUID shared = Guid_NewRandom();
  manager.AddDevice(new CDevice("10.0.0.1", 1, -1, &shared), true, 0);
  // Kept in a local pointer because the account has to be set before the device is handed over;
  // after AddDevice it belongs to the manager.
  CDevice* later = new CDevice("10.0.0.2", 1, -1, &shared);
  later->m_account = CDeviceAccount("admin", "pw");
  manager.AddDevice(later, true, 0);
  const GUID other = manager.AddDevice(NewDevice("10.0.0.3", 1, "C"), true, 0);
  listener.Clear();

  // A zero or null GUID removes nothing.
  EXPECT_FALSE(manager.RemoveDevice(&GUID_NULL));
  EXPECT_FALSE(manager.RemoveDevice(nullptr));
  EXPECT_EQ(manager.GetDeviceCount(true), 3);
  EXPECT_TRUE(listener.Reports().empty());

  ASSERT_TRUE(manager.RemoveDevice(&shared));
  EXPECT_EQ(manager.GetDeviceCount(true), 2);
  CDevice info;
  ASSERT_TRUE(manager.GetDevice(&shared, &info));
  EXPECT_EQ(info.m_identity.m_address, "10.0.0.1");  // the later one went
  auto reports = listener.Reports();
  // One begin report and then the connection, channel and delete triple make four. A single
  // removal has no closing delete-all report, which the check further down confirms.
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].code, OPERATE_DELETE_BEGIN);
  EXPECT_EQ(reports[0].address, "10.0.0.2");
  EXPECT_EQ(reports[3].code, OPERATE_DELETE);
  EXPECT_EQ(listener.Count("operate", OPERATE_DELETE_ALL), 0);

  // Only-connected passes over an unconnected device.
  EXPECT_FALSE(manager.RemoveDevice(&other, true));
  // The same GUID is found once the only-connected condition is dropped, so the refusal before it
  // came from the connection state and not from the lookup.
  EXPECT_TRUE(manager.RemoveDevice(&other));
}

// Streams of a device that count their own destruction: the device is freed with them.
class CCountedStreams : public IDeviceStreams {
 public:
  explicit CCountedStreams(std::atomic<int>& freed) : m_freed(freed) {}
  // Runs when the owning device is deleted, so the counter shows how many devices have really been
  // freed and not merely taken off a list.
  ~CCountedStreams() override { ++m_freed; }
  void OnConnected(CDevice&, linkvane::Peer&, bool) override {}
  void OnClose(CDevice&, int) override {}
  // Answers true at once: these devices have no running handler that would hold up their deletion.
  bool HandlersReturned() override { return true; }

 private:
  // A reference, so the counter has to outlive the manager that owns the devices. It is atomic
  // because the deletion may happen on the termination thread or on the thread that destroys the
  // manager.
  std::atomic<int>& m_freed;
};

// Termination reports with the thread that made them.
class CThreadedTermination : public ITerminationProcessCallback {
 public:
  void OnTerminationBegin() override {}
  void OnTerminationWaiting(int, const GUID*, const char*, int, const char*) override {}
  // Called on the thread that finished the device, so the list is changed under the lock. The
  // thread id is stored because the test has to prove who made the report.
  void OnTerminationFinished(int remaining) override {
    std::lock_guard lock(m_mutex);
    finished.push_back({std::this_thread::get_id(), remaining});
  }
  void OnTerminationProgress(int, int, int) override {}
  void OnTerminationBeginEx() override {}
  std::mutex m_mutex;
  // Pairs of reporting thread and devices left. The test reads it without the lock, and does so
  // only after the manager's scope has ended.
  std::vector<std::pair<std::thread::id, int>> finished;
};

// Covers two teardowns: one without threads, where the destructor does all the finishing, and one
// with threads, where the termination thread has finished everything before the destructor runs.
TEST_F(DeviceManagerTest, DevicesLeftClosingAtTeardownAreWaitedForAndDeletedWithoutReports) {
  std::atomic<int> freed{0};
  CThreadedTermination termination;
  // The stream object is attached before the device is handed over, so it belongs to the device
  // from the start and dies with it.
  auto counted = [&](const std::string& address) {
    CDevice* device = NewDevice(address, 1, address);
    device->SetStreams(std::make_unique<CCountedStreams>(freed));
    return device;
  };
  {
    // No threads: nothing finishes the removed devices before the destructor.
    CDeviceManager manager(&termination);
    manager.AddDevice(counted("10.0.0.1"), true, 0);
    manager.AddDevice(counted("10.0.0.2"), true, 0);
    ASSERT_TRUE(manager.RemoveAllDevices());
    manager.AddDevice(counted("10.0.0.3"), true, 0);  // still registered at teardown
  }
  // Two devices were waiting on the termination list and one was still registered; the destructor
  // has to free both sorts, 2 + 1 = 3.
  EXPECT_EQ(freed.load(), 3);
  // Only the termination thread reports, with the devices left; the destroying thread does not.
  EXPECT_TRUE(termination.finished.empty());

  // With the termination thread running, whatever it finished it reported with the count left.
  freed = 0;
  CThreadedTermination running;
  {
    CDeviceManager manager(&running);
    manager.StartThreads();
    manager.AddDevice(counted("10.0.0.4"), true, 0);
    manager.AddDevice(counted("10.0.0.5"), true, 0);
    ASSERT_TRUE(manager.RemoveAllDevices());
    // Polls on the real clock with a limit of ten seconds, so a termination thread that hangs
    // fails the test instead of blocking it.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (manager.GetTerminationCount() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(manager.GetTerminationCount(), 0);
  }
  EXPECT_EQ(freed.load(), 2);
  ASSERT_EQ(running.finished.size(), 2u);
  // The number is what remains after the device has gone: of two devices the first report says 1
  // and the second 0.
  EXPECT_EQ(running.finished[0].second, 1);
  EXPECT_EQ(running.finished[1].second, 0);
  for (const auto& [thread, remaining] : running.finished) EXPECT_NE(thread, std::this_thread::get_id());
}

// Starts the manager's threads on a manual clock and keeps time moving at teardown, so a
// thread caught in a timed wait finishes.
class ClockedManager {
 public:
  explicit ClockedManager(ITerminationProcessCallback* termination, CDeviceTiming timing = CDeviceTiming()) {
    // The runtime holds a pointer to the clock and the manager gets a pointer to the runtime. The
    // members are declared in that order, so destruction in reverse order would take the manager
    // first even without Destroy.
    m_runtime.clock = &m_clock;
    m_runtime.timing = timing;
    m_manager = std::make_unique<CDeviceManager>(termination, &m_runtime);
  }
  ~ClockedManager() { Destroy(); }
  // Resetting the manager blocks this thread until its threads have ended, and a thread in a timed
  // wait needs the manual clock to move. A helper thread therefore pushes the clock on until the
  // reset has returned, then it is told to stop and joined. A second call finds no manager and
  // returns.
  void Destroy() {
    if (!m_manager) return;
    std::atomic<bool> done{false};
    std::thread pump([&] { m_clock.RunUntil([&] { return done.load(); }, 60s); });
    m_manager.reset();
    done = true;
    pump.join();
  }
  CDeviceManager& operator*() { return *m_manager; }
  CDeviceManager* operator->() { return m_manager.get(); }
  CManualClock& Clock() { return m_clock; }
  // Lets a test change the runtime after the manager has been built; the test with the failing
  // close thread does so before it calls StartThreads.
  CDeviceRuntime& Runtime() { return m_runtime; }

 private:
  CManualClock m_clock;
  CDeviceRuntime m_runtime;
  std::unique_ptr<CDeviceManager> m_manager;
};

TEST_F(DeviceManagerTest, FirstReconnectPassComesAfterTheNormalPeriod) {
  ClockedManager manager(&m_termination);
  const uint64_t start = manager.Clock().Now();
  manager->StartThreads();
  // The clock may move only after the reconnect thread has entered its wait. If it moved earlier,
  // the thread would start its period from a later time and the deadlines below would be off.
  ASSERT_TRUE(manager.Clock().WaitForDeadline(start + 30000));
  manager.Clock().Advance(29999);
  // The deadline has not moved, so the thread is known to be still waiting for it one millisecond
  // early, and the pass count of zero is not just a matter of timing.
  ASSERT_TRUE(manager.Clock().WaitForDeadline(start + 30000));
  EXPECT_EQ(manager->GetReconnectPassCount(), 0);
  manager.Clock().Advance(1);
  // The wait that ended a full period is followed by one of no length, so two passes run.
  ASSERT_EQ(manager.Clock().WaitForDeadlineAfter(start + 30000), start + 60000);
  EXPECT_EQ(manager->GetReconnectPassCount(), 2);
}

TEST_F(DeviceManagerTest, FastReconnectShortensTheNextTwentyWaitsWithoutAPassOfItsOwn) {
  ClockedManager manager(&m_termination);
  CManualClock& clock = manager.Clock();
  const uint64_t start = clock.Now();
  manager->StartThreads();
  // The wait has begun at the start time with the normal period of 30000 ms; the request below has
  // to interrupt it.
  ASSERT_TRUE(clock.WaitForDeadline(start + 30000));
  clock.Advance(100);
  manager->SetFastReconnect();
  // No pass for the event itself: the shortened wait runs out first.
  ASSERT_TRUE(clock.WaitForDeadline(start + 1500));
  EXPECT_EQ(manager->GetReconnectPassCount(), 0);

  std::vector<uint64_t> timeouts;
  // Twenty rounds run a fast wait out and expect one pass after each. The last round only measures
  // the next wait and leaves the clock alone.
  for (int i = 0; i < 21; ++i) {
    const uint64_t now = clock.Now();
    const uint64_t deadline = clock.WaitForDeadlineAfter(now);
    ASSERT_NE(deadline, UINT64_MAX);
    timeouts.push_back(deadline - now);
    if (i < 20) {
      const int passes = manager->GetReconnectPassCount();
      clock.AdvanceTo(deadline);
      // A later deadline means the thread has finished its pass and is waiting again, so the pass
      // count can be read without a race.
      ASSERT_EQ(clock.WaitForDeadlineAfter(deadline) > deadline, true);
      EXPECT_EQ(manager->GetReconnectPassCount(), passes + 1);
    }
  }
  for (int i = 0; i < 20; ++i) EXPECT_LE(timeouts[static_cast<size_t>(i)], 1500u) << "fast wait " << i + 1;
  // The 21st wait is of the normal rhythm again (less the time since the previous wait began).
  EXPECT_GE(timeouts[20], 30000u - 1500u);
}

TEST_F(DeviceManagerTest, ANewFastRequestDuringTheFastPhaseStartsAFreshCount) {
  ClockedManager manager(&m_termination);
  CManualClock& clock = manager.Clock();
  const uint64_t start = clock.Now();
  manager->StartThreads();
  ASSERT_TRUE(clock.WaitForDeadline(start + 30000));
  clock.Advance(100);
  manager->SetFastReconnect();
  ASSERT_TRUE(clock.WaitForDeadline(start + 1500));
  int fastWaits = 0;
  // Forty is only an upper limit. The loop normally leaves through the break, at the first wait
  // longer than the fast period.
  for (int i = 0; i < 40; ++i) {
    const uint64_t now = clock.Now();
    const uint64_t deadline = clock.WaitForDeadlineAfter(now);
    ASSERT_NE(deadline, UINT64_MAX);
    if (deadline - now > 1500) break;
    ++fastWaits;
    // By now four fast waits have run out. The clock is not advanced in this round, so the next
    // round measures the restarted wait from the same moment.
    if (fastWaits == 5) {
      // Interrupts the fifth wait; no time has passed since it began, so the next lasts 1500.
      manager->SetFastReconnect();
      ASSERT_TRUE(clock.WaitForDeadline(now + 1500));
      continue;
    }
    clock.AdvanceTo(deadline);
    ASSERT_GT(clock.WaitForDeadlineAfter(deadline), deadline);
  }
  // Four fast waits ran out before the new request, then a fresh twenty (some of no length,
  // since each wait is shortened by the time since the previous one began): one pass each.
  EXPECT_EQ(manager->GetReconnectPassCount(), 4 + 20);
}

TEST_F(DeviceManagerTest, AnOperatorAddedDeviceWaitsItsGapAndIsReportedConnectedWithItsChannels) {
  // The three channels of this recorder give the three channel-add reports waited for below.
  auto sim = StartRecorder(3);
  ClockedManager manager(&m_termination);
  CManualClock& clock = manager.Clock();
  manager->AddDeviceOperateCallback(&listener);
  const uint64_t start = clock.Now();
  manager->StartThreads();
  ASSERT_TRUE(clock.WaitForDeadline(start + 30000));
  // At 600 ms into the normal wait the device is added and the fast rhythm requested, leaving 1500
  // - 600 = 900 ms. The pass at start + 1500 thus meets a device that is 900 ms old.
  clock.Advance(600);
  // The copying variant takes a temporary, so no ownership passes from the test to the manager.
  const GUID guid = manager->AddDeviceCopy(CDevice(sim->Config().address, sim->Port(), "Yard", "admin", "admin", -1));
  manager->SetFastReconnect();
  ASSERT_TRUE(clock.WaitForDeadline(start + 1500));
  clock.AdvanceTo(start + 1500);  // 900 ms after adding: left alone
  ASSERT_GT(clock.WaitForDeadlineAfter(start + 1500), start + 1500);
  EXPECT_EQ(manager->GetReconnectPassCount(), 1);
  // A pass has run, but the recorder saw no connection at all, which shows the device was skipped
  // and not tried without success.
  EXPECT_EQ(sim->GetStats().totalConnections, 0);

  // Moves the manual clock on while real threads and sockets work, until the last channel has been
  // reported; the condition is what ends it, not an exact time.
  ASSERT_TRUE(clock.RunUntil([&] { return listener.Count("channel", OPERATE_CHANNEL_ADD) == 3; }));
  EXPECT_TRUE(manager->IsDeviceConnected(&guid));
  EXPECT_EQ(manager->GetChannelCount(&guid), 3);
  EXPECT_EQ(manager->GetChannelName(&guid, 1), "Camera 2");
  // Connected is reported before the channels and the channels come in ascending order, so a
  // listener knows the device is online when the first channel arrives.
  EXPECT_EQ(Sequence(listener.Reports()),
            (std::vector<std::string>{"operate 10001 Yard 0", "connection 10001 Yard 0", "channel 20001 Yard 0",
                                      "channel 20001 Yard 1", "channel 20001 Yard 2"}));
  EXPECT_EQ(listener.Reports()[3].text, "Camera 2");
  // Several passes may run while the clock moves, yet there is one login, so a pass does not open
  // a second connection for a device already being connected.
  EXPECT_EQ(sim->GetStats().logins, 1);
}

TEST_F(DeviceManagerTest, AReconnectPassStepsThroughTheUnconnectedDevices) {
  auto a = StartRecorder(1, 1);
  auto b = StartRecorder(1, 2);
  auto c = StartRecorder(1, 3);
  CDeviceManager manager(&m_termination);
  manager.AddDevice(NewDevice(*a), true, 0);
  manager.AddDevice(NewDevice(*b), true, 0);
  manager.AddDevice(NewDevice(*c), true, 0);
  // The argument is the slot at which the step looks for its device, and true means the pass is
  // over. With three devices the steps 0 and 1 leave something to do and step 2 ends the pass.
  EXPECT_FALSE(manager.ReconnectPass(0));
  EXPECT_FALSE(manager.ReconnectPass(1));
  EXPECT_TRUE(manager.ReconnectPass(2));
  // Each step started one device's connection.
  for (auto* sim : {a.get(), b.get(), c.get()}) {
    // The step only starts an attempt on another thread, so the connection may reach the recorder
    // after ReconnectPass has returned; hence the wait.
    EXPECT_TRUE(sim->WaitFor([&] { return sim->GetStats().totalConnections == 1; }, 5s));
  }
}

TEST_F(DeviceManagerTest, APassEndsWhenDevicesWereRemovedBeneathItsStart) {
  // Nothing listens on port 1: these devices never connect.
  CDeviceManager manager(&m_termination);
  // The passwords differ because address and port are the same: with one password, B and C would
  // be refused as duplicates of A.
  manager.AddDevice(NewDevice("127.0.0.1", 1, "A", "a"), true, 0);
  manager.AddDevice(NewDevice("127.0.0.1", 1, "B", "b"), true, 0);
  const GUID c = manager.AddDevice(NewDevice("127.0.0.1", 1, "C", "c"), true, 0);
  EXPECT_FALSE(manager.ReconnectPass(0));
  EXPECT_FALSE(manager.ReconnectPass(1));
  // Two devices remain, in slots 0 and 1, so slot 2 no longer exists when the next step asks for
  // it.
  ASSERT_TRUE(manager.RemoveDevice(&c));
  // The next step's start is beyond the two devices left: the pass is over, not begun again.
  EXPECT_TRUE(manager.ReconnectPass(2));
  EXPECT_TRUE(manager.ReconnectPass(5));
  EXPECT_FALSE(manager.ReconnectPass(0));  // a new pass still begins at the first slot
}

TEST_F(DeviceManagerTest, ModifyingAConnectedDeviceClosesItAndReportsTheDisconnection) {
  auto sim = StartRecorder(2);
  CDeviceManager manager(&m_termination);
  manager.AddDeviceOperateCallback(&listener);
  // No threads are started in this test. The polling loop below calls ReconnectPass(0) over and
  // over, since one call starts the attempt and a later one takes the finished connection over.
  const GUID guid = manager.AddDevice(NewDevice(*sim, "Hall"), true, 0);
  manager.AddDeviceStatusCallback(&guid, &status);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!manager.IsDeviceConnected(&guid) && std::chrono::steady_clock::now() < until) manager.ReconnectPass(0);
  ASSERT_TRUE(manager.IsDeviceConnected(&guid));
  listener.Clear();

  ASSERT_TRUE(manager.ModifyDevice(CDevice(sim->Config().address, sim->Port(), "Hall 2", "admin", "admin", -1)));
  EXPECT_FALSE(manager.IsDeviceConnected(&guid));
  // The disconnection is reported first and then the same two reports as for an unconnected
  // device. All three carry the new alias, although the connection that closed was opened under
  // the old one.
  EXPECT_EQ(Sequence(listener.Reports()),
            (std::vector<std::string>{"connection 10002 Hall 2 0", "channel 20004 Hall 2 -1",
                                      "operate 10002 Hall 2 0"}));
  EXPECT_EQ(status.Reports().back().code, DEVICE_STATUS_DISCONNECTED);
}

TEST_F(DeviceManagerTest, ShutdownRemovesTheConnectedDevicesFirstThenTheRest) {
  auto sim = StartRecorder(1);
  CDeviceManager manager(&m_termination);
  manager.AddDeviceOperateCallback(&listener);
  const GUID online = manager.AddDevice(NewDevice(*sim, "Online"), true, 0);
  manager.AddDevice(NewDevice("127.0.0.1", 1, "Offline"), true, 0);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!manager.IsDeviceConnected(&online) && std::chrono::steady_clock::now() < until) manager.ReconnectPass(0);
  ASSERT_TRUE(manager.IsDeviceConnected(&online));
  listener.Clear();

  EXPECT_TRUE(manager.Shutdown());
  const auto reports = listener.Reports();
  // Keeps the begin and delete-all reports and drops the rest, so the list shows the two sweeps
  // and where each one ends.
  std::vector<std::string> begins;
  for (const auto& r : reports) {
    if (r.kind == "operate" && (r.code == OPERATE_DELETE_BEGIN || r.code == OPERATE_DELETE_ALL)) {
      begins.push_back(r.alias);
    }
  }
  // Each sweep closes with its own delete-all report, shown as "<null>". A listener gets two of
  // them in one shutdown and must not take the first as the end of all removals.
  EXPECT_EQ(begins, (std::vector<std::string>{"Online", "<null>", "Offline", "<null>"}));
  EXPECT_EQ(manager.GetDeviceCount(true), 0);
}

TEST_F(DeviceManagerTest, TerminationReportsProgressAndFinishesEveryClosedDevice) {
  ClockedManager manager(&m_termination);
  manager->StartThreads();
  manager->AddDevice(NewDevice("10.0.0.1", 1, "A"), true, 0);
  manager->AddDevice(NewDevice("10.0.0.2", 1, "B"), true, 0);
  ASSERT_TRUE(manager->RemoveAllDevices());
  // Three reports make the test complete: one progress report and one finished report for each of
  // the two devices.
  ASSERT_TRUE(m_termination.WaitFor([](const auto& r) { return r.size() >= 3; }));
  // Both close threads had nothing to wait for: one cycle finishes both.
  EXPECT_EQ(Sequence(m_termination.Reports()),
            (std::vector<std::string>{"t-progress 2 <null> -1", "t-finished 1 <null> 0", "t-finished 0 <null> 0"}));
  // In a progress report the channel and extra fields hold the shortest and longest running time
  // of connection attempts. With no attempt running they are -1 and 0.
  EXPECT_EQ(m_termination.Reports()[0].extra, 0);
  EXPECT_EQ(manager->GetTerminationCount(), 0);
}

TEST_F(DeviceManagerTest, ADeviceWhoseCloseThreadCannotStartIsClosedInPlaceAndStillFinished) {
  ClockedManager manager(&m_termination);
  std::atomic<int> allowed{4};  // the manager's own threads start; close threads do not
  manager.Runtime().startThread = [&](std::function<void()> body) -> COrlaThread {
    // Counts down before it throws: the first four calls find 4, 3, 2 and 1 and get a thread, the
    // fifth finds 0 and fails, and so does each later one. The exception is the one std::thread
    // throws when the system has no thread to give.
    if (allowed-- <= 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return COrlaThread(std::move(body));
  };
  manager->StartThreads();
  const GUID guid = manager->AddDevice(NewDevice("10.0.0.1", 1, "A"), true, 0);
  ASSERT_TRUE(manager->RemoveDevice(&guid));
  ASSERT_TRUE(m_termination.WaitFor([](const auto& r) { return r.size() >= 2; }));
  // The reports match those of a normal close, so a listener cannot see that no close thread was
  // available.
  EXPECT_EQ(Sequence(m_termination.Reports()),
            (std::vector<std::string>{"t-progress 1 <null> -1", "t-finished 0 <null> 0"}));
  EXPECT_EQ(manager->GetTerminationCount(), 0);
}

TEST_F(DeviceManagerTest, TerminationTimesAConnectionAttemptStillRunning) {
  auto sim = StartRecorder(1);
  // The delay is real time while the manager runs on the manual clock, so the attempt is still
  // running when the clock has been moved by half a second below.
  sim->SetConnectDelay(1500ms);
  ClockedManager manager(&m_termination);
  CManualClock& clock = manager.Clock();
  const uint64_t start = clock.Now();
  manager->StartThreads();
  const GUID guid = manager->AddDevice(NewDevice(*sim, "Slow"), true, 0);
  ASSERT_TRUE(clock.WaitForDeadline(start + 30000));
  clock.AdvanceTo(start + 30000);
  // The step waits 10 ms for the connection thread, then the pass goes on without it; the pass
  // that follows at once polls it again.
  ASSERT_TRUE(clock.WaitForDeadline(start + 30010));
  clock.AdvanceTo(start + 30010);
  ASSERT_TRUE(clock.WaitForDeadline(start + 30020));
  clock.AdvanceTo(start + 30020);
  // The passes go on without the slow device. The wait of no length began at 30010 and the pass
  // after it took 10 ms, so the next wait lasts 30000 - 10 = 29990 ms and runs from 30020 to
  // 60010.
  ASSERT_TRUE(clock.WaitForDeadline(start + 60010));
  clock.Advance(500);
  ASSERT_TRUE(manager->RemoveDevice(&guid));
  ASSERT_TRUE(m_termination.WaitFor([](const auto& r) { return !r.empty(); }));
  const auto progress = m_termination.Of("t-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress[0].code, 1);
  EXPECT_EQ(progress[0].channel, progress[0].extra);  // smallest == largest: one attempt
  // The clock stands at 30020 + 500 = 30520 when the device is removed, and the attempt began at
  // 30000: 30520 - 30000 = 520.
  EXPECT_EQ(progress[0].channel, 520);  // since the attempt began at 30000
  // The device can be finished only when its delayed attempt has ended, so the clock is kept
  // moving until then.
  ASSERT_TRUE(clock.RunUntil([&] { return m_termination.Count("t-finished") == 1; }));
}

TEST_F(DeviceManagerTest, ARemovedDeviceIsNeverReachedThroughTheDroppedQueue) {
  CDeviceManager manager(&m_termination);
  // The listener also plays the host, which is where the requests to release viewers arrive.
  manager.SetHost(&listener);
  manager.AddDeviceOperateCallback(&listener);
  const GUID a = manager.AddDevice(NewDevice("10.0.0.1", 1, "A"), true, 0);
  const GUID b = manager.AddDevice(NewDevice("10.0.0.2", 1, "B"), true, 0);

  manager.QueueDroppedDevice(a);
  manager.QueueDroppedDevice(b);
  manager.QueueDroppedDevice(a);
  ASSERT_TRUE(manager.RemoveDevice(&a));
  // Both entries of A were taken out, leaving the one of B. The queue holds GUIDs, so a removed
  // device would otherwise stay named in it.
  EXPECT_EQ(manager.GetDroppedQueueSize(), 1);  // removal took A out
  listener.Clear();

  // A drop raced in after the removal finds no device.
  manager.QueueDroppedDevice(a);
  // Handles the oldest entry and returns how many are left: B is handled with A still queued, so
  // 1. The second call takes A, and the third finds the queue empty; both return 0.
  EXPECT_EQ(manager.ProcessDisconnection(), 1);
  EXPECT_EQ(manager.ProcessDisconnection(), 0);
  EXPECT_EQ(manager.ProcessDisconnection(), 0);
  EXPECT_EQ(Sequence(listener.Of("connection")), (std::vector<std::string>{"connection 10002 B 0"}));
  EXPECT_EQ(listener.Count("channel", OPERATE_CHANNEL_DELETE, &b), 1);
  EXPECT_EQ(listener.Count("connection", -1, &a), 0);
  // Viewers of both are released: device panes by identity, label panes by device.
  const auto viewers = listener.Of("viewer");
  // Two requests for B and two for A, although A is no longer registered: the viewers are released
  // by GUID and need no device. The first two checked here belong to B.
  ASSERT_EQ(viewers.size(), 4u);
  EXPECT_EQ(viewers[0].code, IDeviceManagerHost::kPaneTypeDevice);
  EXPECT_EQ(viewers[0].text, Guid_ToString(b));
  EXPECT_EQ(viewers[0].channel, -1);
  EXPECT_EQ(viewers[1].code, IDeviceManagerHost::kPaneTypeLabel);
  EXPECT_EQ(viewers[1].text, "<null>");
  EXPECT_EQ(viewers[1].device, b);
}

TEST_F(DeviceManagerTest, TwoDropsOfOneDeviceAreHandledTwice) {
  CDeviceManager manager(&m_termination);
  manager.AddDeviceOperateCallback(&listener);
  const GUID a = manager.AddDevice(NewDevice("10.0.0.1", 1, "A"), true, 0);
  manager.QueueDroppedDevice(a);
  manager.QueueDroppedDevice(a);
  EXPECT_EQ(manager.ProcessDisconnection(), 1);
  EXPECT_EQ(manager.ProcessDisconnection(), 0);
  // The queue does not merge equal entries, so a listener must accept two disconnected reports for
  // one device without a connected one between them.
  EXPECT_EQ(listener.Count("connection", CONNECT_STATE_DISCONNECTED, &a), 2);
  EXPECT_TRUE(manager.IsDeviceConnected(&a) == false);
}

TEST_F(DeviceManagerTest, ALostConnectionIsReportedAndTheDeviceReconnects) {
  auto sim = StartRecorder(2);
  CDeviceTiming timing;
  // Twenty milliseconds on the real clock, so the device comes back quickly after the drop without
  // a manual clock.
  timing.normalPeriodMs = 20;
  timing.fastPeriodMs = 20;
  CDeviceRuntime runtime;
  runtime.timing = timing;
  CDeviceManager manager(&m_termination, &runtime);
  manager.SetHost(&listener);
  manager.AddDeviceOperateCallback(&listener);
  const GUID guid = manager.AddDevice(NewDevice(*sim, "Drop"), true, 0);
  manager.AddDeviceStatusCallback(&guid, &status);
  manager.StartThreads();
  ASSERT_TRUE(listener.WaitFor([](const auto& r) {
    return std::count_if(r.begin(), r.end(), [](const auto& x) { return x.code == OPERATE_CHANNEL_ADD; }) == 2;
  }));
  // Forgets the first connection, so the wait after the drop counts the two channels of the second
  // one from zero.
  listener.Clear();

  sim->DropConnections();
  ASSERT_TRUE(listener.WaitFor([](const auto& r) {
    return std::count_if(r.begin(), r.end(), [](const auto& x) { return x.code == OPERATE_CHANNEL_ADD; }) == 2;
  }));
  // Stopping the manager adds the reports of the removal behind those of the reconnect, which is
  // why only the first seven lines are compared.
  manager.Shutdown();
  const auto seq = Sequence(listener.Reports());
  ASSERT_GE(seq.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(seq.begin(), seq.begin() + 7),
            (std::vector<std::string>{"connection 10002 Drop 0", "channel 20004 Drop -1", "viewer 1 <null> -1",
                                      "viewer 5 <null> -1", "connection 10001 Drop 0", "channel 20001 Drop 0",
                                      "channel 20001 Drop 1"}));
  const auto statuses = status.Of("status");
  // Later status reports may follow from the shutdown, so the test asks for at least three and
  // checks the first three in order.
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses[0].code, DEVICE_STATUS_CONNECTED);
  EXPECT_EQ(statuses[1].code, DEVICE_STATUS_DISCONNECTED);
  EXPECT_EQ(statuses[2].code, DEVICE_STATUS_CONNECTED);
}

// With a key, a device keeps its password only in the stored form, bound to its address, port
// and account, and opens it for each login: the first and the one after the recorder dropped it.
// The duplicate check compares the passwords themselves, not two stored forms.
TEST_F(DeviceManagerTest, ADeviceKeepsOnlyItsStoredPasswordAndLogsInWithItAgainAfterADrop) {
  CFileKeyStore keys(m_pins.Path());
  CPasswordCipher cipher(nullptr, &keys);
  ASSERT_TRUE(cipher.LoadKey());
  DeviceLists_SetPasswordCipher(&cipher);
  struct Unset {
    ~Unset() { DeviceLists_SetPasswordCipher(nullptr); }
  } unset;
  auto sim = StartRecorder(1);
  const recordersim::RecorderConfig& config = sim->Config();
  const CDeviceRuntime runtime = Rhythm(20);
  CDeviceManager manager(&m_termination, &runtime);
  manager.AddDeviceOperateCallback(&listener);
  const GUID guid = manager.AddDevice(NewDevice(*sim, "Kept"), true, 0);
  ASSERT_NE(guid, GUID_NULL);
  EXPECT_EQ(manager.AddDevice(NewDevice(*sim, "Again"), true, 0), GUID_NULL);
  auto expectOnlyTheStoredForm = [&] {
    CDevice copy;
    ASSERT_TRUE(manager.GetDeviceByAddress(config.address, sim->Port(), &copy));
    const std::string& kept = copy.m_account.m_password;
    EXPECT_TRUE(kept.starts_with(CPasswordCipher::kBoundPrefix)) << kept;
    EXPECT_EQ(kept.find(config.password), std::string::npos);
    std::string plain;
    EXPECT_EQ(cipher.Decrypt(kept, CPasswordBinding{config.address, sim->Port(), config.account}, plain),
              CPasswordCipher::DecryptResult::Decrypted);
    EXPECT_EQ(plain, config.password);
  };
  expectOnlyTheStoredForm();

  manager.StartThreads();
  ASSERT_TRUE(listener.WaitFor([](const auto& r) {
    return std::count_if(r.begin(), r.end(), [](const auto& x) { return x.code == OPERATE_CHANNEL_ADD; }) == 1;
  }));
  EXPECT_TRUE(manager.IsDeviceConnected(&guid));
  expectOnlyTheStoredForm();

  listener.Clear();
  sim->DropConnections();
  ASSERT_TRUE(listener.WaitFor([](const auto& r) {
    return std::count_if(r.begin(), r.end(), [](const auto& x) { return x.code == OPERATE_CHANNEL_ADD; }) == 1;
  }));
  EXPECT_TRUE(manager.IsDeviceConnected(&guid));
  EXPECT_EQ(sim->GetStats().logins, 2);
  expectOnlyTheStoredForm();
  manager.Shutdown();
}

// A kept password that no longer opens (the key that stored it is gone) sends nothing and says
// why, as an unreadable password from the device list does.
TEST_F(DeviceManagerTest, AKeptPasswordThatNoLongerOpensIsNeverSent) {
  auto sim = StartRecorder(1);
  CFileKeyStore firstKeys(m_pins.Path() + "/first"), otherKeys(m_pins.Path() + "/other");
  CPasswordCipher first(nullptr, &firstKeys), other(nullptr, &otherKeys);
  ASSERT_TRUE(first.LoadKey());
  ASSERT_TRUE(other.LoadKey());
  struct Unset {
    ~Unset() { DeviceLists_SetPasswordCipher(nullptr); }
  } unset;
  DeviceLists_SetPasswordCipher(&first);
  std::unique_ptr<CDevice> device(NewDevice(*sim, "Lost key"));
  ASSERT_TRUE(device->m_account.m_password.starts_with(CPasswordCipher::kBoundPrefix));

  DeviceLists_SetPasswordCipher(&other);
  EXPECT_FALSE(device->Connect());
  EXPECT_EQ(device->GetConnectReason(), "The stored password cannot be read: enter it again");
  EXPECT_EQ(sim->GetStats().totalConnections, 0);
}

// A data service that answers as told and records what it was asked.
class CFakeDataService : public IDeviceDataService {
 public:
  void SetRequest(int slot, const GUID& device) override {
    std::lock_guard lock(m_mutex);
    m_slots[slot] = device;
  }
  GUID GetRequest(int slot) override {
    std::lock_guard lock(m_mutex);
    return m_slots[slot];
  }
  // The entry is logged in any case, but the slot is emptied only if it still holds the answered
  // device. A request for another device that came in meanwhile stays in place.
  void ClearRequest(int slot, const GUID& answered) override {
    std::lock_guard lock(m_mutex);
    m_log.push_back("clear" + std::to_string(slot) + " " + Guid_ToString(answered));
    m_changed.notify_all();
    if (m_slots[slot] == answered) m_slots[slot] = GUID_NULL;
  }
  ~CFakeDataService() override = default;
  bool RequestLogList(CDevice& device) override {
    std::lock_guard lock(m_mutex);
    m_log.push_back("logs " + device.m_identity.m_alias);
    return m_logsOk;
  }
  bool GetRecordedList(CDevice& device, std::vector<CRecordedRange>& out) override {
    std::lock_guard lock(m_mutex);
    m_log.push_back("ranges " + device.m_identity.m_alias);
    // A successful answer holds exactly one range, from 03:00 to 04:00, which is where the 1 in
    // the expected "deliver A 1" comes from.
    if (m_rangesOk) out.push_back({COleDateTime(2026, 1, 2, 3, 0, 0), COleDateTime(2026, 1, 2, 4, 0, 0)});
    return m_rangesOk;
  }
  void DeliverRecordedRanges(const CDeviceReportInfo& device, const std::vector<CRecordedRange>& ranges) override {
    std::lock_guard lock(m_mutex);
    m_log.push_back("deliver " + device.alias + " " + std::to_string(ranges.size()));
  }
  void DeliverLogList(const CDeviceReportInfo& device, const std::vector<CDeviceLogEntry>& entries) override {
    std::lock_guard lock(m_mutex);
    m_log.push_back("loglist " + device.alias + " " + std::to_string(entries.size()));
  }
  // The alias sits between the GUID and the colon. A device that is not registered has none, which
  // leaves "error", the GUID and then " : ".
  void NotifyDataError(const CDeviceReportInfo& device, const std::string& message) override {
    std::lock_guard lock(m_mutex);
    m_log.push_back("error " + Guid_ToString(device.guid) + " " + device.alias + ": " + message);
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(m_mutex);
    return m_log;
  }
  // In this class only ClearRequest notifies, so the waiter wakes when a request has been
  // completed. Ask for a count that the clear entry brings about; otherwise the call lasts the
  // full ten seconds before it looks again.
  bool WaitForLog(size_t entries) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 10s, [&] { return m_log.size() >= entries; });
  }
  void ClearLog() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Slot 0 holds the device whose log list is wanted and slot 1 the one whose recorded ranges are
  // wanted.
  GUID m_slots[2];
  bool m_logsOk = true;
  bool m_rangesOk = true;
  std::vector<std::string> m_log;

  // Fills both slots with 0xFF bytes, the state before any request. A slot that was answered holds
  // GUID_NULL instead, so there are two values that mean nothing is pending.
  CFakeDataService() {
    GUID none;
    none.Data1 = 0xFFFFFFFFu;
    none.Data2 = none.Data3 = 0xFFFF;
    for (auto& b : none.Data4) b = 0xFF;
    m_slots[0] = m_slots[1] = none;
  }
};

TEST_F(DeviceManagerTest, DataRequestsAnswerOrReportTheFailureForTheDevice) {
  CDeviceManager manager(&m_termination);
  CFakeDataService service;
  manager.SetDataService(&service);
  const GUID a = manager.AddDevice(NewDevice("10.0.0.1", 1, "A"), true, 0);
  const std::string ga = Guid_ToString(a);

  // Nothing asked yet (all 0xFF): nothing served.
  EXPECT_EQ(manager.ProcessDataRequest(0), 1);
  EXPECT_TRUE(service.Log().empty());

  service.SetRequest(1, a);
  manager.ProcessDataRequest(1);
  // The slot is cleared after the ranges have been delivered, so a waiter that sees the clear
  // entry also finds the delivery in the log.
  EXPECT_EQ(service.Log(), (std::vector<std::string>{"ranges A", "deliver A 1", "clear1 " + ga}));
  service.ClearLog();

  service.m_rangesOk = false;
  service.SetRequest(1, a);
  manager.ProcessDataRequest(1);
  ASSERT_EQ(service.Log().size(), 3u);
  // rfind with position 0 matches only at the start of the string, so the check fixes the device
  // and leaves the wording of the message open.
  EXPECT_EQ(service.Log()[1].rfind("error " + ga + " A: ", 0), 0u);
  EXPECT_EQ(service.Log()[2], "clear1 " + ga);
  service.ClearLog();

  // A log request that could not be sent is reported, and its slot freed.
  service.m_logsOk = false;
  service.SetRequest(0, a);
  manager.ProcessDataRequest(0);
  ASSERT_EQ(service.Log().size(), 3u);
  EXPECT_EQ(service.Log()[0], "logs A");
  EXPECT_EQ(service.Log()[1].rfind("error " + ga, 0), 0u);
  EXPECT_EQ(service.Log()[2], "clear0 " + ga);
  service.ClearLog();

  // A sent log request leaves the slot for the answer.
  service.m_logsOk = true;
  service.SetRequest(0, a);
  manager.ProcessDataRequest(0);
  EXPECT_EQ(service.Log(), (std::vector<std::string>{"logs A"}));
  service.ClearLog();

  // A device that is not registered: reported by its GUID.
  const GUID missing = Guid_NewRandom();
  service.SetRequest(1, missing);
  manager.ProcessDataRequest(1);
  // Two entries and no "ranges" among them: without a registered device the service is not asked,
  // but the failure is still reported and the slot freed.
  ASSERT_EQ(service.Log().size(), 2u);
  EXPECT_EQ(service.Log()[0].rfind("error " + Guid_ToString(missing) + " : ", 0), 0u);
  EXPECT_EQ(service.Log()[1], "clear1 " + Guid_ToString(missing));
}

TEST_F(DeviceManagerTest, TheDataThreadServesRequestsByTheirEvents) {
  CDeviceManager manager(&m_termination);
  CFakeDataService service;
  manager.SetDataService(&service);
  const GUID a = manager.AddDevice(NewDevice("10.0.0.1", 1, "A"), true, 0);
  manager.StartThreads();
  ASSERT_TRUE(manager.RequestRecordedList(&a));
  // Ranges, delivery and clear make three entries, written on the data thread; the clear comes
  // last and wakes this wait.
  ASSERT_TRUE(service.WaitForLog(3));
  EXPECT_EQ(service.Log(), (std::vector<std::string>{"ranges A", "deliver A 1", "clear1 " + Guid_ToString(a)}));
}

// Asks the recorder for its log list and holds the delivering SDK handler until released.
class CBlockingLogService : public CFakeDataService {
 public:
  bool RequestLogList(CDevice& device) override {
    // The peer is fetched and used under the device's lock, so it cannot be taken away between the
    // null check and the request. An unconnected device has no peer and the request counts as not
    // sent.
    CAdvSyncObjectLocker lock(&device.Mutex());
    linkvane::Peer* peer = device.GetPeerLocked();
    return peer != nullptr && static_cast<bool>(peer->GetLogList());
  }
  // Runs on the thread that delivers the answer and parks it there without a time limit, so the
  // test must call Release. Waiting on the condition variable gives up the mutex, which lets
  // WaitInHandler and Release get in.
  void DeliverLogList(const CDeviceReportInfo&, const std::vector<CDeviceLogEntry>&) override {
    std::unique_lock lock(m_mutex);
    m_inHandler = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_release; });
  }
  bool WaitInHandler() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 10s, [&] { return m_inHandler; });
  }
  void Release() {
    std::lock_guard lock(m_mutex);
    m_release = true;
    m_changed.notify_all();
  }
  bool m_inHandler = false;
  bool m_release = false;
};

TEST_F(DeviceManagerTest, ARemovedDeviceIsFreedOnlyAfterItsRunningSdkHandlerReturned) {
  auto sim = StartRecorder(1);
  CDeviceRuntime runtime;
  // A short cycle on the real clock, so the three waiting reports below come within a fraction of
  // a second.
  runtime.timing.terminationCycleMs = 20;
  CBlockingLogService service;
  {
    // The service is declared outside this block and the manager inside it, so the manager is gone
    // before the service it calls.
    CDeviceManager manager(&m_termination, &runtime);
    manager.SetDataService(&service);
    const GUID guid = manager.AddDevice(NewDevice(*sim, "Logs"), true, 0);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!manager.IsDeviceConnected(&guid) && std::chrono::steady_clock::now() < until) manager.ReconnectPass(0);
    ASSERT_TRUE(manager.IsDeviceConnected(&guid));
    // Started only now because the test thread itself ran the reconnect passes above; after this
    // point the manager's own threads take over.
    manager.StartThreads();
    ASSERT_TRUE(manager.RequestLogList(&guid));
    ASSERT_TRUE(service.WaitInHandler());  // an SDK thread now runs inside the device's handler

    ASSERT_TRUE(manager.RemoveDevice(&guid));
    // The close ends at once, but the device stays while the handler runs.
    ASSERT_TRUE(m_termination.WaitFor([](const auto& r) {
      // Three waiting reports mean that several termination cycles have looked at the device and
      // left it alone, which a single report would not show.
      return std::count_if(r.begin(), r.end(), [](const auto& x) { return x.kind == "t-waiting"; }) >= 3;
    }));
    EXPECT_EQ(m_termination.Count("t-finished"), 0);
    EXPECT_EQ(manager.GetTerminationCount(), 1);

    service.Release();
    ASSERT_TRUE(m_termination.WaitFor([](const auto& r) {
      return std::count_if(r.begin(), r.end(), [](const auto& x) { return x.kind == "t-finished"; }) == 1;
    }));
    EXPECT_EQ(manager.GetTerminationCount(), 0);
  }
}

// Counts the labels that were reported as added. The counter is atomic because the reports come
// from the manager's threads while the test object belongs to the test thread.
class CLabelAdds : public ILabelOperateCallback {
 public:
  void OnLabelOperate(int op, const GUID*, int, const char*, int) override {
    if (op == OPERATE_ADD) ++m_adds;
  }
  void OnLabelChannelOperate(int, const GUID*, int, const GUID*, int, int, const char*, int, const char*, int,
                             const char*, const char*, int, int, int) override {}
  std::atomic<int> m_adds{0};
};

TEST_F(DeviceManagerTest, TeardownLetsTheRunningLabelOperationFinishBeforeTheRegistriesGo) {
  const std::string path = m_pins.Path() + "/DeviceLists.xml";
  ASSERT_TRUE(DeviceLists_CreateFile(path));
  CLabelAdds adds;
  {
    CDeviceManager manager(&m_termination);
    manager.InitLabels(path, nullptr);
    manager.Labels()->LabelReports().Add(&adds);
    manager.StartThreads();
    for (int i = 0; i < 10; ++i) {
      const std::string name = "Label " + std::to_string(i);
      // The return value names the category the operation was queued for; the label itself is
      // written later, on one of the manager's threads.
      EXPECT_EQ(manager.PushLabelOperate(OPERATE_ADD, nullptr, 0, nullptr, name.c_str(), 0), OPERATE_CATEGORY_LABEL);
    }
    // Destroyed at once: whatever ran, ran to its end on live registries.
  }
  std::vector<std::unique_ptr<CLabel>> stored;
  DeviceLists_ReadLabels(path, stored);
  // How many of the ten operations run before teardown is left open. If three ran, there must be
  // three labels in the file and three reports: an operation cut off halfway would make the
  // numbers differ.
  EXPECT_EQ(static_cast<int>(stored.size()), adds.m_adds.load());
}

}  // namespace

// A device whose stored password does not decrypt is listed but never logs in with an empty
// password; once its password is entered again it connects.
TEST_F(DeviceManagerTest, ADeviceWithAnUnreadablePasswordIsListedButNeverLogsIn) {
  auto sim = StartRecorder(1);
  const std::string folder = m_pins.Path() + "/lists";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/DeviceLists.xml";
  {
    CFileKeyStore keys(folder + "/first-key");
    CPasswordCipher cipher(nullptr, &keys);
    // The list functions use whichever cipher was set last. This one ends with the block, so
    // another is set before the file is read again, and nullptr is set once the reading is done.
    DeviceLists_SetPasswordCipher(&cipher);
    CDeviceListsDevice stored;
    stored.m_identity = CDeviceIdentity(sim->Config().address, sim->Port(), "Yard", -1);
    stored.m_account = CDeviceAccount(sim->Config().account, sim->Config().password);
    ASSERT_EQ(DeviceLists_WriteDevice(path, &stored, OPERATE_ADD, nullptr), 1);
  }
  // Another key: the value stays in the file but does not open.
  CFileKeyStore otherKeys(folder + "/other-key");
  CPasswordCipher other(nullptr, &otherKeys);
  DeviceLists_SetPasswordCipher(&other);
  std::vector<CDeviceListsDevice> devices;
  ASSERT_EQ(DeviceLists_ReadDevices(path, devices), 1);
  DeviceLists_SetPasswordCipher(nullptr);
  // Confirms the starting point: the entry was read and kept, with its password marked as
  // unreadable, and not dropped from the list.
  ASSERT_TRUE(devices[0].m_passwordUnreadable);

  CDeviceRuntime runtime = Rhythm(10);
  CDeviceManager manager(&m_termination, &runtime);
  manager.AddDeviceOperateCallback(&listener);
  // As start-up builds it from the list.
  const GUID guid = manager.AddDevice(new CDevice(devices[0].m_identity, devices[0].m_account), true, 0);
  ASSERT_NE(guid, GUID_NULL);
  EXPECT_EQ(listener.Count("operate", OPERATE_ADD, &guid), 1);
  manager.StartThreads();
  // One deadline for both polling loops of this test, so together they may take ten seconds.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (manager.GetReconnectPassCount() < 20 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(manager.GetReconnectPassCount(), 20);
  // Counts connections and not logins, so even opening a socket to the recorder would fail the
  // test.
  EXPECT_EQ(sim->GetStats().totalConnections, 0);
  EXPECT_FALSE(manager.IsDeviceConnected(&guid));

  // A modification that keeps the unreadable password changes nothing; a new password connects.
  CDeviceAccount kept = devices[0].m_account;
  ASSERT_TRUE(manager.ModifyDevice(CDevice(devices[0].m_identity, kept)));
  // Taken after the modification, so the ten passes waited for next are ones that saw the modified
  // device.
  const int passes = manager.GetReconnectPassCount();
  while (manager.GetReconnectPassCount() < passes + 10 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(sim->GetStats().totalConnections, 0);
  // Copies the stored account and replaces just the password, as when someone types it in again;
  // account name and the rest stay as they were read.
  CDeviceAccount entered = devices[0].m_account;
  entered.m_password = sim->Config().password;
  CDeviceIdentity identity = devices[0].m_identity;
  ASSERT_TRUE(manager.ModifyDevice(CDevice(identity, entered)));
  ASSERT_TRUE(listener.WaitFor([&](const auto& r) {
    return std::count_if(r.begin(), r.end(), [&](const auto& x) {
      return x.kind == "connection" && x.code == CONNECT_STATE_CONNECTED && x.device == guid;
    }) == 1;
  }));
  EXPECT_TRUE(manager.IsDeviceConnected(&guid));
  EXPECT_EQ(sim->GetStats().logins, 1);
  manager.Shutdown();
}

namespace {

// Live video frames of one channel that reached a sink.
auto LiveVideo(int channel) {
  // Live frames carry GUID_NULL as their stream. The channel is captured by value, so the
  // predicate can outlive the call that made it.
  return [channel](const streamstest::CFrame& f) { return f.video && f.stream == GUID_NULL && f.channel == channel; };
}

}  // namespace

// The connection is lost after the login and before the reconnect pass takes it over: nobody
// listened yet, so the attempt must count as failed, and the next one brings frames.
TEST_F(DeviceManagerTest, AConnectionLostBeforeItIsTakenOverIsRetriedAndFramesFlow) {
  auto sim = StartRecorder(1);
  sim->SetConnectDelay(200ms);  // the login ends well inside the period
  // The attempt needs about 200 ms and the next regular pass comes about 1200 ms after the last,
  // which leaves roughly a second in which the login is done but not yet taken over.
  CDeviceRuntime runtime = Rhythm(1200);
  CDeviceManager manager(&m_termination, &runtime);
  const GUID guid = manager.AddDevice(NewDevice(*sim, "Late"), true, 0);
  manager.AddDeviceStatusCallback(&guid, &status);
  streamstest::CCountingSink sink;
  manager.AddDeviceStreamCallback(&guid, nullptr, &sink);
  // Asked for before there is a connection: the request is remembered, and the stream starts once
  // a pass has taken a connection over.
  ASSERT_TRUE(manager.StartLiveStream(&guid, 1, 0, true));
  manager.StartThreads();

  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().logins >= 1; }, 10s));
  sim->DropConnections();  // before the next pass collects the connection thread
  // The retry should not be slowed down as well; the delay was needed only to place the first
  // login between two passes.
  sim->SetConnectDelay(0ms);

  ASSERT_TRUE(sink.WaitForCount(LiveVideo(0), 3, 20s)) << "no frames after the lost attempt";
  EXPECT_TRUE(manager.IsDeviceConnected(&guid));
  // The lost attempt logged in once and the retry once more, so there are at least two.
  EXPECT_GE(sim->GetStats().logins, 2);
  const auto statuses = status.Of("status");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front().code, DEVICE_STATUS_CONNECT_FAILED);  // the lost attempt
  // The lost connection was never reported as connected, so reporting a disconnection for it would
  // confuse a listener that pairs the two.
  EXPECT_EQ(status.Count("status", DEVICE_STATUS_DISCONNECTED), 0);
  manager.Shutdown();
}

// A recorder that goes silent right after its login keeps the reconnect thread in the stream
// start for seconds; calls from the UI side must not wait for it.
TEST_F(DeviceManagerTest, AStallingRecorderDoesNotHoldUpTheManagerCallsOfTheUi) {
  auto sim = StartRecorder(1);
  auto other = StartRecorder(1, 7);
  sim->SetConnectDelay(200ms);
  CDeviceRuntime runtime = Rhythm(1200);
  CDeviceManager manager(&m_termination, &runtime);
  const GUID guid = manager.AddDevice(NewDevice(*sim, "Stall"), true, 0);
  const GUID second = manager.AddDevice(NewDevice(*other, "Other"), true, 0);
  // Takes one live reference on channel 0 that is never returned, which is the 1 expected in the
  // counts at the end.
  ASSERT_TRUE(manager.StartLiveStream(&guid, 1, 0, true));
  manager.StartThreads();
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().logins >= 1; }, 10s));
  std::this_thread::sleep_for(200ms);  // the login reply reaches the client (the pass is later)
  sim->SetStall(true);  // logged in, now silent: the stream start waits for an answer

  // Across the next pass (which takes the connection over and starts its stream).
  auto slowest = std::chrono::steady_clock::duration::zero();
  bool takenOver = false;  // the window saw the pass take the connection over
  // Four seconds cover the next pass at a period of 1200 ms, so the calls are timed before, during
  // and after the takeover.
  const auto until = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < until) {
    const auto before = std::chrono::steady_clock::now();
    // The call stands on the left of the || so that it is made, and timed, in each round; the
    // other way round it would be skipped once the flag is set.
    takenOver = manager.IsDeviceConnected(&guid) || takenOver;
    manager.IsDeviceConnected(&second);
    manager.GetDeviceCount(true);
    manager.GetLiveStreamProfile(&second);  // a stream forwarder of another device
    // The stalled device's own stream calls: the counts follow at once, the recorder later.
    manager.StartLiveStream(&guid, 1, 1, true);
    manager.ApplyLiveAudioRef(&guid, true, 1, false, 0);
    manager.SetLiveStreamProfile(&guid, 1);
    manager.ApplyLiveAudioRef(&guid, false, 1, false, 0);
    manager.StopLiveStream(&guid, 1);
    // Keeps the worst round and not an average, since a single blocked call is what a user would
    // notice.
    slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(slowest, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
  // Without this check the test would also pass if the connection had never been taken over and
  // nothing had stalled.
  EXPECT_TRUE(takenOver);
  int video[2] = {}, audio[2] = {};
  manager.GetLiveVideoRefCounts(&guid, video, 2);
  manager.GetLiveAudioRefCounts(&guid, audio, 2);
  // Each round took one video and one audio reference on channel 1 and gave both back, so channel
  // 1 ends at 0 and channel 0 keeps its first reference.
  EXPECT_EQ(video[0], 1);
  EXPECT_EQ(video[1], 0);
  EXPECT_EQ(audio[1], 0);
  // Lets the recorder answer again, so the shutdown does not have to wait for the silent
  // connection.
  sim->SetStall(false);
  manager.Shutdown();
}

// A drop queued for a connection that a modification then closed must not close the fresh
// connection the next pass opened.
TEST_F(DeviceManagerTest, AStaleDropAfterAModificationLeavesTheNewConnection) {
  auto sim = StartRecorder(2);
  CDeviceRuntime runtime = Rhythm(30000);
  // StartThreads is not called, so the queued drop stays where it is until the test handles it;
  // with a disconnect thread running, the order needed here could not be arranged.
  CDeviceManager manager(&m_termination, &runtime);
  manager.SetHost(&listener);
  manager.AddDeviceOperateCallback(&listener);
  const GUID guid = streamstest::AddConnected(manager, *sim);
  ASSERT_NE(guid, GUID_NULL);

  sim->DropConnections();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (manager.GetDroppedQueueSize() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(manager.GetDroppedQueueSize(), 1);  // the drop waits for the disconnect thread
  // Same address and port, so the same device is modified. The modification closes the lost
  // connection itself, which makes the queued drop out of date.
  ASSERT_TRUE(manager.ModifyDevice(
      CDevice(sim->Config().address, sim->Port(), "Renamed", sim->Config().account, sim->Config().password, 1)));
  ASSERT_TRUE(streamstest::ConnectWithin(manager, guid));
  // Waits until the recorder has one open connection, the new one, so the check after the stale
  // drop has a firm starting point.
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().openConnections == 1; }, 10s));
  listener.Clear();

  EXPECT_EQ(manager.ProcessDisconnection(), 0);  // the stale drop
  EXPECT_TRUE(manager.IsDeviceConnected(&guid));
  EXPECT_EQ(manager.GetChannelCount(&guid), 2);
  EXPECT_EQ(listener.Count("connection"), 0);
  EXPECT_EQ(listener.Count("viewer"), 0);
  // Gives a close that was wrongly started time to reach the recorder before the open connections
  // are counted.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sim->GetStats().openConnections, 1);

  // A loss of the new connection is still handled.
  sim->DropConnections();
  // The first deadline may be partly used up by now, so it is extended by ten seconds.
  while (manager.GetDroppedQueueSize() == 0 && std::chrono::steady_clock::now() < until + 10s) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(manager.ProcessDisconnection(), 0);
  EXPECT_FALSE(manager.IsDeviceConnected(&guid));
  // A drop that belongs to the current connection does close it and is reported once, so the stale
  // entry was ignored for its age and not because drops of this device are ignored from then on.
  EXPECT_EQ(listener.Count("connection", CONNECT_STATE_DISCONNECTED, &guid), 1);
}

// ---- a connection attempt still in its handshake ----

std::chrono::milliseconds TimeOf(const std::function<void()>& call) {
  const auto before = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
}

// The window's calls for a device whose recorder holds the reconnect thread's attempt before
// the TLS handshake; the slowest of them.
std::chrono::milliseconds SlowestWindowCalls(CDeviceManager& manager, const GUID& guid,
                                             std::chrono::milliseconds span) {
  std::chrono::milliseconds slowest{0};
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    slowest = std::max(slowest, TimeOf([&] {
                         manager.IsDeviceConnected(&guid);
                         manager.GetChannelCount(&guid);
                         manager.GetDeviceConnectReason(&guid);
                         manager.StartLiveStream(&guid, 0, 0, true);
                         manager.StopLiveStream(&guid, 0);
                         manager.IsLiveStreamStarted(&guid);
                       }));
    std::this_thread::sleep_for(10ms);
  }
  return slowest;
}

// A modification during the handshake answers at once, and the attempt made with the old
// password is never taken over: the device goes on with the new one (here refused). A removal
// during the next attempt's handshake answers at once too, and the device is freed without
// waiting for the recorder to finish the handshake.
TEST_F(DeviceManagerTest, ModifyingOrRemovingADeviceInItsHandshakeNeitherWaitsNorTakesOverTheOldAttempt) {
  auto sim = StartRecorder(1);
  sim->SetConnectDelay(3s);  // under the 5 s connect time-out: the old attempt would log in
  CDeviceRuntime runtime = Rhythm(100);
  CDeviceManager manager(&m_termination, &runtime);
  manager.AddDeviceOperateCallback(&listener);
  const GUID guid = manager.AddDevice(NewDevice(*sim, "Slow"), true, 0);
  manager.AddDeviceStatusCallback(&guid, &status);
  manager.StartThreads();
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().totalConnections == 1; }, 10s));
  const auto before = SlowestWindowCalls(manager, guid, 300ms);
  EXPECT_LT(before, 1s) << before.count() << " ms";

  const CDevice changed(sim->Config().address, sim->Port(), "Renamed", sim->Config().account, "wrong", 1);
  const auto modify = TimeOf([&] { EXPECT_TRUE(manager.ModifyDevice(changed)); });
  EXPECT_LT(modify, 1s) << modify.count() << " ms";
  const auto after = SlowestWindowCalls(manager, guid, 300ms);
  EXPECT_LT(after, 1s) << after.count() << " ms";
  ASSERT_TRUE(status.WaitFor([](const auto& reports) {
    for (const CRecordedReport& r : reports) {
      if (r.kind == "error" && r.text == "Wrong account or password") return true;
    }
    return false;
  }, 20s));
  EXPECT_FALSE(manager.IsDeviceConnected(&guid));
  EXPECT_EQ(status.Count("status", DEVICE_STATUS_CONNECTED), 0);
  EXPECT_EQ(listener.Count("connection", CONNECT_STATE_CONNECTED), 0);
  EXPECT_EQ(sim->GetStats().logins, 0);  // the old attempt was called off, not left to log in
  EXPECT_EQ(status.Count("error"), 1);    // the called-off attempt's failure is no reason row

  // The next attempt is in its handshake again.
  const int accepted = sim->GetStats().totalConnections;
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().totalConnections > accepted; }, 10s));
  const auto removal = TimeOf([&] { EXPECT_TRUE(manager.RemoveDevice(&guid)); });
  EXPECT_LT(removal, 1s) << removal.count() << " ms";
  const auto removed = std::chrono::steady_clock::now();
  ASSERT_TRUE(m_termination.WaitFor([](const auto& r) {
    for (const CRecordedReport& report : r) {
      if (report.kind == "t-finished") return true;
    }
    return false;
  }, 20s));
  const auto freedAfter =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - removed);
  // A termination cycle or two (1 s each), not the 3 s the recorder holds the handshake.
  EXPECT_LT(freedAfter, 2500ms) << freedAfter.count() << " ms";
  EXPECT_EQ(manager.GetTerminationCount(), 0);
  manager.Shutdown();
}

// The program ends while an attempt is in its handshake: the attempt is called off, so the
// shutdown does not wait for the recorder.
TEST_F(DeviceManagerTest, ShutdownWithAnAttemptInItsHandshakeCallsItOff) {
  auto sim = StartRecorder(1);
  sim->SetConnectDelay(4s);
  CDeviceRuntime runtime = Rhythm(100);
  auto manager = std::make_unique<CDeviceManager>(&m_termination, &runtime);
  manager->AddDevice(NewDevice(*sim, "Slow"), true, 0);
  manager->StartThreads();
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().totalConnections == 1; }, 10s));
  const auto shutdown = TimeOf([&] {
    manager->Shutdown();
    manager.reset();
  });
  EXPECT_LT(shutdown, 1s) << shutdown.count() << " ms";
  EXPECT_EQ(sim->GetStats().logins, 0);
}

// With no close thread to be had, a removal closes the device on the calling thread: even then
// it does not wait for the attempt in its handshake, and the device is still finished.
TEST_F(DeviceManagerTest, ARemovalClosedInPlaceDoesNotWaitForTheHandshake) {
  auto sim = StartRecorder(1);
  sim->SetConnectDelay(3s);
  CDeviceRuntime runtime = Rhythm(100);
  std::atomic<bool> refuse{false};
  runtime.startThread = [&](std::function<void()> body) -> COrlaThread {
    if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return COrlaThread(std::move(body));
  };
  CDeviceManager manager(&m_termination, &runtime);
  const GUID guid = manager.AddDevice(NewDevice(*sim, "Slow"), true, 0);
  manager.StartThreads();
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().totalConnections == 1; }, 10s));
  refuse = true;
  const auto removal = TimeOf([&] { EXPECT_TRUE(manager.RemoveDevice(&guid)); });
  EXPECT_LT(removal, 1s) << removal.count() << " ms";
  refuse = false;
  ASSERT_TRUE(m_termination.WaitFor([](const auto& r) {
    for (const CRecordedReport& report : r) {
      if (report.kind == "t-finished") return true;
    }
    return false;
  }, 20s));
  EXPECT_EQ(sim->GetStats().logins, 0);
  manager.Shutdown();
}
