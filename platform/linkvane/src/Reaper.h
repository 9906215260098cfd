#pragma once

// Joins finished connections' dispatch threads and runs idle notifications that have no
// dispatch thread left to run on. One per process.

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
  ~Reaper();

 private:
  void StartLocked();
  void Run();
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_jobs;
  COrlaThread m_thread;
  size_t m_expected = 0;
  bool m_stopping = false;
};

}  // namespace linkvane::detail
