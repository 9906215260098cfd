/*
 * Follows button releases through a fixed sequence and flips the debug state when the whole
 * sequence arrives in time.
 */
#include "mosavel/DumpDataManager.h"

#include <chrono>

bool CDumpDataManager::ProcessClick(Button button, bool* debugOn) {
  if (m_clock) return ProcessClickAt(button, m_clock(), debugOn);
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return ProcessClickAt(button, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()),
                        debugOn);
}

bool CDumpDataManager::ProcessClickAt(Button button, uint64_t nowMs, bool* debugOn) {
  // A gap equal to kStepLimitMs still counts, and time running backwards counts as late.
  const bool late = m_progress > 0 && (nowMs < m_lastMs || nowMs - m_lastMs > kStepLimitMs);
  if (late) {
    // Too slow: this release counts for nothing and the detector starts over.
    m_progress = 0;
    return false;
  }
  // A wrong button starts over, but the same release may still serve as the first step.
  if (button != Expected(m_progress)) m_progress = 0;
  if (button != Expected(m_progress)) return false;
  m_lastMs = nowMs;
  if (++m_progress < kSequenceLength) return false;
  m_progress = 0;
  m_debugOn = !m_debugOn;
  if (debugOn != nullptr) *debugOn = m_debugOn;
  return true;
}

// Leaves the debug state as it is.
void CDumpDataManager::ResetDetector() {
  m_progress = 0;
  m_lastMs = 0;
}
