#pragma once

#include <pthread.h>
#include <time.h>

// Seconds on the benchmarks' clocks. A CPU clock's read is a system call (about 1 us in a VM),
// so a figure built from reads per frame carries their cost too.
namespace benchclock {

inline double Seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline double ThreadCpuSeconds() { return Seconds(CLOCK_THREAD_CPUTIME_ID); }
inline double ProcessCpuSeconds() { return Seconds(CLOCK_PROCESS_CPUTIME_ID); }
inline double WallSeconds() { return Seconds(CLOCK_MONOTONIC); }

}  // namespace benchclock
