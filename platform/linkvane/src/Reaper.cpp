#include "Reaper.h"

#include "foundation/Thread.h"

namespace linkvane::detail {

Reaper& Reaper::Get() {
  static Reaper reaper;
  return reaper;
}

void Reaper::Post(std::function<void()> job, bool expected) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (expected && m_expected > 0) --m_expected;
  m_jobs.push_back(std::move(job));
  StartLocked();
  m_cv.notify_one();
}

void Reaper::Expect() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_expected;
  StartLocked();
}

void Reaper::StopIfIdle(std::chrono::milliseconds settle) {
  COrlaThread ended;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_thread.get_id() == std::this_thread::get_id()) return;
    if (m_running) {
      if (!m_idle.wait_for(lock, settle, [this] { return m_jobs.empty() && m_expected == 0; })) return;
      m_stopping = true;
      m_cv.notify_all();
    }
    ended.swap(m_thread);
  }
  if (ended.joinable()) ended.join();
}

Reaper::~Reaper() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    m_cv.notify_all();
  }
  if (m_thread.joinable()) m_thread.join();
}

void Reaper::StartLocked() {
  // A running thread takes the work, even one asked to stop: it leaves only when idle.
  if (m_running) return;
  // A thread that left Run() has released the lock for good, so joining it here is short.
  if (m_thread.joinable()) m_thread.join();
  m_stopping = false;
  m_thread = COrlaThread([this] { Run(); });  // Run() waits for the lock held here
  m_running = true;
}

void Reaper::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [this] { return (m_stopping && m_expected == 0) || !m_jobs.empty(); });
    if (m_jobs.empty()) {
      m_running = false;
      return;
    }
    std::function<void()> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    if (m_jobs.empty() && m_expected == 0) m_idle.notify_all();
  }
}

}  // namespace linkvane::detail
