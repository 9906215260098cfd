// The UI thread in and after each kind of call for a stalled recorder.
#include "StalledCalls.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ProgramHarness.h"
#include "UiResponseProbe.h"
#include "device/DeviceManager.h"
#include "shell/MainFrame.h"

namespace programbench {

namespace {

constexpr int kTries = 5;
constexpr double kGoalMs = 100;
// A silence lasts this long after the call, a handshake until its delay is over; then the
// window's work is watched this much longer: the reports of the recorder's late answer, of the
// stall's end or of the attempt's login come to the UI thread after the call has returned.
constexpr int kSilenceMs = 1000;
constexpr int kAfterMs = 500;
// Shorter than the connection time-out (5 s), so the attempt the call met logs in meanwhile.
constexpr int kHandshakeDelayMs = 3000;

enum class Fault {
  Silent,     // connected, then the recorder stops answering (it keeps the socket)
  Handshake,  // the recorder accepted a new connection and waits before its TLS handshake
};

struct Target {
  recordersim::SimRecorder* sim = nullptr;
  GUID device{};
};

struct Kind {
  const char* name;
  Fault fault;
  Target* target;
  std::function<void()> call;
  // Timed as well, 50 ms after `call`: a list is answered on the data thread, so what the
  // window feels is its next call that needs the device registry meanwhile.
  std::function<void()> next = nullptr;
  bool once = false;  // a removal: the device is gone after it
  double own = 0;     // longest time in the call(s) on the UI thread, ms
  double waited = 0;  // longest posted-call wait in its window, ms
  int tries = 0;
  int overGoal = 0;     // tries with either figure over the goal
  int faultMissed = 0;  // tries in which the fault was not in place at the call
};

bool WaitConnected(CDeviceManager& manager, const GUID& device) {
  return RunUntil([&] { return manager.IsDeviceConnected(&device); }, 30000);
}

// Puts the kind's fault in place; answers whether it holds at the call.
bool EnterFault(CDeviceManager& manager, const Kind& kind) {
  Target& t = *kind.target;
  if (kind.fault == Fault::Silent) {
    t.sim->SetStall(true);
    return manager.IsDeviceConnected(&t.device);
  }
  t.sim->SetConnectDelay(std::chrono::milliseconds(kHandshakeDelayMs));
  const recordersim::RecorderStats before = t.sim->GetStats();
  t.sim->DropConnections();
  // The device noticed the drop and its next attempt is waiting on the recorder.
  RunUntil([&] { return t.sim->GetStats().totalConnections > before.totalConnections; }, 30000);
  const recordersim::RecorderStats now = t.sim->GetStats();
  return now.totalConnections > before.totalConnections && now.logins == before.logins && now.openConnections > 0;
}

void EndFault(const Kind& kind) {
  if (kind.fault == Fault::Silent) {
    kind.target->sim->SetStall(false);
  } else {
    kind.target->sim->SetConnectDelay(std::chrono::milliseconds(0));
  }
}

double TimedMs(const std::function<void()>& call) {
  QElapsedTimer clock;
  clock.start();
  call();
  return clock.nsecsElapsed() / 1e6;
}

bool Find(CDeviceManager& manager, recordersim::SimRecorder& sim, Target* out) {
  CDevice found;
  if (!manager.GetDeviceByAddress(sim.Config().address, sim.Port(), &found)) return false;
  out->sim = &sim;
  out->device = found.GetGUID();
  return true;
}

}  // namespace

void PrintStalledCalls(Program& program) {
  CDeviceManager* manager = program.Frame() != nullptr ? program.Frame()->DeviceManager() : nullptr;
  Target silent, handshake;
  if (manager == nullptr || program.Recorders() < 2 || !Find(*manager, program.Recorder(0), &silent) ||
      !Find(*manager, program.Recorder(1), &handshake)) {
    std::printf("  (no device for the first two recorders: no figures per call)\n");
    return;
  }
  // Connected first: a call for a device that is away answers at once anyway.
  if (!WaitConnected(*manager, silent.device) || !WaitConnected(*manager, handshake.device)) {
    std::printf("  (the first two recorders' devices did not connect: no figures per call)\n");
    return;
  }
  const GUID& device = silent.device;
  // Its streams part running, as a viewer's use makes it.
  manager->GetLiveStreamCount(&device);
  const auto& ranges = silent.sim->Recording().Ranges();
  const COleDateTime from = COleDateTime::FromUnixTime(ranges.empty() ? 0 : ranges.front().begin + 10);
  const std::string none;
  int renames = 0;
  auto modify = [&](const Target& t) {
    const recordersim::RecorderConfig& c = t.sim->Config();
    manager->ModifyDevice(CDevice(c.address, t.sim->Port(), "renamed " + std::to_string(++renames), c.account,
                                  c.password, 0));
  };

  GUID playback{};
  std::vector<Kind> kinds = {
      {"playback open and start", Fault::Silent, &silent,
       [&] { playback = manager->OpenRecordedStream(&device, 0, 0, &from, nullptr, false); }},
      {"playback pause", Fault::Silent, &silent,
       [&] { manager->ApplyRecordedVideoRef(&device, &playback, false, 0, false, 0); }},
      {"playback resume", Fault::Silent, &silent,
       [&] { manager->ApplyRecordedVideoRef(&device, &playback, true, 0, false, 0); }},
      {"playback close", Fault::Silent, &silent,
       [&] { manager->CloseRecordedStream(&device, nullptr, 0, &playback); }},
      {"PTZ move", Fault::Silent, &silent, [&] { manager->MovePTZ(&device, none, 0, 0, 3, 50.0f, false); }},
      {"PTZ stop", Fault::Silent, &silent, [&] { manager->StopPTZ(&device, none, 0, 0); }},
      {"PTZ preset", Fault::Silent, &silent, [&] { manager->GoPTZPreset(&device, none, 0, 0, 1); }},
      {"PTZ preset list", Fault::Silent, &silent, [&] { manager->GetPTZPresets(&device, none, 0, 0, nullptr, 0); }},
      {"log list, then a call", Fault::Silent, &silent, [&] { manager->RequestLogList(&device); },
       [&] { manager->IsDeviceConnected(&device); }},
      {"record list, then a call", Fault::Silent, &silent, [&] { manager->RequestRecordedList(&device); },
       [&] { manager->IsDeviceConnected(&device); }},
      {"modify of the device", Fault::Silent, &silent, [&] { modify(silent); }},
      {"modify, in its handshake", Fault::Handshake, &handshake, [&] { modify(handshake); }},
      {"removal of the device", Fault::Silent, &silent, [&] { manager->RemoveDevice(&silent.device); }, nullptr,
       true},
      {"removal, in its handshake", Fault::Handshake, &handshake, [&] { manager->RemoveDevice(&handshake.device); },
       nullptr, true},
  };

  CUiResponseProbe probe;
  bool connected = true;
  // Each kind alone against a fresh fault, so no call finds the connection already lost; the
  // removals last.
  for (int t = 0; t < kTries; ++t) {
    for (Kind& kind : kinds) {
      if (kind.once && t != kTries - 1) continue;
      connected = WaitConnected(*manager, kind.target->device) && connected;
      // The pause, resume and close work on a playback opened while the recorder still spoke.
      if (std::string(kind.name) == "playback pause" && playback == GUID{}) {
        playback = manager->OpenRecordedStream(&device, 0, 0, &from, nullptr, false);
        RunFor(300);
      }
      const bool inPlace = EnterFault(*manager, kind);
      probe.Take();
      double own = TimedMs(kind.call);
      if (kind.next) {
        RunFor(50);
        own = std::max(own, TimedMs(kind.next));
      }
      RunFor(kind.fault == Fault::Silent ? kSilenceMs : kHandshakeDelayMs);
      EndFault(kind);
      RunFor(kAfterMs);
      const UiWaits waits = Summarize(probe.Take());
      kind.own = std::max(kind.own, own);
      kind.waited = std::max(kind.waited, waits.longest);
      ++kind.tries;
      if (own >= kGoalMs || waits.longest >= kGoalMs) ++kind.overGoal;
      if (!inPlace) ++kind.faultMissed;
    }
  }

  std::printf("  each kind of call the window makes for a device, against a recorder silent since just before it\n"
              "  (for %d ms after the call), or whose new connection waits %d ms before its handshake; longest of %d\n"
              "  (removals once): the UI thread's time in the call, and the longest wait of a call posted to it every\n"
              "  5 ms from just before the call until %d ms after the silence or the handshake's wait ended\n",
              kSilenceMs, kHandshakeDelayMs, kTries, kAfterMs);
  std::printf("    (the device was %s before each fault; playback %s)\n",
              connected ? "connected" : "NOT always connected", playback != GUID{} ? "opened" : "not opened");
  std::printf("    %-27s %12s %12s   %-18s %s\n", "kind", "in the call", "longest wait", "goal", "tries over it");
  for (const Kind& kind : kinds) {
    std::printf("    %-27s %9.2f ms %9.1f ms   under %.0f ms each   %d of %d", kind.name, kind.own, kind.waited, kGoalMs,
                kind.overGoal, kind.tries);
    if (kind.faultMissed > 0) std::printf("  (fault not in place in %d of %d)", kind.faultMissed, kind.tries);
    std::printf("\n");
  }
}

}  // namespace programbench
