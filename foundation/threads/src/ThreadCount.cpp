/*
 * Holds the process-wide count of started but unjoined threads in one atomic.
 */
#include <atomic>

#include "foundation/Thread.h"

namespace {
std::atomic<int> g_running{0};
}

extern "C" int OrlaThread_AdjustRunning(int delta) noexcept {
  // fetch_add returns the old value, so delta is added again to give the new one; delta 0 just
  // reads.
  return g_running.fetch_add(delta, std::memory_order_relaxed) + delta;
}
