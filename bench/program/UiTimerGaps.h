#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <vector>

// The gaps between the runs of a 10 ms timer on the UI thread: how long the thread was kept
// from serving a due timer.
class CUiTimerGaps {
 public:
  CUiTimerGaps() {
    m_clock.start();
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      const qint64 now = m_clock.nsecsElapsed();
      if (m_last >= 0) m_gaps.push_back((now - m_last) / 1e6);
      m_last = now;
    });
    m_timer.start(10);
  }
  // The gaps so far, in ms; `restart` leaves the time up to the next run uncounted.
  std::vector<double> Take(bool restart = false) {
    std::vector<double> out;
    out.swap(m_gaps);
    if (restart) m_last = -1;
    return out;
  }

 private:
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_last = -1;
  std::vector<double> m_gaps;
};
