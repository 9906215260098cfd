#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A settable event. A manual-reset event stays set until Reset; an auto-reset event lets one
// waiter through and clears itself.
class CEvent {
 public:
  explicit CEvent(bool manualReset = false, bool initiallySet = false)
      : m_manual(manualReset), m_set(initiallySet) {}
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void Set() {
    {
      std::lock_guard lock(m_mutex);
      m_set = true;
    }
    if (m_manual) {
      m_cond.notify_all();
    } else {
      m_cond.notify_one();
    }
  }

  void Reset() {
    std::lock_guard lock(m_mutex);
    m_set = false;
  }

  bool IsSet() const {
    std::lock_guard lock(m_mutex);
    return m_set;
  }

  void Wait() {
    std::unique_lock lock(m_mutex);
    m_cond.wait(lock, [this] { return m_set; });
    if (!m_manual) m_set = false;
  }

  // True when the event was set within the time-out.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(m_mutex);
    if (!m_cond.wait_for(lock, timeout, [this] { return m_set; })) return false;
    if (!m_manual) m_set = false;
    return true;
  }

 private:
  const bool m_manual;
  bool m_set;
  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
};
