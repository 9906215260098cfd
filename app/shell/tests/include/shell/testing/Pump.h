#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

// Processes Qt events until `done` or `ms` pass; answers done(). For tests of the shell.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// Processes Qt events for `ms`.
inline void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}
