/*
 * Checks a list of pointers that carries its own lock, which CAdvCriticalSectionLocker holds for a
 * scope. The tests hold it around RemoveAt, Delete and the final walk over the elements, while Add
 * and Remove are called without it. Null and duplicates stay out, and the ownership parameter
 * decides whether elements are deleted with the list.
 */
#include "foundation/Locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {
// Counts destructor runs in an int outside the object, so the count can be read after the object
// is gone.
struct Counted {
  explicit Counted(int* deletes) : deletes(deletes) {}
  virtual ~Counted() { ++*deletes; }
  int* deletes;
};
}  // namespace

TEST(LockedPtrArray, AddIgnoresNullAndDuplicates) {
  CAdvLockedPtrArray<int> list;
  int a = 1, b = 2;
  list.Add(&a);
  list.Add(&b);
  list.Add(&a);
  list.Add(nullptr);
  ASSERT_EQ(list.GetSize(), 2);
  EXPECT_EQ(list[0], &a);
  EXPECT_EQ(list[1], &b);
}

TEST(LockedPtrArray, AddingNullDoesNotWaitForTheLock) {
  CAdvLockedPtrArray<int> list;
  std::atomic<bool> locked{false}, release{false};
  // The thread keeps the lock until release is set; locked tells the main thread that the lock is
  // really held before it goes on.
  std::thread holder([&] {
    CAdvCriticalSectionLocker lock(&list);
    locked = true;
    while (!release) std::this_thread::yield();
  });
  while (!locked) std::this_thread::yield();
  list.Add(nullptr);  // would hang here if it took the lock
  list.Remove(nullptr);
  release = true;
  holder.join();
  EXPECT_EQ(list.GetSize(), 0);
}

TEST(LockedPtrArray, RemoveAndRemoveAtEdges) {
  CAdvLockedPtrArray<int> list;
  int a = 1, b = 2, c = 3;
  list.Add(&a);
  list.Add(&b);
  list.Remove(&c);
  EXPECT_EQ(list.GetSize(), 2);
  {
    CAdvCriticalSectionLocker lock(&list);
    // Index 2 is one past the last of two elements and is ignored.
    list.RemoveAt(2);
    EXPECT_EQ(list.GetSize(), 2);
    list.RemoveAt(0);
  }
  ASSERT_EQ(list.GetSize(), 1);
  EXPECT_EQ(list[0], &b);
}

TEST(LockedPtrArray, OwningListDeletesEachElementOnceAndNonOwningNone) {
  int deletes = 0;
  auto* x = new Counted(&deletes);
  auto* y = new Counted(&deletes);
  {
    CAdvLockedPtrArray<Counted> notOwned;
    notOwned.Add(x);
    notOwned.Add(y);
  }
  EXPECT_EQ(deletes, 0);
  {
    CAdvLockedPtrArray<Counted, PtrOwnership::Owned> owned;
    owned.Add(x);
    owned.Add(y);
    // Were this duplicate kept, x would be deleted twice.
    owned.Add(x);
    {
      CAdvCriticalSectionLocker lock(&owned);
      owned.Delete(x);
    }
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(owned.GetSize(), 1);
  }
  // Delete destroyed x, and the end of the list's scope destroyed y.
  EXPECT_EQ(deletes, 2);
}

TEST(LockedPtrArray, NestedLocksOnOneThreadDoNotBlock) {
  CAdvLockedPtrArray<int> list;
  int a = 0;
  CAdvCriticalSectionLocker outer(&list);
  CAdvCriticalSectionLocker inner(&list);
  list.Add(&a);  // takes the lock a third time
  EXPECT_EQ(list.GetSize(), 1);
}

TEST(LockedPtrArray, ConcurrentAddRemoveKeepsNoDuplicates) {
  CAdvLockedPtrArray<int> list;
  int items[8] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        for (int& i : items) list.Add(&i);
        // Each round takes out a different element, so adds keep racing to put the same pointer
        // back.
        list.Remove(&items[round % 8]);
      }
    });
  }
  for (auto& t : threads) t.join();
  CAdvCriticalSectionLocker lock(&list);
  for (int i = 0; i < list.GetSize(); ++i)
    for (int j = i + 1; j < list.GetSize(); ++j) EXPECT_NE(list[i], list[j]);
}
