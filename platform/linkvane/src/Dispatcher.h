#pragma once

// The handler thread of one connection, and the gate and raise helpers every handler call
// goes through.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/Trace.h"
#include "linkvane/Linkvane.h"

namespace linkvane::detail {

struct EventAccess {
  template <class Args>
  static std::vector<typename Event<Args>::Entry> Snapshot(const Event<Args>& e) {
    return e.Snapshot();
  }
};

// Closed once its owner is disposed; checked before every handler call.
struct Gate {
  std::mutex mutex;
  bool closed = false;
  void Close() {
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
  }
  bool IsClosed() {
    std::lock_guard<std::mutex> lock(mutex);
    return closed;
  }
};

template <class Args>
void Raise(Gate& gate, const Event<Args>& event, const Args& args) {
  for (const auto& entry : EventAccess::Snapshot(event)) {
    if (gate.IsClosed()) return;
    try {
      entry.handler(entry.context, args);
    } catch (...) {
      // A handler that throws must not end the dispatch thread (and with it every later event).
      Trace_Write("[Linkvane] an event handler threw an exception; ignored\n");
    }
  }
}

class Dispatcher {
 public:
  void Start();

  // Queues a job. After Stop, a job marked `always` (idle notifications) still runs on this
  // thread once the jobs before the stop are done, or on the reaper when the thread is gone.
  bool Post(std::function<void()> job, size_t frameBytes = 0, bool always = false);

  // No job is accepted from now on; the queued ones still run (closed gates skip their
  // handlers), then `last` runs on this thread and the thread ends. `keep` (the owner) is
  // held until the reaper has joined the thread. The join is handed to the reaper only as the
  // thread ends, so a blocked handler delays only its own connection, never the reaper's
  // other jobs.
  void Stop(std::function<void()> last, std::shared_ptr<void> keep);

  size_t QueuedFrameBytes();
  bool OnThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

  ~Dispatcher();

 private:
  struct Item {
    std::function<void()> job;
    size_t frameBytes;
    bool stop;
  };
  void Run();
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Item> m_queue;
  std::deque<std::function<void()>> m_late;
  size_t m_frameBytes = 0;
  bool m_accepting = false;
  bool m_exited = false;
  std::shared_ptr<void> m_keep;  // the owner, from Stop until the reaper joined the thread
  std::thread m_thread;
};

}  // namespace linkvane::detail
