/*
 * Checks that the count rises when a COrlaThread starts and falls at its join. The count is shared
 * by the whole process, so each test compares with the value it found at its start.
 */
#include "foundation/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

TEST(OrlaThread, CountsFromStartUntilJoin) {
  const int before = Thread_GetRunningCount();
  std::atomic<bool> release{false};
  std::vector<COrlaThread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&release] {
      while (!release.load()) std::this_thread::yield();
    });
  EXPECT_EQ(Thread_GetRunningCount(), before + 3);

  // A thread that has returned but was not joined still counts: the count is about joins.
  release = true;
  threads[0].join();
  EXPECT_EQ(Thread_GetRunningCount(), before + 2);

  // The move hands over the std::thread without adjusting the count; the later join of `moved`
  // takes it off.
  COrlaThread moved = std::move(threads[1]);
  EXPECT_FALSE(threads[1].joinable());
  EXPECT_EQ(Thread_GetRunningCount(), before + 2);
  moved.join();
  threads[2].join();
  EXPECT_EQ(Thread_GetRunningCount(), before);
}

TEST(OrlaThread, DefaultConstructedCountsNothing) {
  const int before = Thread_GetRunningCount();
  COrlaThread none;
  EXPECT_FALSE(none.joinable());
  EXPECT_EQ(Thread_GetRunningCount(), before);
}
