#include "Dispatcher.h"

#include "Reaper.h"

namespace linkvane::detail {

void Dispatcher::Start() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_thread = std::thread([this] { Run(); });
  m_accepting = true;
}

bool Dispatcher::Post(std::function<void()> job, size_t frameBytes, bool always) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_accepting) {
    if (always) {
      if (!m_exited && m_thread.joinable())
        m_late.push_back(std::move(job));
      else
        Reaper::Get().Post(std::move(job));
    }
    return false;
  }
  m_frameBytes += frameBytes;
  m_queue.push_back({std::move(job), frameBytes, false});
  m_cv.notify_one();
  return true;
}

void Dispatcher::Stop(std::function<void()> last, std::shared_ptr<void> keep) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_accepting) {
    Reaper::Get().Post([last = std::move(last), keep = std::move(keep)] { last(); });
    return;
  }
  m_accepting = false;
  m_keep = std::move(keep);
  Reaper::Get().Expect();
  m_queue.push_back({std::move(last), 0, true});
  m_cv.notify_one();
}

size_t Dispatcher::QueuedFrameBytes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_frameBytes;
}

Dispatcher::~Dispatcher() {
  if (m_thread.joinable()) {
    if (OnThread())
      m_thread.detach();  // cannot happen: the reaper joins first
    else
      m_thread.join();
  }
}

void Dispatcher::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [this] { return !m_queue.empty(); });
    Item item = std::move(m_queue.front());
    m_queue.pop_front();
    if (item.stop) {
      lock.unlock();
      item.job();
      item.job = nullptr;
      lock.lock();
      while (!m_late.empty()) {
        std::function<void()> late = std::move(m_late.front());
        m_late.pop_front();
        lock.unlock();
        late();
        late = nullptr;
        lock.lock();
      }
      m_exited = true;
      Reaper::Get().Post([this, keep = std::move(m_keep)] { m_thread.join(); }, true);
      return;
    }
    lock.unlock();
    item.job();
    item.job = nullptr;
    lock.lock();
    m_frameBytes -= item.frameBytes;
  }
}

}  // namespace linkvane::detail
