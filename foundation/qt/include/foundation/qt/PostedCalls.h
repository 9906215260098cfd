#pragma once

#include <QObject>

#include <functional>

// Runs functions posted from any thread on its own thread, each in an event of its own, in the
// order posted. The event, function and all, is made before the hand-off to the UI thread is
// marked (EventHandOff.h), so a ThreadSanitizer build follows it; a queued functor of
// QMetaObject::invokeMethod is filled in by Qt after that. Calls still queued when the object
// goes are dropped. Posting to an object that is already gone is the caller's fault: post only
// while what owns the object keeps it alive.
class CPostedCalls : public QObject {
  Q_OBJECT  // findChild<CPostedCalls*> tells it from other children by its meta-object

 public:
  explicit CPostedCalls(QObject* parent) : QObject(parent) {}

  void Post(std::function<void()> call);

 protected:
  bool event(QEvent* e) override;
};
