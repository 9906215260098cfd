// The main of the tests that play through a real PulseAudio server.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  int result = 0;
  {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  // Qt Multimedia frees its PulseAudio main loop from a global destructor, and libpulse now and
  // then aborts there on a time event still marked for a scan. That is after every check has
  // run, so this binary ends without the global destructors; leaks are still checked first.
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::_Exit(result);
}
