/*
 * Follows one data request for one device, from requested through receiving to idle. The handlers
 * ignore other devices and return the effect the caller has to carry out. End, error, disconnect
 * and timeout meet in End, which reports EFFECT_END at most once per request because it does
 * nothing when idle.
 */
#include "lists/RequestState.h"

void CListRequestState::Request(const GUID& device, uint64_t now) {
  m_device = device;
  m_state = STATE_REQUESTED;
  m_deadline = now + kBeginBoundMs;
}

void CListRequestState::Forget(const GUID& device) {
  // The device is kept while the state goes idle without an effect, so its late events still match
  // but start and end nothing.
  m_device = device;
  m_state = STATE_IDLE;
}

CListRequestState::Effect CListRequestState::End() {
  if (m_state == STATE_IDLE) return EFFECT_NONE;
  m_state = STATE_IDLE;
  return EFFECT_END;
}

CListRequestState::Effect CListRequestState::OnStatus(const GUID& device, int status) {
  if (m_device == GUID_NULL || !(device == m_device)) return EFFECT_NONE;
  if (status == m_beginStatus) {
    // A begin after the request was given up (or a second one) starts nothing.
    if (m_state != STATE_REQUESTED) return EFFECT_NONE;
    m_state = STATE_RECEIVING;
    return EFFECT_BEGIN;
  }
  if (status == m_endStatus) return End();
  return EFFECT_NONE;
}

CListRequestState::Effect CListRequestState::OnDataError(const GUID& device) {
  if (m_device == GUID_NULL || !(device == m_device)) return EFFECT_NONE;
  return End();
}

CListRequestState::Effect CListRequestState::OnDisconnected(const GUID& device) {
  if (m_device == GUID_NULL || !(device == m_device)) return EFFECT_NONE;
  return End();
}

CListRequestState::Effect CListRequestState::OnTick(uint64_t now) {
  // The deadline covers only the wait for the begin status; once data is being received, a tick
  // never ends the request.
  if (m_state != STATE_REQUESTED || now < m_deadline) return EFFECT_NONE;
  return End();
}
