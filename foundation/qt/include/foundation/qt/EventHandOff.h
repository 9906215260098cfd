#pragma once

#include <QCoreApplication>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

// Qt's event queue orders a post before its delivery with locks that ThreadSanitizer cannot see
// unless Qt itself is built with it. A thread that posts to the UI thread calls EventHandOff_Post
// just before posting, and the application's event filter calls EventHandOff_Receive before every
// delivery; the application object's address stands for the queue. Both are empty outside
// ThreadSanitizer builds.
inline void EventHandOff_Post() {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(QCoreApplication::instance());
#endif
}

inline void EventHandOff_Receive() {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(QCoreApplication::instance());
#endif
}

// The event filter is installed on every application object as it is made (EventHandOff.cpp,
// ThreadSanitizer builds only).
