// Sixteen simulated recorders registered with the device manager: every one connects with its
// channels, connections drop at random and come back, and shutdown closes and deletes every
// device with the termination reports.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "device/DeviceManager.h"
#include "linkvane/Linkvane.h"
#include "recordersim/RecorderSim.h"

namespace {

using namespace std::chrono_literals;

struct Report {
  std::string kind;
  int code = 0;
  GUID device{};
  int channel = 0;
  std::string text;
};

// Records every report, from any thread.
class Recorder : public IDeviceOperateCallback,
                 public IDeviceStatusCallback,
                 public ITerminationProcessCallback,
                 public IDeviceManagerHost {
 public:
  void OnDeviceOperate(int op, const GUID* device, const char*, int, const char*) override {
    Add({"operate", op, device ? *device : GUID_NULL, 0, {}});
  }
  void OnDeviceChannelOperate(int op, const GUID* device, const char*, int, const char*, int channel,
                              const char* name) override {
    Add({"channel", op, *device, channel, name ? name : "<null>"});
  }
  void OnDeviceConnectionOperate(int state, const GUID* device, const char*, int, const char*) override {
    Add({"connection", state, *device, 0, {}});
  }
  void OnDeviceError(const GUID* device, const char*, int, const char*, const char* message) override {
    Add({"error", 0, *device, 0, message ? message : ""});
  }
  void OnDeviceConnectionStatus(const GUID* device, const char*, int, const char*, int status) override {
    Add({"status", status, *device, 0, {}});
  }
  void OnDeviceChannelEvent(const GUID* device, const char*, int, const char*, int channel, const char*,
                            int event) override {
    Add({"event", event, *device, channel, {}});
  }
  void OnTerminationBegin() override {}
  void OnTerminationWaiting(int count, const GUID* device, const char*, int, const char*) override {
    Add({"t-waiting", count, *device, 0, {}});
  }
  void OnTerminationFinished(int remaining) override { Add({"t-finished", remaining, GUID_NULL, 0, {}}); }
  void OnTerminationProgress(int count, int smallest, int largest) override {
    Add({"t-progress", count, GUID_NULL, smallest, std::to_string(largest)});
  }
  void OnTerminationBeginEx() override {}
  void PostViewerStreamData(int paneType, const GUID*, const COleDateTime*, const GUID* device, int) override {
    Add({"viewer", paneType, *device, 0, {}});
  }

  std::vector<Report> Of(const GUID& device) {
    std::lock_guard lock(m_mutex);
    std::vector<Report> out;
    for (const auto& r : m_reports) {
      if (r.device == device) out.push_back(r);
    }
    return out;
  }
  std::vector<Report> Kind(const std::string& kind) {
    std::lock_guard lock(m_mutex);
    std::vector<Report> out;
    for (const auto& r : m_reports) {
      if (r.kind == kind) out.push_back(r);
    }
    return out;
  }
  // Waits until `done` holds. It runs without the mutex (it reads the reports through the
  // locking getters), so a report that arrives while it runs moves the change counter, and the
  // wait ends at once and runs it again instead of sleeping past that report.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    uint64_t seen = Changes();
    for (;;) {
      if (done()) return true;
      std::unique_lock lock(m_mutex);
      if (!m_changed.wait_until(lock, deadline, [&] { return m_changes != seen; })) break;
      seen = m_changes;
    }
    return done();
  }

 private:
  uint64_t Changes() {
    std::lock_guard lock(m_mutex);
    return m_changes;
  }
  void Add(Report report) {
    {
      std::lock_guard lock(m_mutex);
      m_reports.push_back(std::move(report));
      ++m_changes;
    }
    m_changed.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_changes = 0;
  std::vector<Report> m_reports;
};

class PinFolder {
 public:
  PinFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orla-devint-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    linkvane::Peer::SetPinFolder(m_path);
  }
  ~PinFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }

 private:
  std::string m_path;
};

// Checks one device's operate reports: added, then connections and losses strictly in turn,
// each connection with its channels in order, and at the end the removal.
void CheckOperateOrder(const std::vector<Report>& reports, int channels, const std::string& who) {
  size_t i = 0;
  ASSERT_FALSE(reports.empty()) << who;
  EXPECT_EQ(reports[i].kind, "operate") << who;
  EXPECT_EQ(reports[i].code, OPERATE_ADD) << who;
  ++i;
  bool connected = false;
  int connections = 0;
  while (i < reports.size() && reports[i].kind == "connection") {
    if (reports[i].code == CONNECT_STATE_CONNECTED) {
      ASSERT_FALSE(connected) << who << " connected twice in a row at report " << i;
      connected = true;
      ++connections;
      ++i;
      for (int c = 0; c < channels; ++c, ++i) {
        ASSERT_LT(i, reports.size()) << who;
        EXPECT_EQ(reports[i].kind, "channel") << who;
        EXPECT_EQ(reports[i].code, OPERATE_CHANNEL_ADD) << who;
        EXPECT_EQ(reports[i].channel, c) << who;
        EXPECT_EQ(reports[i].text, "Camera " + std::to_string(c + 1)) << who;
      }
    } else {
      // A lost connection follows a connection.
      ASSERT_TRUE(connected) << who << " lost a connection it did not have at report " << i;
      connected = false;
      ++i;
      ASSERT_LT(i, reports.size()) << who;
      EXPECT_EQ(reports[i].kind, "channel") << who;
      EXPECT_EQ(reports[i].code, OPERATE_CHANNEL_DELETE) << who;
      EXPECT_EQ(reports[i].channel, -1) << who;
      ++i;
    }
  }
  EXPECT_TRUE(connected) << who << " was not connected at shutdown";
  EXPECT_GE(connections, 1) << who;
  // Removal: begin, then disconnected, channel delete and delete.
  const std::vector<std::pair<std::string, int>> tail = {{"operate", OPERATE_DELETE_BEGIN},
                                                         {"connection", CONNECT_STATE_DISCONNECTED},
                                                         {"channel", OPERATE_CHANNEL_DELETE},
                                                         {"operate", OPERATE_DELETE}};
  ASSERT_EQ(reports.size() - i, tail.size()) << who;
  for (const auto& [kind, code] : tail) {
    EXPECT_EQ(reports[i].kind, kind) << who << " report " << i;
    EXPECT_EQ(reports[i].code, code) << who << " report " << i;
    ++i;
  }
}

// The status reports of one device: every loss follows a connection, failed attempts only
// while not connected.
void CheckStatusOrder(const std::vector<Report>& reports, const std::string& who) {
  bool connected = false;
  int index = 0;
  for (const auto& r : reports) {
    if (r.kind != "status") continue;
    if (r.code == DEVICE_STATUS_CONNECTED) {
      EXPECT_FALSE(connected) << who << " status " << index;
      connected = true;
    } else if (r.code == DEVICE_STATUS_DISCONNECTED) {
      EXPECT_TRUE(connected) << who << " status " << index;
      connected = false;
    } else if (r.code == DEVICE_STATUS_CONNECT_FAILED) {
      EXPECT_FALSE(connected) << who << " status " << index;
    }
    ++index;
  }
  EXPECT_FALSE(connected) << who << " still connected after shutdown";
}

// A report that arrives while the condition is being checked must end the wait at once, not
// at its bound.
TEST(DeviceIntegrationTest, WaitSeesAReportThatArrivesDuringTheCheck) {
  Recorder recorder;
  int checks = 0;
  auto done = [&] {
    if (++checks == 1) {
      recorder.OnTerminationFinished(1);  // lands between this check and the wait
      return false;
    }
    return !recorder.Kind("t-finished").empty();
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(recorder.WaitFor(done, 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(checks, 2);
}

TEST(DeviceIntegrationTest, SixteenRecordersConnectSurviveDropsAndShutDownCleanly) {
  PinFolder pins;
  constexpr int kRecorders = 16;
  std::vector<std::unique_ptr<recordersim::SimRecorder>> sims;
  for (int i = 0; i < kRecorders; ++i) {
    recordersim::RecorderConfig config;
    config.channels = 1 + i % 4;
    config.serial = i + 1;
    config.mainStream = config.subStream = {160, 96};
    sims.push_back(std::make_unique<recordersim::SimRecorder>(config));
    ASSERT_TRUE(sims.back()->Start());
  }

  // Short rhythms keep the run to seconds; the product's values are checked by the unit tests.
  CDeviceRuntime runtime;
  runtime.timing.normalPeriodMs = 100;
  runtime.timing.fastPeriodMs = 30;
  runtime.timing.terminationCycleMs = 50;
  Recorder recorder;
  auto manager = std::make_unique<CDeviceManager>(&recorder, &runtime);
  manager->SetHost(&recorder);
  manager->AddDeviceOperateCallback(&recorder);
  std::vector<GUID> guids;
  for (int i = 0; i < kRecorders; ++i) {
    const auto& config = sims[static_cast<size_t>(i)]->Config();
    auto* device = new CDevice(config.address, sims[static_cast<size_t>(i)]->Port(), "NVR " + std::to_string(i),
                               config.account, config.password, i);
    const GUID guid = manager->AddDevice(device, true, 0);
    ASSERT_NE(guid, GUID_NULL);
    manager->AddDeviceStatusCallback(&guid, &recorder);
    guids.push_back(guid);
  }
  manager->StartThreads();
  manager->SetFastReconnect();

  auto channelAdds = [&](int i) {
    int n = 0;
    for (const auto& r : recorder.Of(guids[static_cast<size_t>(i)])) {
      if (r.kind == "channel" && r.code == OPERATE_CHANNEL_ADD) ++n;
    }
    return n;
  };
  auto connections = [&](int i) {
    int n = 0;
    for (const auto& r : recorder.Of(guids[static_cast<size_t>(i)])) {
      if (r.kind == "connection" && r.code == CONNECT_STATE_CONNECTED) ++n;
    }
    return n;
  };
  auto losses = [&](int i) {
    int n = 0;
    for (const auto& r : recorder.Of(guids[static_cast<size_t>(i)])) {
      if (r.kind == "connection" && r.code == CONNECT_STATE_DISCONNECTED) ++n;
    }
    return n;
  };
  auto allConnected = [&] {
    for (int i = 0; i < kRecorders; ++i) {
      if (!manager->IsDeviceConnected(&guids[static_cast<size_t>(i)])) return false;
      if (channelAdds(i) != connections(i) * (1 + i % 4)) return false;
    }
    return true;
  };
  ASSERT_TRUE(recorder.WaitFor(allConnected, 60s)) << "not every recorder connected";
  for (int i = 0; i < kRecorders; ++i) {
    EXPECT_EQ(manager->GetChannelCount(&guids[static_cast<size_t>(i)]), 1 + i % 4);
  }

  // Drops at random, sometimes several at once, each waited for until the loss is reported.
  std::mt19937 random(20261218);
  for (int round = 0; round < 24; ++round) {
    const int count = 1 + static_cast<int>(random() % 3);
    std::map<int, int> before;
    for (int k = 0; k < count; ++k) {
      const int i = static_cast<int>(random() % kRecorders);
      // Only a live connection can drop; one still coming back is left alone.
      if (before.count(i) || !manager->IsDeviceConnected(&guids[static_cast<size_t>(i)])) continue;
      before[i] = losses(i);
      sims[static_cast<size_t>(i)]->DropConnections();
    }
    ASSERT_TRUE(recorder.WaitFor(
        [&] {
          for (const auto& [i, n] : before) {
            if (losses(i) <= n) return false;
          }
          return true;
        },
        30s))
        << "round " << round;
    if (round % 4 == 3) {
      // Every few rounds all come back; in between, drops meet devices still reconnecting.
      ASSERT_TRUE(recorder.WaitFor(allConnected, 60s)) << "round " << round;
    }
  }
  ASSERT_TRUE(recorder.WaitFor(allConnected, 60s)) << "not every recorder came back";

  // Every device was connected, so the first removal took them all and the second, whose
  // answer Shutdown gives, found none.
  EXPECT_FALSE(manager->Shutdown());
  ASSERT_TRUE(recorder.WaitFor(
      [&] {
        const auto finished = recorder.Kind("t-finished");
        return finished.size() == kRecorders && finished.back().code == 0;
      },
      60s))
      << "the termination thread did not finish every device";
  manager.reset();

  const auto progress = recorder.Kind("t-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().code, kRecorders);
  const auto finished = recorder.Kind("t-finished");
  for (size_t k = 0; k < finished.size(); ++k) {
    EXPECT_EQ(finished[k].code, kRecorders - 1 - static_cast<int>(k));
  }
  for (int i = 0; i < kRecorders; ++i) {
    const std::string who = "recorder " + std::to_string(i);
    const auto reports = recorder.Of(guids[static_cast<size_t>(i)]);
    std::vector<Report> operate, viewers;
    for (const auto& r : reports) {
      if (r.kind == "operate" || r.kind == "channel" || r.kind == "connection") operate.push_back(r);
      if (r.kind == "viewer") viewers.push_back(r);
    }
    CheckOperateOrder(operate, 1 + i % 4, who);
    CheckStatusOrder(reports, who);
    // Each lost connection released the device's viewers in device and label panes.
    EXPECT_EQ(viewers.size(), 2u * static_cast<size_t>(losses(i) - 1)) << who;
  }
  for (auto& sim : sims) {
    EXPECT_TRUE(sim->WaitFor([&] { return sim->GetStats().openConnections == 0; }, 10s));
  }
  const auto deleteAll = recorder.Of(GUID_NULL);
  int deleteAllCount = 0;
  for (const auto& r : deleteAll) {
    if (r.kind == "operate" && r.code == OPERATE_DELETE_ALL) ++deleteAllCount;
  }
  EXPECT_EQ(deleteAllCount, 1);  // the connected devices went in the first call; none were left
}

}  // namespace
