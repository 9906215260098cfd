#pragma once

#include <QEvent>
#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>

// Window messages: a private message number of the receiving window's class (WM_USER + n),
// with two values. Posted from any thread, handled by the window in event().
inline constexpr uint32_t WM_USER = 0x0400;

class CMessageEvent : public QEvent {
 public:
  CMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam)
      : QEvent(EventType()), m_message(message), m_wParam(wParam), m_lParam(lParam) {}

  // The one event type of all window messages, registered with Qt once.
  static QEvent::Type EventType();
  // The message event in `event`, or null when it is another kind of event.
  static const CMessageEvent* From(const QEvent* event) {
    return event != nullptr && event->type() == EventType() ? static_cast<const CMessageEvent*>(event)
                                                              : nullptr;
  }

  uint32_t Message() const { return m_message; }
  uintptr_t WParam() const { return m_wParam; }
  intptr_t LParam() const { return m_lParam; }

 private:
  uint32_t m_message;
  uintptr_t m_wParam;
  intptr_t m_lParam;
};

// A guarded reference to the object (normally a window) that receives posted messages. Copies
// share one guard. Posting may happen on any thread; once the target is destroyed (or Reset
// is called) a post does nothing and answers false. A post never waits for the target's
// thread, and a message that is still queued when its target goes is dropped by Qt, never
// delivered to a dead object.
class CPostTarget {
 public:
  CPostTarget() = default;
  explicit CPostTarget(QObject* target);

  // Queues CMessageEvent(message, wParam, lParam) for the target's thread. False when there
  // is no target any more.
  bool PostMessage(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) const;

  // Detaches every copy from the target; later posts are no-ops. The target's owner may call
  // it first thing in its destructor; the target's destruction does it anyway.
  void Reset() const;

  bool IsAlive() const;

 private:
  struct State {
    std::mutex mutex;
    QObject* target = nullptr;
  };
  std::shared_ptr<State> m_state;
};
