// The UI thread's time in each kind of call for a stalled recorder.
#include "StalledCalls.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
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
      {"log list", [&] { manager->RequestLogList(&device); }},
      {"record list", [&] { manager->RequestRecordedList(&device); }},
  };
  sim.SetStall(true);
  const bool connected = manager->IsDeviceConnected(&device);
  for (int t = 0; t < kTries; ++t) {
    for (Kind& kind : kinds) {
      QElapsedTimer clock;
      clock.start();
      kind.call();
      kind.longest = std::max(kind.longest, clock.nsecsElapsed() / 1e6);
    }
  }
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

  std::printf("  each kind of call against a recorder silent after its login, on the UI thread (longest of %d;\n"
              "  goal under 100 ms each; before the device worker every one waited for the recorder's answer,\n"
              "  up to the 10 s request time-out or the 6 s silence limit: a playback open was measured at 7300 ms):\n",
              kTries);
  std::printf("    (the device was %s when the recorder went silent; playback %s)\n",
              connected ? "connected" : "NOT connected", playback != GUID{} ? "opened" : "refused at once");
  for (const Kind& kind : kinds) std::printf("    %-24s %8.2f ms\n", kind.name, kind.longest);
  std::printf("    %-24s %8.2f ms\n    %-24s %8.2f ms\n", "modify of the device", modify, "removal of the device",
              remove);
}

}  // namespace programbench
