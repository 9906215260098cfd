#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/DeviceOperate.h"

class CVerbaloManager;

// Shutdown progress: the device service's termination thread reports through
// ITerminationProcessCallback; the reports become records in a queue that the main window
// owns, and the UI thread drains it into the termination popup. Nothing here touches a
// window, so the thread side never meets the popup's lifetime. Qt-free.

// One record for the popup.
struct CTerminationPane_Data {
  int position = -1;   // progress position; -1 leaves the bar as it is
  std::string text;    // the new text line; empty leaves it as it is
  int allowFull = -1;  // 1 the position may reach the end of the range, 0 it stops one short; -1 text record
  int finished = -1;   // 1 fill the bar to the end; 0 no; -1 text record
};

// The records between the termination thread and the UI thread, oldest first. Reports are
// taken only while the queue is open (from ShowTerminationPane to DestroyTerminationPane).
// `notify` runs after each append, outside the lock, on the appending thread; it only posts.
class CTerminationReportQueue {
 public:
  void SetNotify(std::function<void()> notify);
  void Open();
  // Closes and drops every waiting record.
  void Close();
  bool IsOpen() const;

  // A text record; false when closed.
  bool AddText(const std::string& text);
  // A position record; nothing for position -1 without finished (false), or when closed.
  bool AddProgress(int position, int allowFull, int finished);
  // Every waiting record, oldest first; the queue is empty afterwards.
  std::vector<CTerminationPane_Data> Take();

 private:
  bool Append(CTerminationPane_Data record);

  mutable std::mutex m_mutex;
  bool m_open = false;
  std::vector<CTerminationPane_Data> m_records;
  std::function<void()> m_notify;
};

// The bar and text line that the records drive: what the popup shows, without the widgets.
class CTerminationProgress {
 public:
  static constexpr int kRangeMaximum = 180;

  enum State { STATE_IDLE = 0, STATE_WORKING = 1, STATE_FINISHED = 2 };

  void SetRange(int minimum, int maximum);
  // Applies the records in order. True when this call moved the bar to its end: the state
  // becomes STATE_FINISHED, and neither the rest of the records nor later calls change it.
  bool Apply(const std::vector<CTerminationPane_Data>& records);

  int Minimum() const { return m_minimum; }
  int Maximum() const { return m_maximum; }
  int Position() const { return m_position; }
  const std::string& Text() const { return m_text; }
  int GetState() const { return m_state; }
  void SetState(int state) { m_state = state; }

 private:
  int m_minimum = 0;
  int m_maximum = 100;
  int m_position = 0;
  std::string m_text;
  int m_state = STATE_IDLE;
};

// The main frame's ITerminationProcessCallback slots: texts and positions for the queue.
// Runs on the termination thread; `texts` (may be null: built-in English) must outlive it.
class CTerminationReporter : public ITerminationProcessCallback {
 public:
  CTerminationReporter(CTerminationReportQueue& queue, const CVerbaloManager* texts) : m_queue(queue), m_texts(texts) {}

  void OnTerminationBegin() override;
  void OnTerminationWaiting(int count, const GUID* device, const char* address, int port,
                            const char* alias) override;
  void OnTerminationFinished(int remaining) override;
  void OnTerminationProgress(int count, int smallest, int largest) override;
  void OnTerminationBeginEx() override;

  // The position of a progress report: whole seconds of the oldest running attempt.
  static int ProgressPosition(int smallest, int largest);

 private:
  CTerminationReportQueue& m_queue;
  const CVerbaloManager* m_texts;
};

// Built-in texts used when the language file lacks the key.
inline constexpr const char kTerminationText1[] = "Closing the connections to the devices...";
inline constexpr const char kTerminationText2[] = "Waiting for %s to close its connection...";
