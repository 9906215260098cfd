// The UI thread while every recorder drops at once and comes back.
#include "DropAll.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProgramHarness.h"
#include "UiTimerGaps.h"

namespace programbench {

namespace {

constexpr int kRecorders = 128;
constexpr int kSettleMs = 3000;  // after the last login: the window's queued work drains


// How long the UI thread takes to run a call posted to it from another thread every 5 ms: what
// an input event would wait. Unlike a timer's gaps it also sees a thread kept busy in pieces
// between which a due timer is not served.
class ResponseProbe {
 public:
  ResponseProbe() {
    m_clock.start();
    m_thread = std::thread([this] {
      while (!m_stop.load()) {
        const qint64 posted = m_clock.nsecsElapsed();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, posted] {
              const double waited = (m_clock.nsecsElapsed() - posted) / 1e6;
              std::lock_guard lock(m_mutex);
              m_waits.push_back(waited);
            },
            Qt::QueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~ResponseProbe() {
    m_stop = true;
    m_thread.join();
    QCoreApplication::processEvents();  // the calls still queued run while the probe is alive
  }
  std::vector<double> Take() {
    std::lock_guard lock(m_mutex);
    std::vector<double> out;
    out.swap(m_waits);
    return out;
  }

 private:
  QElapsedTimer m_clock;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<double> m_waits;
  std::thread m_thread;
};

double Longest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

std::vector<int> Logins(Program& program) {
  std::vector<int> out;
  for (int i = 0; i < program.Recorders(); ++i) out.push_back(program.Recorder(i).GetStats().logins);
  return out;
}

// Every recorder has a login after the one counted in `before` (read off the recorders, so the
// wait itself asks nothing of the device service on the UI thread).
bool AllLoggedInAgain(Program& program, const std::vector<int>& before) {
  for (int i = 0; i < program.Recorders(); ++i) {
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
  auto probe = std::make_unique<ResponseProbe>();
  {
    RunFor(kSettleMs);
    const std::vector<double> idle = watch.Take(true);
    std::printf("  connected, nothing dropped, %d ms: longest answer to a posted call %.1f ms; longest gap %.1f ms;"
                " timer runs %.0f per s\n",
                kSettleMs, Longest(probe->Take()), Longest(idle), static_cast<double>(idle.size()) * 1000.0 / kSettleMs);
  }
  double longestOfAll = 0;
  int notBack = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::vector<int> before = Logins(program);
    watch.Take(true);
    probe->Take();
    QElapsedTimer back;
    back.start();
    for (int i = 0; i < kRecorders; ++i) program.Recorder(i).DropConnections();
    const bool allBack = RunUntil([&] { return AllLoggedInAgain(program, before); }, 120000);
    const double backMs = back.elapsed();
    RunFor(kSettleMs);
    const bool connected = program.AllConnected();
    if (!allBack || !connected) ++notBack;
    const std::vector<double> gaps = watch.Take(true);
    std::vector<double> waits = probe->Take();
    std::sort(waits.begin(), waits.end());
    const double longest = waits.empty() ? 0 : waits.back();
    const double p99 = waits.empty() ? 0 : waits[static_cast<size_t>(0.99 * static_cast<double>(waits.size() - 1))];
    const long over = static_cast<long>(std::count_if(waits.begin(), waits.end(), [](double w) { return w > 100; }));
    const double seconds = back.elapsed() / 1000.0;
    longestOfAll = std::max(longestOfAll, longest);
    std::printf("  round %d: longest answer %6.1f ms, 99th percentile %5.1f ms, over 100 ms %ld of %zu; longest timer"
                " gap %.1f ms, timer runs %.0f per s; all logged in again after %.0f ms%s\n",
                round + 1, longest, p99, over, waits.size(), Longest(gaps), static_cast<double>(gaps.size()) / seconds,
                backMs, allBack && connected ? "" : " (not all back and shown connected)");
  }
  std::printf("  UI thread's longest stall over every round %.1f ms (goal under 100 ms); rounds not all back %d\n",
              longestOfAll, notBack);
  probe.reset();
  program.Stop();
  return 0;
}

}  // namespace programbench
