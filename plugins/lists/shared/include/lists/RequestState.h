#pragma once

#include <cstdint>

#include "foundation/Guid.h"

// The busy state of a pane that fetches one recorder's rows on request. UI thread only; times
// are milliseconds of the pane's clock.
//
// A request makes the pane busy until its end status arrives, or until a data error or a
// disconnection of the requested recorder, or until no begin status has come within the bound.
// Statuses of any other device are not the pane's and change nothing.
class CListRequestState {
 public:
  static constexpr uint64_t kBeginBoundMs = 30000;

  enum State { STATE_IDLE = 0, STATE_REQUESTED = 1, STATE_RECEIVING = 2 };
  // What a report does to the pane.
  enum Effect { EFFECT_NONE = 0, EFFECT_BEGIN = 1, EFFECT_END = 2 };

  CListRequestState(int beginStatus, int endStatus) : m_beginStatus(beginStatus), m_endStatus(endStatus) {}

  // A request for `device` was placed at `now`.
  void Request(const GUID& device, uint64_t now);
  // No request for the recorder shown (it was not connected): idle at once.
  void Forget(const GUID& device);

  Effect OnStatus(const GUID& device, int status);
  Effect OnDataError(const GUID& device);
  Effect OnDisconnected(const GUID& device);
  Effect OnTick(uint64_t now);

  State GetState() const { return m_state; }
  bool IsBusy() const { return m_state != STATE_IDLE; }
  // The recorder whose rows the pane shows (zero before the first selection).
  const GUID& GetDevice() const { return m_device; }

 private:
  Effect End();

  const int m_beginStatus;
  const int m_endStatus;
  State m_state = STATE_IDLE;
  GUID m_device{};
  uint64_t m_deadline = 0;
};
