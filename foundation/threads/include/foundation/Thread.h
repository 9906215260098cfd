#pragma once

#include <functional>
#include <thread>
#include <type_traits>
#include <utility>

// The running count lives in one shared library (OrlaThreads), so the program and every
// library it loads share one count.
extern "C" __attribute__((visibility("default"))) int OrlaThread_AdjustRunning(int delta) noexcept;

// An alternate signal stack for the calling thread, so a fatal-signal handler (the crash
// report) still runs when the thread overflows its own stack. Enter answers what Leave must
// be given: null when the thread already had one (kept) or none could be made.
extern "C" __attribute__((visibility("default"))) void* OrlaThread_EnterSignalStack() noexcept;
extern "C" __attribute__((visibility("default"))) void OrlaThread_LeaveSignalStack(void* stack) noexcept;

// The one way the program starts a thread. A COrlaThread behaves as std::thread (it must be
// joined before it is destroyed or assigned over; there is no detach), and counts itself from
// its start until its join, so a test or the shutdown path can check that every thread the
// program started has been joined: Thread_GetRunningCount() is 0 then.
class COrlaThread {
 public:
  COrlaThread() noexcept = default;

  // Starts `body` at once, on a thread with its own alternate signal stack; throws
  // std::system_error when no thread can be made (nothing is counted then).
  template <class Body>
  explicit COrlaThread(Body&& body)
      : m_thread([run = std::decay_t<Body>(std::forward<Body>(body))]() mutable {
          struct SignalStack {
            void* stack = OrlaThread_EnterSignalStack();
            ~SignalStack() { OrlaThread_LeaveSignalStack(stack); }
          } signalStack;
          std::invoke(run);
        }) {
    OrlaThread_AdjustRunning(1);
  }

  COrlaThread(COrlaThread&& other) noexcept = default;
  // Like std::thread, assigning over a thread that was not joined ends the program.
  COrlaThread& operator=(COrlaThread&& other) noexcept = default;
  COrlaThread(const COrlaThread&) = delete;
  COrlaThread& operator=(const COrlaThread&) = delete;
  ~COrlaThread() = default;

  bool joinable() const noexcept { return m_thread.joinable(); }
  std::thread::id get_id() const noexcept { return m_thread.get_id(); }

  void swap(COrlaThread& other) noexcept { m_thread.swap(other.m_thread); }

  void join() {
    m_thread.join();
    OrlaThread_AdjustRunning(-1);
  }

  // Threads started through COrlaThread and not joined yet.
  static int RunningCount() noexcept { return OrlaThread_AdjustRunning(0); }

 private:
  std::thread m_thread;
};

inline int Thread_GetRunningCount() noexcept { return COrlaThread::RunningCount(); }
