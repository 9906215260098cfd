#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

// A lockable object: what the scoped lockers lock. Re-entrant for the owning thread.
class CSyncObject {
 public:
  CSyncObject() = default;
  CSyncObject(const CSyncObject&) = delete;
  CSyncObject& operator=(const CSyncObject&) = delete;
  virtual ~CSyncObject() = default;

  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }
  bool TryLock() { return m_mutex.try_lock(); }

  // BasicLockable, so std::lock_guard and std::scoped_lock work too.
  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }
  bool try_lock() { return m_mutex.try_lock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Re-entrant critical section.
class CCriticalSection : public CSyncObject {};

// A device's mutex; re-entrant like the critical section.
class CMutex : public CSyncObject {};

// Empty critical section that classes derive from to become lockable.
class CAdvCriticalSection : public CCriticalSection {};

// Scoped lock of any sync object; waits without limit.
class CAdvCriticalSectionLocker {
 public:
  explicit CAdvCriticalSectionLocker(CSyncObject* target) : m_target(target) { m_target->Lock(); }
  ~CAdvCriticalSectionLocker() { m_target->Unlock(); }
  CAdvCriticalSectionLocker(const CAdvCriticalSectionLocker&) = delete;
  CAdvCriticalSectionLocker& operator=(const CAdvCriticalSectionLocker&) = delete;

 private:
  CSyncObject* m_target;
};

// Scoped lock of a device mutex.
class CAdvSyncObjectLocker {
 public:
  explicit CAdvSyncObjectLocker(CSyncObject* target) : m_target(target) { m_target->Lock(); }
  ~CAdvSyncObjectLocker() { m_target->Unlock(); }
  CAdvSyncObjectLocker(const CAdvSyncObjectLocker&) = delete;
  CAdvSyncObjectLocker& operator=(const CAdvSyncObjectLocker&) = delete;

 private:
  CSyncObject* m_target;
};

enum class PtrOwnership { NotOwned, Owned };

// A critical section paired with an array of element pointers. The list itself is the lock:
// callers lock it and then read the array. Elements added through Add are never null and never
// twice in the list. An Owned list deletes its elements when it is destroyed.
template <class T, PtrOwnership Ownership = PtrOwnership::NotOwned>
class CAdvLockedPtrArray : public CCriticalSection {
 public:
  CAdvLockedPtrArray() = default;
  ~CAdvLockedPtrArray() override {
    if constexpr (Ownership == PtrOwnership::Owned) {
      DeleteAll();
    } else {
      RemoveAll();
    }
  }

  void Add(T* item) {
    if (item == nullptr) return;
    std::lock_guard lock(*this);
    if (std::find(m_items.rbegin(), m_items.rend(), item) == m_items.rend()) m_items.push_back(item);
  }

  void Remove(T* item) {
    if (item == nullptr) return;
    std::lock_guard lock(*this);
    std::erase(m_items, item);
  }

  // Caller holds the lock. An index at or beyond the size does nothing.
  void RemoveAt(int index) {
    if (index >= 0 && static_cast<size_t>(index) < m_items.size()) m_items.erase(m_items.begin() + index);
  }

  void RemoveAll() {
    std::lock_guard lock(*this);
    std::vector<T*>().swap(m_items);
  }

  // Caller holds the lock: deletes the item and removes its index.
  void Delete(T* item)
    requires(Ownership == PtrOwnership::Owned)
  {
    if (item == nullptr) return;
    for (size_t i = m_items.size(); i-- > 0;) {
      if (m_items[i] == item) {
        delete m_items[i];
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }

  void DeleteAll()
    requires(Ownership == PtrOwnership::Owned)
  {
    std::lock_guard lock(*this);
    for (size_t i = m_items.size(); i-- > 0;) {
      delete m_items[i];
      m_items[i] = nullptr;
    }
    std::vector<T*>().swap(m_items);
  }

  // Reading the array: the caller holds the lock.
  int GetSize() const { return static_cast<int>(m_items.size()); }
  T* GetAt(int index) const { return m_items[static_cast<size_t>(index)]; }
  T* operator[](int index) const { return GetAt(index); }
  const std::vector<T*>& Items() const { return m_items; }
  // A copy taken under the lock, for calling out after unlocking.
  std::vector<T*> Snapshot() {
    std::lock_guard lock(*this);
    return m_items;
  }

 private:
  std::vector<T*> m_items;
};
