#pragma once

// The handler thread of one connection, and the gate and raise helpers every handler call
// goes through.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BlockReader.h"
#include "foundation/Trace.h"
#include "linkvane/Linkvane.h"
#include "linkvane/wire/Wire.h"
#include "foundation/Thread.h"

namespace linkvane::detail {

struct EventAccess {
  // A nested class, not an alias template: clang checks an alias template's access outside
  // the friend.
  template <class Args>
  struct EntriesOf {
    using type = std::vector<typename Event<Args>::Entry>;
  };
  template <class Args>
  using Entries = typename EntriesOf<Args>::type;
  // The handlers of `e` into `out`, whose room is reused from call to call.
  template <class Args>
  static void Snapshot(const Event<Args>& e, Entries<Args>& out) {
    std::lock_guard<std::mutex> lock(e.m_mutex);
    out.assign(e.m_handlers.begin(), e.m_handlers.end());
  }
};

// Closed once its owner is disposed; checked before every handler call.
struct Gate {
  std::atomic<bool> closed{false};
  void Close() { closed.store(true); }
  bool IsClosed() const { return closed.load(); }
};

template <class Args>
void Raise(Gate& gate, const Event<Args>& event, const Args& args) {
  // Handlers are called from a copy of the list, so that they may add and remove handlers; the
  // copy's room is kept per thread (a handler that raises again gets a copy of its own).
  thread_local EventAccess::Entries<Args> kept;
  thread_local bool keptInUse = false;
  EventAccess::Entries<Args> own;
  auto& entries = keptInUse ? own : kept;
  const bool usesKept = !keptInUse;
  keptInUse = true;
  EventAccess::Snapshot(event, entries);
  for (const auto& entry : entries) {
    if (gate.IsClosed()) break;
    try {
      entry.handler(entry.context, args);
    } catch (...) {
      // A handler that throws must not end the dispatch thread (and with it every later event).
      Trace_Write("[Linkvane] an event handler threw an exception; ignored\n");
    }
  }
  if (usesKept) keptInUse = false;
}

struct StreamCore;

// One frame for the handlers of a stream. Its bytes stay in the read block it holds.
struct FrameJob {
  std::shared_ptr<StreamCore> stream;
  BlockHold hold;
  wire::FrameView view;
  void Run();  // raises VideoArrived or AudioArrived when the stream's mask lets the channel through
};

class Dispatcher {
 public:
  void Start();

  // Queues a job. After Stop, a job marked `always` (idle notifications) still runs on this
  // thread once the jobs before the stop are done, or on the reaper when the thread is gone.
  bool Post(std::function<void()> job, size_t frameBytes = 0, bool always = false);
  // Queues a frame (no allocation once the queue has grown to its working size).
  bool PostFrame(FrameJob&& frame);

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
    std::function<void()> job;  // or, when empty, the frame
    FrameJob frame;
    size_t frameBytes = 0;
    bool stop = false;
  };
  void Push(Item&& item, std::unique_lock<std::mutex>& lock);  // unlocks
  void Run();
  void RunLate(std::unique_lock<std::mutex>& lock);
  std::mutex m_mutex;
  std::condition_variable m_cv;
  // Jobs are handed over a whole queue at a time: the poster appends to m_queue, and the thread
  // swaps it with the emptied m_batch it runs from, so neither allocates once grown. The thread
  // is woken only when it sleeps, not once per job.
  std::vector<Item> m_queue;
  std::vector<Item> m_batch;  // the thread's own
  bool m_sleeping = false;
  std::deque<std::function<void()>> m_late;
  std::atomic<size_t> m_frameBytes{0};
  bool m_accepting = false;
  bool m_exited = false;
  std::shared_ptr<void> m_keep;  // the owner, from Stop until the reaper joined the thread
  COrlaThread m_thread;
};

}  // namespace linkvane::detail
