#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>

#include "device/Clock.h"

// A clock whose time moves only when the test says so. It sees every thread blocked in one of
// its waits, with the deadline of that wait, so a test can wait for a thread to reach a wait and
// then move time exactly to or past its deadline.
class CManualClock : public CDeviceClock {
 public:
  explicit CManualClock(uint64_t start = 1000) : m_now(start) {}

  uint64_t Now();
  void Advance(uint64_t ms);
  void AdvanceTo(uint64_t time);

  // Waits (bounded in real time) until some thread is blocked in a wait ending at `deadline`.
  bool WaitForDeadline(uint64_t deadline, std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Waits until `count` threads are blocked in waits without a deadline.
  bool WaitForIdleWaiters(int count, std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Waits until some thread is blocked in a wait ending after `after`; answers that (earliest)
  // deadline, or UINT64_MAX when the bound passed.
  uint64_t WaitForDeadlineAfter(uint64_t after, std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Earliest deadline of a blocked thread, or UINT64_MAX.
  uint64_t NextDeadline();

  // Simulated time: until `done` holds, moves time to the earliest deadline of a blocked thread
  // (time never moves while no thread waits with one). False when the real-time bound passed.
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds bound = std::chrono::seconds(20));

 protected:
  uint64_t NowLocked() override { return m_now; }
  void WaitLocked(std::unique_lock<std::mutex>& lock, uint64_t deadline) override;

 private:
  uint64_t m_now;
  std::multimap<uint64_t, int> m_waiters;  // deadline -> count of threads blocked until then
  std::condition_variable m_observe;       // waiter set changed
};
