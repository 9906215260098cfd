#pragma once

#include <QMdiSubWindow>

#include <cstdint>
#include <functional>

// Drops repeats of one activation change: the same flag for the same frame within 100 ms of
// the last forwarded change.
class CActivationFilter {
 public:
  static constexpr uint64_t kRepeatMs = 100;

  // True when the change is to be forwarded (and then remembered).
  bool Accept(bool activated, const void* frame, uint64_t nowMs);

 private:
  int m_lastState = 0;
  const void* m_lastFrame = nullptr;
  uint64_t m_lastTick = 0;
};

// The frame of every fixed live-view pane in the main window's MDI area. It tells the live
// view when its view becomes active or inactive among the tabs, so that the view re-announces
// (video, then audio) which channels it needs.
class IMOS_StreamOperate;

class CChildFrame : public QMdiSubWindow {
  Q_OBJECT
 public:
  // `liveView` finds the live view's operation object at the time of a change (null: none,
  // nothing is forwarded); by default the main window's.
  explicit CChildFrame(QWidget* parent = nullptr, std::function<IMOS_StreamOperate*()> liveView = {});

  // The millisecond tick the filter reads; tests replace it. Null restores steady_clock.
  static void SetTickSource(std::function<uint64_t()> tick);
  static uint64_t Tick();

  // Called by the main window's MDI area for the frame that became active and the one that
  // stopped being active.
  void OnMDIActivate(bool activate);

  // A hidden frame is not offered on the tabs (hidden itself, not only with its window).
  bool CanShowOnMDITabs() const { return !isHidden(); }
  // Showing or hiding the frame shows or hides its tab as well.
  void setVisible(bool visible) override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // Shows or hides this frame's tab of the MDI area as CanShowOnMDITabs says.
  void UpdateTab();

  std::function<IMOS_StreamOperate*()> m_liveView;
  CActivationFilter m_filter;
  bool m_updatingTab = false;
  bool m_changingState = false;
};
