#pragma once

#include <QWidget>

#include "foundation/qt/PostTarget.h"
#include "periphery/TerminationReports.h"

class QLabel;
class QProgressBar;

// Posted to the popup: wParam 1 drains the report queue.
inline constexpr uint32_t WM_TERMINATION_UPDATE = WM_USER + 1;

// The shutdown progress popup: a borderless, half-transparent window with a bar and one text
// line. The termination thread only appends to the queue; the popup drains it on the UI
// thread and, once the bar is full, posts WM_MAINFRAME_WORK (2) to its owner.
class CTerminationPopup : public QWidget {
  Q_OBJECT
 public:
  // `queue` and `owner` outlive the popup.
  CTerminationPopup(CTerminationReportQueue& queue, const CPostTarget& owner);
  ~CTerminationPopup() override;

  void ShowWorking();
  void AddText(const std::string& text);
  const CTerminationProgress& Progress() const { return m_progress; }
  int GetState() const { return m_progress.GetState(); }
  QProgressBar* Bar() const { return m_bar; }
  QLabel* TextLine() const { return m_text; }
  // Applies the waiting records now (what WM_TERMINATION_UPDATE does).
  void OnUpdateProgress();

 protected:
  bool event(QEvent* event) override;

 private:
  CTerminationReportQueue& m_queue;
  CPostTarget m_owner;
  CPostTarget m_self;
  CTerminationProgress m_progress;
  QProgressBar* m_bar;
  QLabel* m_text;
};
