// The soak of the Qt-free core: the device service with its threads, labels and the device-list
// file against 16 simulated recorders, driven at random for a bounded time with recorder faults,
// device and label work and stream references; checked at checkpoints and after shutdown.
// Runs under ThreadSanitizer, where the windows are not built.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "SoakCore.h"
#include "device/DeviceLists.h"
#include "foundation/KeyStore.h"
#include "foundation/PasswordCipher.h"
#include "foundation/Thread.h"
#include "linkvane/Linkvane.h"

namespace {

using namespace soak;

// What the host callbacks do for devices, without the windows: the file first, then the device
// service, and a removed device's label channels queued for deletion.
class CoreHost : public ISoakHost {
 public:
  CoreHost(CDeviceManager& manager, std::string path) : m_manager(manager), m_path(std::move(path)) {}
  CDeviceManager& Manager() override { return m_manager; }
  std::string ListsPath() override { return m_path; }

  // Answers the list id of the new device, -3 when the file refuses it or -4 when the device
  // service does. The probe has id -1; the id in use is the one that comes back in `stored`, so
  // file and service agree on it.
  int AddDevice(const std::string& address, int port, const std::string& alias, const std::string& account,
                const std::string& password) override {
    CDeviceListsDevice probe;
    probe.m_identity = CDeviceIdentity(address, port, alias, -1);
    probe.m_account = CDeviceAccount(account, password);
    CDeviceListsDevice stored;
    if (DeviceLists_WriteDevice(m_path, &probe, OPERATE_ADD, &stored) != 1) return -3;
    const GUID guid = m_manager.AddDeviceCopy(CDevice(stored.m_identity, stored.m_account));
    if (guid == GUID_NULL) {
      // Takes the record out again, so that the file does not list a device the service does not
      // have.
      DeviceLists_WriteDevice(m_path, &stored, OPERATE_DELETE, nullptr);
      return -4;
    }
    m_manager.SetFastReconnect();
    return stored.m_identity.m_id;
  }

  int ModifyDevice(int id, const std::string& address, int port, const std::string& alias, const std::string& account,
                   const std::string& password) override {
    const CDeviceIdentity probe(address, port, id);
    CDeviceListsDevice stored;
    // The stored record is needed twice: it supplies what the change keeps, and it is written back
    // when the service refuses the change.
    if (!DeviceLists_ReadDevice(m_path, &probe, stored)) return -2;
    CDeviceListsDevice changed = stored;
    // Address and port come from the stored record and not from the arguments, which only help to
    // find it. A modification therefore changes the alias and the account, not where the device
    // is.
    changed.m_identity = CDeviceIdentity(stored.m_identity.m_address, stored.m_identity.m_port, alias, id);
    changed.m_account = CDeviceAccount(account, password);
    // The copy took this flag from the old record, but the password now comes from the caller.
    changed.m_passwordUnreadable = false;
    if (DeviceLists_WriteDevice(m_path, &changed, OPERATE_MODIFY, nullptr) != 1) return -3;
    if (!m_manager.ModifyDevice(CDevice(changed.m_identity, changed.m_account))) {
      DeviceLists_WriteDevice(m_path, &stored, OPERATE_MODIFY, nullptr);
      return -4;
    }
    return id;
  }

  // Here the service goes before the file, so a refusal (-5) leaves the record in place. The
  // record is read beforehand because the deletion needs it, and the GUID is taken while the
  // device can still be looked up by address.
  int RemoveDevice(int id, const std::string& address, int port) override {
    CDevice registered;
    if (!m_manager.GetDeviceByAddress(address, port, &registered)) return -2;
    const GUID guid = registered.GetGUID();
    CDeviceListsDevice stored;
    const CDeviceIdentity probe(address, port, id);
    if (!DeviceLists_ReadDevice(m_path, &probe, stored)) return -3;
    if (!m_manager.RemoveDevice(&guid)) return -5;
    if (DeviceLists_WriteDevice(m_path, &stored, OPERATE_DELETE, nullptr) != 1) return -4;
    // The labels are looked up by the device's list id, while the queued deletions name it by
    // GUID. They are only queued here: the removal answers without waiting for the labels to
    // change, and a failed push does not alter the answer.
    std::vector<std::unique_ptr<CLabel>> held;
    m_manager.Labels()->GetLabelsOfDevice(id, held);
    for (auto label = held.rbegin(); label != held.rend(); ++label) {
      const CLabelChannelList& channels = (*label)->Channels();
      for (auto channel = channels.rbegin(); channel != channels.rend(); ++channel) {
        m_manager.PushLabelChannelOperate(OPERATE_CHANNEL_DELETE, nullptr, 0, &(*label)->m_guid,
                                          (*channel)->m_position, &guid, (*channel)->m_channelIndex, nullptr, 2, 0);
      }
    }
    return id;
  }

  bool QueueLabel(int op, const GUID* label, const std::string& name) override {
    // True means that the operation was queued, not that it has been carried out.
    return m_manager.PushLabelOperate(op, nullptr, 0, label, name.c_str(), 0) != 0;
  }
  bool QueueLabelChannel(int op, const GUID* label, int position, const GUID* device, int channel) override {
    return m_manager.PushLabelChannelOperate(op, nullptr, 0, label, position, device, channel, nullptr, 0, 0) != 0;
  }
  bool SwapLabelChannels(const GUID* label, int a, int b) override {
    // Goes straight to the label list, unlike the two operations above, which wait in the
    // manager's queue.
    return m_manager.Labels()->MoveLabelChannel(label, a, b, nullptr, 0);
  }
  // There is no event loop to run in this program; the device service works on its own threads, so
  // sleeping gives it time enough.
  void Pump(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

 private:
  CDeviceManager& m_manager;
  std::string m_path;
};

}  // namespace

// Exits with 0 when no check failed, 1 when one did, and 2 when the temporary folder could not be
// made. The seed is printed at the end, so that a run can be started again with the same random
// draws.
int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv, "core soak");
  Rng rng(options.seed);
  Checks checks;

  std::string pattern = (std::filesystem::temp_directory_path() / "orla-soak-core-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 2;
  const std::string dir = pattern;
  std::filesystem::create_directories(dir + "/pins");
  linkvane::Peer::SetPinFolder(dir + "/pins");
  const std::string lists = dir + "/DeviceLists.xml";
  DeviceLists_CreateFile(lists);
  CFileKeyStore keyFile(dir);
  CPasswordCipher cipher(nullptr, &keyFile);
  std::string keyError;
  // The key has to be loaded, and the cipher handed to the list functions, before the driver
  // writes its first device with a password. The cipher must then outlive the use of the lists,
  // until the null near the end takes it away.
  checks.Expect(cipher.LoadKey(&keyError), "no password key: " + keyError);
  DeviceLists_SetPasswordCipher(&cipher);

  // Counted before the manager exists, so the same count after shutdown means that the threads
  // started in between have ended.
  const int threadsBefore = Thread_GetRunningCount();
  CDeviceRuntime runtime;
  runtime.timing.normalPeriodMs = 1000;
  runtime.timing.fastPeriodMs = 200;
  runtime.timing.terminationCycleMs = 200;
  auto manager = std::make_unique<CDeviceManager>(nullptr, &runtime);
  manager->InitLabels(lists, nullptr);
  manager->StartThreads();
  {
    // Host and driver live in this block so that they are gone when the threads are counted after
    // it.
    CoreHost host(*manager, lists);
    CoreDriver driver(host, rng, checks, options.recorders, options.channels, true);
    // The list keeps the address of a member of the driver. It is taken out again further down,
    // while both the manager and the driver still exist.
    manager->Labels()->LabelReports().Add(&driver.Reports());
    const auto begin = Clock::now();
    const auto deadline = begin + std::chrono::seconds(options.seconds);
    if (driver.Start()) {
      long warm = driver.Quiesce(120000);
      std::printf("  start: %d recorders connected in %ld ms\n", options.recorders, warm);
      driver.CheckCore("start");
      const long residentWarm = ResidentKiB();
      // A fifth of the run, but at least 20 seconds: 600 seconds give phases of 120, while 60
      // seconds would give 12 and so use 20.
      const int phaseSeconds = std::max(20, options.seconds / 5);
      int checkpoint = 0;
      int steps = 0;
      long long longest = 0;
      while (Clock::now() < deadline && steps < 1000000) {
        // The last phase is cut at the deadline. The checks between phases use up running time
        // too, since the deadline was fixed before the first one.
        const auto phaseEnd = std::min(deadline, Clock::now() + std::chrono::seconds(phaseSeconds));
        while (Clock::now() < phaseEnd) {
          const auto took = Clock::now();
          const char* action = driver.Step();
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - took).count();
          // The host's device calls run on the program's UI thread: a long one is a stall there.
          if (ms > 500) std::printf("  slow step %d: %s took %lld ms\n", steps, action, static_cast<long long>(ms));
          longest = std::max<long long>(longest, ms);
          ++steps;
          host.Pump(rng.Uniform(5, 60));
        }
        const std::string when = "checkpoint " + std::to_string(++checkpoint);
        const long ms = driver.Quiesce(90000);
        std::printf("  %s after %d steps: every recorder back in %ld ms\n", when.c_str(), steps, ms);
        driver.CheckCore(when);
        driver.CheckOwnFrames(when, 10000);
        // The number of references per channel, keyed by device. There are no panes here, so the
        // driver's own references are the full expectation.
        std::map<std::string, std::vector<int>> video;
        std::map<std::string, std::vector<int>> audio;
        driver.OwnReferences(video, audio);
        driver.CheckReferences(when, video, audio);
        driver.PrintCounts();
      }
      // A device call of the host runs on the program's UI thread: the whole program's soak
      // fails a stall over a second; here the figure is printed.
      std::printf("  longest device or label call of the host: %lld ms\n", longest);
      const long residentEnd = ResidentKiB();
      std::printf("  resident memory: %ld KiB after warm-up, %ld KiB at the end\n", residentWarm, residentEnd);
      // The limit is three times the warm figure plus 64 MiB: 100000 KiB after warm-up fails from
      // 365536 KiB on. The fixed part keeps a small process from failing over ordinary growth.
      checks.Expect(residentEnd < residentWarm * 3 + 65536, "resident memory grew from " +
                                                                std::to_string(residentWarm) + " KiB to " +
                                                                std::to_string(residentEnd) + " KiB");
      // Given back while the devices still exist, before the shutdown removes them.
      driver.ReleaseOwnReferences();
    }
    // Shutdown as the program does it, then every device gone and every thread joined.
    manager->Shutdown();
    // The devices go while this loop waits, for 60 seconds at most. It needs both counts at zero;
    // the two checks after it tell which of them was left when the time ran out.
    const auto until = Clock::now() + std::chrono::seconds(60);
    while ((manager->GetDeviceCount(true) != 0 || manager->GetTerminationCount() != 0) && Clock::now() < until) {
      host.Pump(20);
    }
    checks.Expect(manager->GetDeviceCount(true) == 0, "devices left after shutdown");
    checks.Expect(manager->GetTerminationCount() == 0, "removed devices not deleted after shutdown");
    manager->Labels()->LabelReports().Remove(&driver.Reports());
    manager.reset();
    // As the main window does after its device service has gone.
    linkvane::Peer::Cleanup();
    driver.StopRecorders();
  }
  // Compared only after the manager is gone and the block has ended, since the threads of both
  // would still count before that.
  checks.Expect(Thread_GetRunningCount() == threadsBefore,
                "threads still running after shutdown: " + std::to_string(Thread_GetRunningCount() - threadsBefore));
  DeviceLists_SetPasswordCipher(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::printf("core soak: %s (seed %llu)\n", checks.Failures() == 0 ? "passed" : "FAILED",
              static_cast<unsigned long long>(options.seed));
  return checks.Failures() == 0 ? 0 : 1;
}
