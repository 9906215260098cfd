#pragma once

#include <QObject>
#include <QWidget>

#include <memory>
#include <string>

#include "foundation/qt/PostTarget.h"
#include "periphery/TerminationReports.h"

class QLabel;
class QProgressBar;
class CVerbaloManager;

// Messages of the termination popup's host: wParam 1 drains the queue, wParam 2 sets the
// bar's range to lParam (low word minimum, high word maximum).
inline constexpr uint32_t WM_TERMINATION_UPDATE = WM_USER + 1;
// The main window's queued work; kind 2 is "exit".
inline constexpr uint32_t WM_MAINFRAME_WORK = WM_USER + 3;
inline constexpr int kMainFrameWorkExit = 2;

// The shutdown popup: frameless, topmost, 500 x 100 centred on the primary screen, 192/255
// opaque, a progress bar and one text line. UI thread only; it reads its records from the
// queue that its host owns.
class CTerminationPane : public QWidget {
  Q_OBJECT
 public:
  CTerminationPane(std::shared_ptr<CTerminationReportQueue> queue, CPostTarget owner, uint32_t notifyMessage,
                   int notifyWParam);
  ~CTerminationPane() override;

  // Places and shows the popup; false when it could not be shown.
  bool CreatePopup();
  // Queue a text or a position, as the report slots do (any thread may use the queue itself).
  void AddText(const std::string& text);
  void AddProgress(int position, int allowFull, int finished);
  void ClearData();

  // Drains the queue into the controls; at the bar's end the owner gets (message, wParam).
  void OnUpdateProgress();
  void SetRange(int minimum, int maximum);

  int GetState() const { return m_progress.GetState(); }
  void SetState(int state) { m_progress.SetState(state); }
  QProgressBar* ProgressBar() const { return m_bar; }
  QLabel* TextLine() const { return m_text; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void ArrangeControls();

  QProgressBar* m_bar;
  QLabel* m_text;
  CTerminationProgress m_progress;
  std::shared_ptr<CTerminationReportQueue> m_queue;
  CPostTarget m_owner;
  uint32_t m_notifyMessage;
  int m_notifyWParam;
};

// What the main window owns for the shutdown: the report queue, the ITerminationProcessCallback
// slots that fill it (from the termination thread), and the popup, which only the UI thread
// creates, updates and destroys. The slots post to this object, never to the popup, so a
// report that races the popup's destruction finds nothing to touch.
class CTerminationPaneHost : public QObject {
  Q_OBJECT
 public:
  // `texts` (may be null) must outlive the host; `owner` gets WM_MAINFRAME_WORK (2) when the
  // bar is full.
  CTerminationPaneHost(QObject* parent, const CVerbaloManager* texts, CPostTarget owner);
  ~CTerminationPaneHost() override;

  // The frame's ITerminationProcessCallback slots forward here (or hand it to the service).
  ITerminationProcessCallback& Callback() { return m_reporter; }

  // Creates the popup when there is none, state 1, range 0-180, shown; reports are taken from
  // now on.
  void ShowTerminationPane();
  // Stops taking reports and destroys the popup.
  void DestroyTerminationPane();
  // A text line from the UI thread (the first "DEVICE_TERMINATION_1" of the shutdown).
  void AddText(const std::string& text);

  CTerminationPane* Pane() const { return m_pane; }
  CTerminationReportQueue& Queue() { return *m_queue; }

 protected:
  bool event(QEvent* event) override;

 private:
  std::shared_ptr<CTerminationReportQueue> m_queue;
  CTerminationReporter m_reporter;
  CPostTarget m_self;
  CPostTarget m_owner;
  CTerminationPane* m_pane = nullptr;
};
