/*
 * Post wraps each function in a CCallEvent and queues it for the object's own thread, where
 * event() knows it by its type and runs it.
 */
#include "foundation/qt/PostedCalls.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

#include "foundation/qt/EventHandOff.h"

namespace {

class CCallEvent : public QEvent {
 public:
  explicit CCallEvent(std::function<void()> call) : QEvent(Type()), m_call(std::move(call)) {}
  static QEvent::Type Type() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  void Run() const {
    // An empty std::function is skipped, since calling one throws std::bad_function_call.
    if (m_call) m_call();
  }

 private:
  std::function<void()> m_call;
};

}  // namespace

void CPostedCalls::Post(std::function<void()> call) {
  auto* event = new CCallEvent(std::move(call));
  EventHandOff_Post();
  // Qt owns the event from here on and deletes it after delivery.
  QCoreApplication::postEvent(this, event);
}

bool CPostedCalls::event(QEvent* e) {
  if (e->type() != CCallEvent::Type()) return QObject::event(e);
  static_cast<const CCallEvent*>(e)->Run();
  return true;
}
