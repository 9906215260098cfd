/*
 * Supplies time and flags that threads can wait on, both driven by one replaceable clock. The
 * clock owns a mutex and a condition that the flag groups made on it borrow, so flags and time are
 * judged under the same lock. Waits fix their deadline once and then loop, since a wake-up may be
 * meant for another group or a sleeper.
 */
#include "device/Clock.h"

#include <chrono>

CDeviceClock& CDeviceClock::System() {
  static CSystemClock clock;
  return clock;
}

uint32_t CDeviceClock::GetTickCount() {
  std::lock_guard lock(m_mutex);
  return static_cast<uint32_t>(NowLocked());
}

void CDeviceClock::Sleep(uint32_t ms) {
  std::unique_lock lock(m_mutex);
  const uint64_t deadline = NowLocked() + ms;
  while (NowLocked() < deadline) WaitLocked(lock, deadline);
}

uint64_t CSystemClock::NowLocked() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void CSystemClock::WaitLocked(std::unique_lock<std::mutex>& lock, uint64_t deadline) {
  using namespace std::chrono;
  // UINT64_MAX means no deadline. It must not reach the conversion below, where it would turn into
  // a time already past and make the wait spin.
  if (deadline == UINT64_MAX) {
    m_cond.wait(lock);
    return;
  }
  m_cond.wait_until(lock, steady_clock::time_point(milliseconds(deadline)));
}

CClockEvents::CClockEvents(CDeviceClock& clock, std::initializer_list<bool> manualReset)
    : m_clock(clock), m_manual(manualReset), m_set(manualReset.size(), false) {}

void CClockEvents::Set(int index) {
  {
    std::lock_guard lock(m_clock.m_mutex);
    m_set[static_cast<size_t>(index)] = true;
  }
  m_clock.m_cond.notify_all();
}

void CClockEvents::Reset(int index) {
  std::lock_guard lock(m_clock.m_mutex);
  m_set[static_cast<size_t>(index)] = false;
}

bool CClockEvents::IsSet(int index) {
  std::lock_guard lock(m_clock.m_mutex);
  return m_set[static_cast<size_t>(index)];
}

// Flags are tested before the deadline, so a timeout of 0 is a poll. The lowest set index within
// the mask wins, and an automatic flag is consumed under the lock by one waiter.
int CClockEvents::Wait(uint32_t timeoutMs, uint32_t mask) {
  std::unique_lock lock(m_clock.m_mutex);
  const uint64_t deadline =
      timeoutMs == CDeviceClock::kInfinite ? UINT64_MAX : m_clock.NowLocked() + timeoutMs;
  for (;;) {
    for (size_t i = 0; i < m_set.size(); ++i) {
      if (m_set[i] && (mask & (1u << i)) != 0) {
        if (!m_manual[i]) m_set[i] = false;
        return static_cast<int>(i);
      }
    }
    if (deadline != UINT64_MAX && m_clock.NowLocked() >= deadline) return kTimeout;
    m_clock.WaitLocked(lock, deadline);
  }
}

const CDeviceRuntime& CDeviceRuntime::Default() {
  static const CDeviceRuntime runtime;
  return runtime;
}
