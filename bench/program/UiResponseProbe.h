#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace programbench {

// How long the UI thread takes to run a call posted to it from another thread every 5 ms: what
// an input event would wait. Unlike a timer's gaps (CUiTimerGaps) it also sees a thread kept
// busy in pieces between which a due timer is not served.
class CUiResponseProbe {
 public:
  CUiResponseProbe() {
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
  ~CUiResponseProbe() {
    m_stop = true;
    m_thread.join();
    QCoreApplication::processEvents();  // the calls still queued run while the probe is alive
  }
  CUiResponseProbe(const CUiResponseProbe&) = delete;
  CUiResponseProbe& operator=(const CUiResponseProbe&) = delete;

  // The waits of the calls that ran since the last Take, in ms.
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

// The figures of a set of waits, in ms.
struct UiWaits {
  double longest = 0;
  double p99 = 0;
  size_t count = 0;
  size_t over100 = 0;  // over the goal
};

inline UiWaits Summarize(std::vector<double> waits) {
  UiWaits out;
  if (waits.empty()) return out;
  std::sort(waits.begin(), waits.end());
  out.count = waits.size();
  out.longest = waits.back();
  out.p99 = waits[static_cast<size_t>(0.99 * static_cast<double>(waits.size() - 1) + 0.5)];
  out.over100 = static_cast<size_t>(std::count_if(waits.begin(), waits.end(), [](double w) { return w > 100; }));
  return out;
}

}  // namespace programbench
