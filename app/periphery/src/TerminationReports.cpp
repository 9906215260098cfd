/*
 * Carries progress reports about ending devices from the code that raises them to the pane that
 * shows them. CTerminationReporter turns events into text or progress records, the queue holds
 * them under a mutex while it is open, and CTerminationProgress applies a batch from Take to its
 * position and text. Open must come before the first record, and Close drops those still waiting.
 */
#include "periphery/TerminationReports.h"

#include <cstdint>

#include "periphery/Texts.h"

void CTerminationReportQueue::SetNotify(std::function<void()> notify) {
  std::lock_guard lock(m_mutex);
  m_notify = std::move(notify);
}

void CTerminationReportQueue::Open() {
  std::lock_guard lock(m_mutex);
  m_open = true;
}

void CTerminationReportQueue::Close() {
  std::lock_guard lock(m_mutex);
  m_open = false;
  m_records.clear();
}

bool CTerminationReportQueue::IsOpen() const {
  std::lock_guard lock(m_mutex);
  return m_open;
}

bool CTerminationReportQueue::AddText(const std::string& text) {
  // The three -1 fields mark a record without progress; Apply then uses just its text.
  return Append({-1, text, -1, -1});
}

bool CTerminationReportQueue::AddProgress(int position, int allowFull, int finished) {
  // With neither a position nor an end, the record would change nothing.
  if (position == -1 && finished == 0) return false;
  return Append({position, std::string(), allowFull, finished});
}

bool CTerminationReportQueue::Append(CTerminationPane_Data record) {
  std::function<void()> notify;
  {
    std::lock_guard lock(m_mutex);
    if (!m_open) return false;
    m_records.push_back(std::move(record));
    notify = m_notify;
  }
  // Called after the lock is released, so the callback may use the queue itself, Take included.
  if (notify) notify();
  return true;
}

std::vector<CTerminationPane_Data> CTerminationReportQueue::Take() {
  std::lock_guard lock(m_mutex);
  std::vector<CTerminationPane_Data> records;
  records.swap(m_records);
  return records;
}

void CTerminationProgress::SetRange(int minimum, int maximum) {
  if (maximum < minimum) return;
  m_minimum = minimum;
  m_maximum = maximum;
  if (m_position < minimum) m_position = minimum;
  if (m_position > maximum) m_position = maximum;
}

// Returns true once, on the call that finds the bar full. In a range of 0 to 30, a position of 30
// with allowFull 0 stops at 29, while finished 1 moves to 30 whatever the position.
bool CTerminationProgress::Apply(const std::vector<CTerminationPane_Data>& records) {
  if (m_state == STATE_FINISHED) return false;
  for (const CTerminationPane_Data& record : records) {
    if (record.allowFull != -1 && record.finished != -1) {
      int position = record.position;
      if (record.finished == 1)
        position = m_maximum;
      else if (record.allowFull == 0 && position >= m_maximum)
        position = m_maximum - 1;
      if (position != -1) m_position = position < m_minimum ? m_minimum : position > m_maximum ? m_maximum : position;
    }
    if (!record.text.empty()) m_text = record.text;
    // A full bar ends the work; what follows cannot take it back.
    if (m_position >= m_maximum) {
      m_state = STATE_FINISHED;
      return true;
    }
  }
  return false;
}

void CTerminationReporter::OnTerminationBegin() {
  m_queue.AddText(m_texts ? m_texts->ReadDataFromXml("DEVICE_TERMINATION_1", VERBALO_FLAG_NONE,
                                                     LANGUAGE_LOCALIZED_DEFAULT)
                          : std::string(kTerminationText1));
}

void CTerminationReporter::OnTerminationBeginEx() { OnTerminationBegin(); }

void CTerminationReporter::OnTerminationWaiting(int, const GUID*, const char*, int, const char* alias) {
  m_queue.AddText(Periphery_FormattedText(m_texts, "DEVICE_TERMINATION_2", VERBALO_FLAG_NONE, kTerminationText2,
                                          {alias}));
}

void CTerminationReporter::OnTerminationFinished(int remaining) {
  if (remaining <= 0) m_queue.AddProgress(-1, 1, 1);
}

void CTerminationReporter::OnTerminationProgress(int count, int smallest, int largest) {
  if (count <= 0) {
    m_queue.AddProgress(-1, 1, 1);
    return;
  }
  m_queue.AddProgress(ProgressPosition(smallest, largest), 0, 0);
}

// A smallest of 12500 gives 12. A -1 with a nonzero largest is read as 4294967295 and gives
// 4294967, which Apply cuts to one below a smaller maximum, as allowFull is 0.
int CTerminationReporter::ProgressPosition(int smallest, int largest) {
  if (smallest == -1 && largest == 0) return 0;
  return int(uint32_t(smallest) / 1000u);
}
