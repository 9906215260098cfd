#include "foundation/qt/PostTarget.h"

#include <QCoreApplication>

#include "foundation/qt/EventHandOff.h"

QEvent::Type CMessageEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

CPostTarget::CPostTarget(QObject* target) : m_state(std::make_shared<State>()) {
  m_state->target = target;
  if (target == nullptr) return;
  // Runs in ~QObject on the destroying thread. It waits for a post in progress (which holds the
  // mutex), so no post can reach the object after this; what was already queued is removed by
  // ~QObject itself afterwards.
  std::weak_ptr<State> weak = m_state;
  QObject::connect(target, &QObject::destroyed, [weak] {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      state->target = nullptr;
    }
  });
}

bool CPostTarget::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) const {
  if (!m_state) return false;
  std::lock_guard lock(m_state->mutex);
  if (m_state->target == nullptr) return false;
  auto* event = new CMessageEvent(message, wParam, lParam);
  EventHandOff_Post();
  QCoreApplication::postEvent(m_state->target, event);
  return true;
}

void CPostTarget::Reset() const {
  if (!m_state) return;
  std::lock_guard lock(m_state->mutex);
  m_state->target = nullptr;
}

bool CPostTarget::IsAlive() const {
  if (!m_state) return false;
  std::lock_guard lock(m_state->mutex);
  return m_state->target != nullptr;
}
