#include "shell/ChildFrame.h"

#include <QMdiArea>
#include <QTabBar>

#include <chrono>
#include <mutex>

#include "icons/OrlaIcons.h"
#include "interfaces/Mosavel.h"
#include "shell/MainFrame.h"

namespace {

// Guards g_tick, which all child frames share.
std::mutex g_tickMutex;
std::function<uint64_t()> g_tick;

}  // namespace

bool CActivationFilter::Accept(bool activated, const void* frame, uint64_t nowMs) {
  const int state = activated ? 1 : 0;
  if (m_lastFrame != nullptr || m_lastTick != 0) {
    // The distance is taken in either direction, so a tick source that steps back cannot wrap the
    // unsigned difference into a huge gap.
    const uint64_t gap = nowMs >= m_lastTick ? nowMs - m_lastTick : m_lastTick - nowMs;
    // A swallowed repeat leaves the stored tick alone, so the interval runs from the last accepted
    // call and a steady stream of repeats cannot extend it.
    if (state == m_lastState && frame == m_lastFrame && gap <= kRepeatMs) return false;
  }
  m_lastState = state;
  m_lastFrame = frame;
  m_lastTick = nowMs;
  return true;
}

CChildFrame::CChildFrame(QWidget* parent, std::function<IMOS_StreamOperate*()> liveView)
    : QMdiSubWindow(parent), m_liveView(std::move(liveView)) {
  if (!m_liveView) m_liveView = [] { return HostWindow_GetLiveView(); };
  setAttribute(Qt::WA_DeleteOnClose);
  // A live pane's frame shows the live panes' image, as a floating pane does.
  setWindowIcon(Icons_Get("pane-live"));
}

void CChildFrame::SetTickSource(std::function<uint64_t()> tick) {
  std::lock_guard lock(g_tickMutex);
  g_tick = std::move(tick);
}

uint64_t CChildFrame::Tick() {
  {
    std::lock_guard lock(g_tickMutex);
    // Runs under the lock, so a tick source must not call SetTickSource itself.
    if (g_tick) return g_tick();
  }
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void CChildFrame::OnMDIActivate(bool activate) {
  QWidget* view = widget();
  IMOS_StreamOperate* live = m_liveView ? m_liveView() : nullptr;
  if (view == nullptr || live == nullptr) return;
  // Tested before the filter, so a call for an invalid or closing pane does not count as the last
  // activation.
  if (!live->IsValidPane(PANE_KIND_FIXED, view) || live->IsPaneClosing(PANE_KIND_FIXED, view)) return;
  if (!m_filter.Accept(activate, this, Tick())) return;
  const uint8_t hidden = activate ? 0 : 1;
  live->ResyncStreams(PANE_KIND_FIXED, view, hidden, STREAM_MEDIA_VIDEO);
  live->ResyncStreams(PANE_KIND_FIXED, view, hidden, STREAM_MEDIA_AUDIO);
}

void CChildFrame::setVisible(bool visible) {
  QMdiSubWindow::setVisible(visible);
  // The area hides and shows a frame for a moment while it changes its state; only a frame
  // someone hid stays off the tabs.
  if (!m_changingState) UpdateTab();
}

void CChildFrame::changeEvent(QEvent* event) {
  const bool outer = !m_changingState;
  m_changingState = true;
  QMdiSubWindow::changeEvent(event);
  if (outer) m_changingState = false;
}

void CChildFrame::UpdateTab() {
  QMdiArea* area = mdiArea();
  if (area == nullptr || area->viewMode() != QMdiArea::TabbedView) return;
  // The area's tab bar holds one tab per frame, in the order of the area's frame list.
  auto* tabs = area->findChild<QTabBar*>(QString(), Qt::FindDirectChildrenOnly);
  const int index = static_cast<int>(area->subWindowList(QMdiArea::CreationOrder).indexOf(this));
  if (tabs == nullptr || index < 0 || index >= tabs->count()) return;
  const bool wanted = CanShowOnMDITabs();
  // Hiding the current tab makes the area activate another frame, which shows and hides frames
  // again: only a real change is applied, and never from inside another one.
  if (tabs->isTabVisible(index) == wanted || m_updatingTab) return;
  m_updatingTab = true;
  tabs->setTabVisible(index, wanted);
  m_updatingTab = false;
}
