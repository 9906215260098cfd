#include "Dispatcher.h"

#include <chrono>
#include <exception>

#include "Reaper.h"
#include "foundation/Thread.h"

namespace linkvane::detail {

namespace {
// At most this much later than the post does a lingering thread see a job.
constexpr std::chrono::microseconds kLinger{500};
}  // namespace

void Dispatcher::Start() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_thread = COrlaThread([this] { Run(); });
  m_accepting = true;
}

bool Dispatcher::Post(std::function<void()> job, size_t frameBytes, bool always) {
  Item item;
  item.job = std::move(job);
  item.frameBytes = frameBytes;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_accepting) {
    if (always) {
      if (!m_exited && m_thread.joinable())
        m_late.push_back(std::move(item.job));
      else
        Reaper::Get().Post(std::move(item.job));
    }
    return false;
  }
  Push(std::move(item), lock);
  return true;
}

bool Dispatcher::PostFrame(FrameJob&& frame) {
  Item item;
  item.frameBytes = frame.view.size;
  item.frame = std::move(frame);
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_accepting) return false;
  Push(std::move(item), lock);
  return true;
}

void Dispatcher::Push(Item&& item, std::unique_lock<std::mutex>& lock) {
  m_frameBytes.fetch_add(item.frameBytes, std::memory_order_relaxed);
  m_queue.push_back(std::move(item));
  const bool wake = m_sleeping;
  m_sleeping = false;  // one wake is enough for everything queued until the thread looks
  lock.unlock();
  // Woken after the unlock, the thread does not block again at once on the mutex.
  if (wake) m_cv.notify_one();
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
  Item item;
  item.job = std::move(last);
  item.stop = true;
  m_queue.push_back(std::move(item));
  m_cv.notify_one();
}

size_t Dispatcher::QueuedFrameBytes() { return m_frameBytes.load(std::memory_order_relaxed); }

Dispatcher::~Dispatcher() {
  if (m_thread.joinable()) {
    // The reaper joins the dispatch thread before any dispatcher goes, so the thread never
    // destroys its own dispatcher; a thread cannot join itself.
    if (OnThread()) std::terminate();
    m_thread.join();
  }
}

void Dispatcher::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  bool worked = false;
  for (;;) {
    if (m_queue.empty() && worked) {
      // Frames come in a flow: after a batch the thread lingers a moment, unwoken by posts,
      // for the next ones, and only then sleeps until woken, so a flow costs no wake per frame.
      m_cv.wait_for(lock, kLinger);
    }
    while (m_queue.empty()) {
      m_sleeping = true;
      m_cv.wait(lock);
    }
    m_sleeping = false;
    worked = true;
    m_batch.swap(m_queue);
    lock.unlock();
    for (size_t i = 0; i < m_batch.size(); ++i) {
      Item& item = m_batch[i];
      if (item.stop) {
        // Nothing is queued behind the stop: no job is accepted after it.
        item.job();
        m_batch.clear();
        lock.lock();
        RunLate(lock);
        m_exited = true;
        Reaper::Get().Post([this, keep = std::move(m_keep)] { m_thread.join(); }, true);
        return;
      }
      if (item.job)
        item.job();
      else if (item.frame.stream)
        item.frame.Run();
      // What the job holds (its captures, the frame's read block) goes before the next one runs.
      item.job = nullptr;
      item.frame = FrameJob();
      m_frameBytes.fetch_sub(item.frameBytes, std::memory_order_relaxed);
    }
    m_batch.clear();
    lock.lock();
  }
}

void Dispatcher::RunLate(std::unique_lock<std::mutex>& lock) {
  while (!m_late.empty()) {
    std::function<void()> late = std::move(m_late.front());
    m_late.pop_front();
    lock.unlock();
    late();
    late = nullptr;
    lock.lock();
  }
}

}  // namespace linkvane::detail
