#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <deque>
#include <vector>

#include "foundation/Guid.h"
#include "foundation/Locks.h"

// The rows a list has shown since its last count update: sequence numbers [first, next) of the
// records held, numbered by arrival (the newest is next - 1). Row r on screen is record
// next - 1 - r, newest first.
struct CListRowWindow {
  int64_t first = 0;
  int64_t next = 0;
  int64_t Count() const { return next - first; }
};

// The record array of an owner-data list: records oldest first, at most `maxRows` of them (the
// `dropCount` oldest are dropped when the limit is passed), an id counter, and the bookkeeping
// of the one pending count update. Appending may happen on any thread; the UI thread reads
// records, clears and takes updates. Everything is under the records lock, the id counter too.
//
// Rows can be limited to one source: after Clear(&source) only records named with that GUID are
// taken (a list filled on request for one recorder); Clear() takes records of every source.
template <class Record>
class CListRecordArray {
 public:
  enum AppendResult {
    APPEND_DROPPED = 0,  // another source's record; nothing changed
    APPEND_ADDED = 1,    // added; an update is already pending
    APPEND_POST = 2,     // added; the caller posts the count update now
  };

  CListRecordArray(int maxRows, int dropCount, bool perSource)
      : m_maxRows(maxRows), m_dropCount(dropCount), m_perSource(perSource) {}
  CListRecordArray(const CListRecordArray&) = delete;
  CListRecordArray& operator=(const CListRecordArray&) = delete;

  // Under the records lock: when the source is accepted, make(id) builds the record with the
  // next id (the counter is raised first, so the first record after a clearing has 1), it is
  // appended and the oldest are dropped past the maximum.
  template <class Make>
  AppendResult Append(const GUID* source, Make&& make) {
    std::lock_guard lock(m_lock);
    if (m_perSource && (source == nullptr || m_source == GUID_NULL || !(*source == m_source))) {
      return APPEND_DROPPED;
    }
    std::unique_ptr<Record> record = make(m_idCounter + 1);
    if (!record) return APPEND_DROPPED;
    ++m_idCounter;
    m_records.push_back(std::move(record));
    ++m_next;
    RemoveOldestLocked();
    return MarkPendingLocked() ? APPEND_POST : APPEND_ADDED;
  }

  // Appends several records built in order (one lock, one update).
  template <class Make>
  AppendResult AppendMany(const GUID* source, int64_t count, Make&& make) {
    std::lock_guard lock(m_lock);
    if (m_perSource && (source == nullptr || m_source == GUID_NULL || !(*source == m_source))) {
      return APPEND_DROPPED;
    }
    bool added = false;
    for (int64_t i = 0; i < count; ++i) {
      std::unique_ptr<Record> record = make(i, m_idCounter + 1);
      if (!record) continue;
      ++m_idCounter;
      m_records.push_back(std::move(record));
      ++m_next;
      RemoveOldestLocked();
      added = true;
    }
    if (!added) return APPEND_DROPPED;
    return MarkPendingLocked() ? APPEND_POST : APPEND_ADDED;
  }

  // Deletes every record and resets the id counter; with a source, only that source's
  // records are taken from now on (a zero GUID takes none). True when the caller posts the
  // count update now.
  bool Clear(const GUID* source = nullptr) {
    std::lock_guard lock(m_lock);
    m_records.clear();
    m_first = m_next;
    m_idCounter = 0;
    if (m_perSource) m_source = source != nullptr ? *source : GUID_NULL;
    return MarkPendingLocked();
  }

  // An answer for `source` begins (reporting thread): the rows of an earlier answer for it go,
  // so two answers to requests for one recorder never list its rows twice. Nothing happens
  // for a source the array does not take. True when the caller posts the count update now.
  bool Restart(const GUID* source) {
    std::lock_guard lock(m_lock);
    if (!m_perSource || source == nullptr || m_source == GUID_NULL || !(*source == m_source)) return false;
    m_records.clear();
    m_first = m_next;
    m_idCounter = 0;
    return MarkPendingLocked();
  }

  // Takes no records until the next Clear (a request given up: its late answer is not shown).
  void Refuse() {
    std::lock_guard lock(m_lock);
    if (m_perSource) m_source = GUID_NULL;
  }

  // UI thread, on the count update: the records held now; a later change posts again.
  CListRowWindow TakeUpdate() {
    std::lock_guard lock(m_lock);
    m_updatePending = false;
    return {m_first, m_next};
  }

  // Calls f(const Record&) under the records lock when the record of sequence `seq` is held.
  template <class F>
  bool WithRecord(int64_t seq, F&& f) const {
    std::lock_guard lock(m_lock);
    if (seq < m_first || seq >= m_next) return false;
    f(*m_records[static_cast<size_t>(seq - m_first)]);
    return true;
  }

  bool CopyRecord(int64_t seq, Record& out) const {
    return WithRecord(seq, [&](const Record& r) { out = r; });
  }

  CListRowWindow GetWindow() const {
    std::lock_guard lock(m_lock);
    return {m_first, m_next};
  }
  int GetCount() const {
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_records.size());
  }
  int GetIdCounter() const {
    std::lock_guard lock(m_lock);
    return m_idCounter;
  }
  GUID GetSource() const {
    std::lock_guard lock(m_lock);
    return m_source;
  }
  int GetMaxRows() const { return m_maxRows; }
  int GetDropCount() const { return m_dropCount; }

 private:
  void RemoveOldestLocked() {
    if (m_maxRows <= 0 || m_dropCount <= 0) return;
    if (static_cast<int>(m_records.size()) <= m_maxRows) return;
    const size_t drop = std::min(m_records.size(), static_cast<size_t>(m_dropCount));
    m_records.erase(m_records.begin(), m_records.begin() + static_cast<std::ptrdiff_t>(drop));
    m_first += static_cast<int64_t>(drop);
  }
  bool MarkPendingLocked() {
    if (m_updatePending) return false;
    m_updatePending = true;
    return true;
  }

  mutable CCriticalSection m_lock;
  std::deque<std::unique_ptr<Record>> m_records;  // oldest first
  int64_t m_first = 0;  // sequence number of m_records[0]
  int64_t m_next = 0;   // sequence number of the next record
  int m_idCounter = 0;
  bool m_updatePending = false;
  GUID m_source{};
  const int m_maxRows;
  const int m_dropCount;
  const bool m_perSource;
};

// How a list's rows change between two count updates: `inserted` new rows on top, then
// `removed` rows at the bottom; or, when nothing of the old rows is left, a reset to the new
// rows.
struct CListRowChange {
  bool reset = false;
  int64_t inserted = 0;
  int64_t removed = 0;
};

// The change from the rows a list shows (`shown`) to the records now held (`now`). Records are
// only ever appended at `next` and dropped at `first`, so the old rows that are still held stay
// in one piece below the new ones.
CListRowChange ListRows_PlanChange(const CListRowWindow& shown, const CListRowWindow& now);
