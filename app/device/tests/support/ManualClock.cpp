/*
 * Drives simulated time for threads that wait on a device clock. A waiting thread enters its
 * deadline in m_waiters and signals m_observe; test code watches that set, moves m_now and wakes
 * m_cond, and the woken thread takes its entry out again. The time and the waiter set are both
 * guarded by m_mutex.
 */
#include "ManualClock.h"

#include <thread>

uint64_t CManualClock::Now() {
  std::lock_guard lock(m_mutex);
  return m_now;
}

void CManualClock::Advance(uint64_t ms) {
  {
    std::lock_guard lock(m_mutex);
    m_now += ms;
  }
  m_cond.notify_all();
}

void CManualClock::AdvanceTo(uint64_t time) {
  {
    std::lock_guard lock(m_mutex);
    if (time > m_now) m_now = time;
  }
  m_cond.notify_all();
}

void CManualClock::WaitLocked(std::unique_lock<std::mutex>& lock, uint64_t deadline) {
  auto it = m_waiters.emplace(deadline, 0);
  m_observe.notify_all();
  // There is no predicate: any wake-up returns, even with the deadline still ahead, so the caller
  // has to check its own condition and the time again.
  m_cond.wait(lock);
  m_waiters.erase(it);
  m_observe.notify_all();
}

bool CManualClock::WaitForDeadline(uint64_t deadline, std::chrono::milliseconds bound) {
  std::unique_lock lock(m_mutex);
  return m_observe.wait_for(lock, bound, [&] { return m_waiters.count(deadline) > 0; });
}

bool CManualClock::WaitForIdleWaiters(int count, std::chrono::milliseconds bound) {
  std::unique_lock lock(m_mutex);
  return m_observe.wait_for(lock, bound, [&] {
    return static_cast<int>(m_waiters.count(UINT64_MAX)) >= count;
  });
}

uint64_t CManualClock::NextDeadline() {
  std::lock_guard lock(m_mutex);
  return m_waiters.empty() ? UINT64_MAX : m_waiters.begin()->first;
}

bool CManualClock::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    {
      std::unique_lock lock(m_mutex);
      // Give running threads a moment to reach their next wait before time jumps.
      m_observe.wait_for(lock, std::chrono::milliseconds(2));
      if (!m_waiters.empty() && m_waiters.begin()->first != UINT64_MAX) {
        // With waits ending at 1500 and 4000 and the time at 1000, this pass jumps to 1500. A
        // deadline already reached leaves the time alone and the waiters are just woken.
        if (m_waiters.begin()->first > m_now) m_now = m_waiters.begin()->first;
        lock.unlock();
        m_cond.notify_all();
      }
    }
  }
  return true;
}

uint64_t CManualClock::WaitForDeadlineAfter(uint64_t after, std::chrono::milliseconds bound) {
  std::unique_lock lock(m_mutex);
  uint64_t found = UINT64_MAX;
  m_observe.wait_for(lock, bound, [&] {
    // Strictly later: with `after` at 1500, a wait ending at 1500 is passed over.
    auto it = m_waiters.upper_bound(after);
    if (it == m_waiters.end() || it->first == UINT64_MAX) return false;
    found = it->first;
    return true;
  });
  return found;
}
