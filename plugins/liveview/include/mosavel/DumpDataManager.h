#pragma once

#include <cstdint>
#include <functional>
#include <utility>

// The hidden switch of a pane's diagnostic overlay. The grid hands it every button release on
// its toolbar outside the buttons. The switch sequence is left, right, left, right, left, right
// (six releases), each within kStepLimitMs of the one before. A slower release counts for
// nothing and starts the detector over; a release out of order starts over too (a left
// release out of order counts as the first of a new sequence).
// Each completed sequence toggles the flag.
class CDumpDataManager {
 public:
  enum class Button { Left, Right };
  static constexpr int kSequenceLength = 6;
  static constexpr uint64_t kStepLimitMs = 600;

  CDumpDataManager() = default;
  virtual ~CDumpDataManager() = default;

  // The clock ProcessClick reads (milliseconds, monotonic); the steady clock by default.
  void SetClock(std::function<uint64_t()> clock) { m_clock = std::move(clock); }

  // A release now. True when a sequence completed; *debugOn then holds the new
  // state of the flag.
  bool ProcessClick(Button button, bool* debugOn);
  // The same at a given time in milliseconds of a monotonic clock.
  bool ProcessClickAt(Button button, uint64_t nowMs, bool* debugOn);

  bool IsDebugOn() const { return m_debugOn; }
  void ResetDetector();

 private:
  static Button Expected(int step) { return step % 2 == 0 ? Button::Left : Button::Right; }

  std::function<uint64_t()> m_clock;
  bool m_debugOn = false;
  int m_progress = 0;
  uint64_t m_lastMs = 0;
};
