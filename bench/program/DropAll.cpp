// The UI thread while every recorder drops at once and comes back.
#include "DropAll.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ProgramHarness.h"
#include "UiResponseProbe.h"
#include "UiTimerGaps.h"

namespace programbench {

namespace {

constexpr int kRecorders = 128;
constexpr int kSettleMs = 3000;  // after the last login: the window's queued work drains

double Longest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Login counts by recorder index, taken as a snapshot for AllLoggedInAgain to compare with later.
std::vector<int> Logins(Program& program) {
  std::vector<int> out;
  for (int i = 0; i < program.Recorders(); ++i) out.push_back(program.Recorder(i).GetStats().logins);
  return out;
}

// Every recorder has a login after the one counted in `before` (read off the recorders, so the
// wait itself asks nothing of the device service on the UI thread).
bool AllLoggedInAgain(Program& program, const std::vector<int>& before) {
  for (int i = 0; i < program.Recorders(); ++i) {
    // The count must have grown: a recorder at 1 before the drop passes from 2 on. The snapshot
    // must come from the same program, since it is indexed by recorder.
    if (program.Recorder(i).GetStats().logins <= before[static_cast<size_t>(i)]) return false;
  }
  return true;
}

}  // namespace

int RunDropAll(int rounds) {
  std::vector<RecorderSpec> specs(kRecorders);
  int channels = 0;
  for (int i = 0; i < kRecorders; ++i) {
    RecorderSpec& spec = specs[static_cast<size_t>(i)];
    // Cycles through 1 to 4 channels, so 128 recorders make 32 groups of 10, or 320 channels.
    spec.channels = 1 + i % 4;
    spec.width = 320;
    spec.height = 180;
    spec.encoding = recordersim::VideoEncoding::Fast;
    channels += spec.channels;
  }
  Program program;
  std::string error;
  if (!program.Start(specs, nullptr, &error)) {
    std::printf("  the program did not start: %s\n", error.c_str());
    return 1;
  }
  if (!program.WaitConnected(120000)) {
    std::printf("  the recorders did not connect\n");
    program.Stop();
    return 1;
  }
  RunFor(kSettleMs);

  std::printf("UI thread while %d recorders (%d channels) drop at once and come back, %d rounds\n", kRecorders,
              channels, rounds);
  std::printf("  (from the drop until every recorder has a new login, then %d ms more; a call posted to the UI thread\n"
              "  every 5 ms from another thread, and a 10 ms timer on the UI thread)\n",
              kSettleMs);
  CUiTimerGaps watch;
  // Held by pointer so that it can be ended before the program stops, while the timer watch lives
  // on to the end of the function.
  auto probe = std::make_unique<CUiResponseProbe>();
  {
    RunFor(kSettleMs);
    // The idle figures are the yardstick for the rounds. 300 timer gaps in 3000 ms print as 100
    // runs per second.
    const std::vector<double> idle = watch.Take(true);
    std::printf("  connected, nothing dropped, %d ms: longest answer to a posted call %.1f ms; longest gap %.1f ms;"
                " timer runs %.0f per s\n",
                kSettleMs, Longest(probe->Take()), Longest(idle), static_cast<double>(idle.size()) * 1000.0 / kSettleMs);
  }
  double longestOfAll = 0;
  int notBack = 0;
  for (int round = 0; round < rounds; ++round) {
    // Taken before the drop; a recorder that logged in again before the snapshot would be counted
    // as not back, and the wait would run to its limit.
    const std::vector<int> before = Logins(program);
    // The results of both calls are discarded, so the round's figures start at the drop and leave
    // out what was gathered earlier.
    watch.Take(true);
    probe->Take();
    QElapsedTimer back;
    back.start();
    for (int i = 0; i < kRecorders; ++i) program.Recorder(i).DropConnections();
    const bool allBack = RunUntil([&] { return AllLoggedInAgain(program, before); }, 120000);
    // Read before the settling time, so it covers only the way back; the later reading into
    // seconds includes the settling, as the timer gaps do. A return in 4000 ms gives about 7 s
    // there.
    const double backMs = back.elapsed();
    RunFor(kSettleMs);
    const bool connected = program.AllConnected();
    // Two separate views must agree: the recorders' own login counts and the program's connection
    // state after settling. A round failing either is counted once.
    if (!allBack || !connected) ++notBack;
    const std::vector<double> gaps = watch.Take(true);
    const UiWaits waits = Summarize(probe->Take());
    const double seconds = back.elapsed() / 1000.0;
    longestOfAll = std::max(longestOfAll, waits.longest);
    std::printf("  round %d: longest answer %6.1f ms, 99th percentile %5.1f ms, over 100 ms %zu of %zu; longest timer"
                " gap %.1f ms, timer runs %.0f per s; all logged in again after %.0f ms%s\n",
                round + 1, waits.longest, waits.p99, waits.over100, waits.count, Longest(gaps),
                static_cast<double>(gaps.size()) / seconds, backMs, allBack && connected ? "" : " (not all back and shown connected)");
  }
  std::printf("  UI thread's longest stall over every round %.1f ms (goal under 100 ms); rounds not all back %d\n",
              longestOfAll, notBack);
  probe.reset();
  program.Stop();
  return 0;
}

}  // namespace programbench
