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

Reaper::~Reaper() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    m_cv.notify_all();
  }
  if (m_thread.joinable()) m_thread.join();
}

void Reaper::StartLocked() {
  if (!m_thread.joinable()) m_thread = COrlaThread([this] { Run(); });
}

void Reaper::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [this] { return (m_stopping && m_expected == 0) || !m_jobs.empty(); });
    if (m_jobs.empty()) return;
    std::function<void()> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

}  // namespace linkvane::detail
