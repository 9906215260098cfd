#pragma once

// Joins finished connections' dispatch threads and runs idle notifications that have no
// dispatch thread left to run on. One per process; its thread starts on demand and ends when
// StopIfIdle finds nothing to do, so a program that cleans up leaves no thread of it behind.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include "foundation/Thread.h"

namespace linkvane::detail {

class Reaper {
 public:
  static Reaper& Get();
  // `expected`: the job announced by an earlier Expect().
  void Post(std::function<void()> job, bool expected = false);
  // Announces a job that a thread will post when it ends; the reaper outlives it (at process
  // exit it waits for that job too).
  void Expect();
  // Ends and joins the thread once no job waits and none is announced, waiting up to
  // `settle` for that (a later Post or Expect starts it again). Does nothing when called on
  // the reaper's own thread, or when work is still announced after `settle`.
  void StopIfIdle(std::chrono::milliseconds settle);
  ~Reaper();

 private:
  void StartLocked();
  void Run();
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::condition_variable m_idle;  // the thread finished a job and nothing more waits
  std::deque<std::function<void()>> m_jobs;
  COrlaThread m_thread;
  size_t m_expected = 0;
  bool m_running = false;   // the thread is in Run()
  bool m_stopping = false;  // Run() returns once idle
};

}  // namespace linkvane::detail
