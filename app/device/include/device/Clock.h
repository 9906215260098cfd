#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

// Time source of the device service's threads. Every timed wait of the reconnect, disconnect,
// termination and connection paths goes through a clock, so tests can move time themselves
// instead of sleeping. All waits and events of one clock share its lock and condition.
class CDeviceClock {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  CDeviceClock() = default;
  CDeviceClock(const CDeviceClock&) = delete;
  CDeviceClock& operator=(const CDeviceClock&) = delete;
  virtual ~CDeviceClock() = default;

  // The process clock (steady_clock); lives for the whole process.
  static CDeviceClock& System();

  // Milliseconds, wrapping at 2^32 like a tick counter.
  uint32_t GetTickCount();
  // Blocks for `ms` milliseconds of this clock.
  void Sleep(uint32_t ms);

 protected:
  friend class CClockEvents;

  // Current time in ms; the caller holds m_mutex.
  virtual uint64_t NowLocked() = 0;
  // Blocks on m_cond until notified or `deadline` (ms of this clock; UINT64_MAX = none) has
  // come; may return early. The caller holds `lock` on m_mutex.
  virtual void WaitLocked(std::unique_lock<std::mutex>& lock, uint64_t deadline) = 0;

  std::mutex m_mutex;
  std::condition_variable m_cond;
};

// steady_clock time.
class CSystemClock : public CDeviceClock {
 protected:
  uint64_t NowLocked() override;
  void WaitLocked(std::unique_lock<std::mutex>& lock, uint64_t deadline) override;
};

// A fixed group of events waited on together, any one of them ending the wait; the lowest
// index wins when several are set. Manual-reset events stay set until Reset; auto-reset events
// clear themselves when they end a wait.
class CClockEvents {
 public:
  static constexpr int kTimeout = -1;

  CClockEvents(CDeviceClock& clock, std::initializer_list<bool> manualReset);
  CClockEvents(const CClockEvents&) = delete;
  CClockEvents& operator=(const CClockEvents&) = delete;

  void Set(int index);
  void Reset(int index);
  bool IsSet(int index);
  // Index of the event that ended the wait, or kTimeout when `timeoutMs` of the clock passed.
  // Only the events whose bit is set in `mask` end the wait.
  int Wait(uint32_t timeoutMs, uint32_t mask = 0xFFFFFFFFu);

  CDeviceClock& Clock() { return m_clock; }

 private:
  CDeviceClock& m_clock;
  std::vector<bool> m_manual;
  std::vector<bool> m_set;  // guarded by the clock's lock
};

// Timing of the device manager's threads and of the connection poll. The defaults are the
// product's values; a test or a demo may shorten them.
struct CDeviceTiming {
  uint32_t normalPeriodMs = 30000;    // reconnect rhythm
  uint32_t fastPeriodMs = 1500;       // reconnect rhythm after a fast-reconnect request
  int fastWaits = 20;                 // waits of the fast rhythm before the normal one returns
  uint32_t stepPauseMs = 1;           // between the reconnect steps of one pass
  uint32_t dropPauseMs = 10;          // between two dropped devices
  uint32_t terminationCycleMs = 1000; // between two termination cycles
  uint32_t closePollMs = 1;           // wait for a close thread within a termination cycle
  uint32_t connectPollMs = 10;        // wait for a connection thread within a reconnect step
  uint32_t operatorRetryGapMs = 1000; // gap before an added or modified device is tried
  uint32_t teardownBoundMs = 30000;   // bound on waiting for closing devices at teardown
  uint32_t liveRetryFirstMs = 1000;   // first wait before a failed live stream is created again
  uint32_t liveRetryMaxMs = 30000;    // the longest such wait (it doubles up to this)
};

#include <functional>
#include <thread>
#include "foundation/Thread.h"

// What the device manager and its devices run on: the clock, the timing and the way threads
// are started (a test may make thread creation fail).
struct CDeviceRuntime {
  CDeviceClock* clock = &CDeviceClock::System();
  CDeviceTiming timing;
  // Starts a thread running `body`; throws std::system_error when it cannot.
  std::function<COrlaThread(std::function<void()> body)> startThread = [](std::function<void()> body) {
    return COrlaThread(std::move(body));
  };

  // Called at named points of the device threads (tests pause there to drive an interleaving;
  // unset in the product): "close.gap" between the two locked halves of CDevice::Close,
  // "worker.created" after the worker's create call returned, "worker.sent" after its mask
  // and start calls, "pass.connected" after a reconnect step collected a connection.
  std::function<void(const char* point, const void* device)> pausePoint;
  void Pause(const char* point, const void* device) const {
    if (pausePoint) pausePoint(point, device);
  }

  static const CDeviceRuntime& Default();
};
