// The UI thread's time in each kind of call for a stalled recorder.
#include "StalledCalls.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ProgramHarness.h"
#include "device/DeviceManager.h"
#include "shell/MainFrame.h"

namespace programbench {

void PrintStalledCalls(Program& program) {
  CDeviceManager* manager = program.Frame() != nullptr ? program.Frame()->DeviceManager() : nullptr;
  recordersim::SimRecorder& sim = program.Recorder(0);
  CDevice found;
  if (manager == nullptr || !manager->GetDeviceByAddress(sim.Config().address, sim.Port(), &found)) {
    std::printf("  (no device for the first recorder: no figures per call)\n");
    return;
  }
  const GUID device = found.GetGUID();
  // Connected first: a call for a device that is away answers at once anyway.
  QElapsedTimer wait;
  wait.start();
  while (!manager->IsDeviceConnected(&device) && wait.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  if (!manager->IsDeviceConnected(&device)) {
    std::printf("  (the first recorder's device did not connect: no figures per call)\n");
    return;
  }
  // Its streams part running, as a viewer's use makes it.
  manager->GetLiveStreamCount(&device);
  const auto& ranges = sim.Recording().Ranges();
  const COleDateTime from = COleDateTime::FromUnixTime(ranges.empty() ? 0 : ranges.front().begin + 10);
  const std::string none;
  constexpr int kTries = 5;

  struct Kind {
    const char* name;
    std::function<void()> call;
    double longest = 0;
    // Untimed, before the call: a list request is answered on the data thread, so what the
    // window feels is its next call that needs the device registry meanwhile.
    std::function<void()> before = nullptr;
  };
  GUID playback{};
  std::vector<Kind> kinds = {
      {"playback open and start", [&] { playback = manager->OpenRecordedStream(&device, 0, 0, &from, nullptr, false); }},
      {"playback pause", [&] { manager->ApplyRecordedVideoRef(&device, &playback, false, 0, false, 0); }},
      {"playback resume", [&] { manager->ApplyRecordedVideoRef(&device, &playback, true, 0, false, 0); }},
      {"playback close", [&] { manager->CloseRecordedStream(&device, nullptr, 0, &playback); }},
      {"PTZ move", [&] { manager->MovePTZ(&device, none, 0, 0, 3, 50.0f, false); }},
      {"PTZ stop", [&] { manager->StopPTZ(&device, none, 0, 0); }},
      {"PTZ preset", [&] { manager->GoPTZPreset(&device, none, 0, 0, 1); }},
      {"PTZ preset list", [&] { manager->GetPTZPresets(&device, none, 0, 0, nullptr, 0); }},
      {"log list, then a call", [&] { manager->IsDeviceConnected(&device); }, 0,
       [&] {
         manager->RequestLogList(&device);
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
       }},
      {"record list, then a call", [&] { manager->IsDeviceConnected(&device); }, 0,
       [&] {
         manager->RequestRecordedList(&device);
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
       }},
  };
  auto waitConnected = [&] {
    QElapsedTimer wait;
    wait.start();
    while (!manager->IsDeviceConnected(&device) && wait.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return manager->IsDeviceConnected(&device);
  };
  auto settle = [](int ms) {
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  };
  // Each kind alone against a fresh silence, so no call finds the connection already lost.
  bool connected = true;
  for (int t = 0; t < kTries; ++t) {
    for (Kind& kind : kinds) {
      connected = waitConnected() && connected;
      // The pause, resume and close work on a playback opened while the recorder still spoke.
      if (std::string(kind.name) == "playback pause" && playback == GUID{}) {
        playback = manager->OpenRecordedStream(&device, 0, 0, &from, nullptr, false);
        settle(300);
      }
      sim.SetStall(true);
      if (kind.before) kind.before();
      QElapsedTimer clock;
      clock.start();
      kind.call();
      kind.longest = std::max(kind.longest, clock.nsecsElapsed() / 1e6);
      sim.SetStall(false);
      settle(200);
    }
  }
  connected = waitConnected() && connected;
  sim.SetStall(true);
  // The stalled device itself modified, then removed.
  CDevice changed(sim.Config().address, sim.Port(), "renamed", sim.Config().account, sim.Config().password, 0);
  QElapsedTimer clock;
  clock.start();
  manager->ModifyDevice(changed);
  const double modify = clock.nsecsElapsed() / 1e6;
  clock.restart();
  manager->RemoveDevice(&device);
  const double remove = clock.nsecsElapsed() / 1e6;
  sim.SetStall(false);

  std::printf("  each kind of call against a recorder that went silent just before it, on the UI thread\n"
              "  (longest of %d; goal under 100 ms each):\n",
              kTries);
  std::printf("    (the device was %s each time the recorder went silent; playback %s)\n",
              connected ? "connected" : "NOT always connected", playback != GUID{} ? "opened" : "not opened");
  for (const Kind& kind : kinds) std::printf("    %-24s %8.2f ms\n", kind.name, kind.longest);
  std::printf("    %-24s %8.2f ms\n    %-24s %8.2f ms\n", "modify of the device", modify, "removal of the device",
              remove);
}

}  // namespace programbench
