/*
 * Keeps 32 cells as parallel arrays of window, surface and viewer indexed by cell number, and lays
 * the windows out below the pane toolbar. Device threads reach surfaces and viewers under the grid
 * lock, so code that changes an entry takes that lock, while the plain getters take none and leave
 * it to their caller. A cell swap needs two calls: ExchangeCellPointers trades the entries, then
 * SwapCellPositions moves the windows so that each cell number keeps its place on screen. Toolbar
 * releases arrive through an event filter and feed the inherited click detector.
 */
#include "mosavel/StreamLayoutComponent.h"

#include <QEvent>
#include <QMouseEvent>

#include <utility>

// Watches the pane toolbar's own button releases for the overlay switch.
class CStreamLayoutComponent::ToolbarWatcher : public QObject {
 public:
  explicit ToolbarWatcher(CStreamLayoutComponent* owner, QObject* parent) : QObject(parent), m_owner(owner) {}
  void Detach() { m_owner = nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (m_owner != nullptr && e->type() == QEvent::MouseButtonRelease) {
      auto* me = static_cast<QMouseEvent*>(e);
      m_owner->OnToolbarMouseUp(watched, me->button(), me->position().toPoint());
    }
    // The event is only observed, so the toolbar still handles its own clicks.
    return false;
  }

 private:
  CStreamLayoutComponent* m_owner;
};

CStreamLayoutComponent::CStreamLayoutComponent() = default;

// Viewers go first, while the surfaces they draw on are still held here. The lookup arrays are
// then cleared under the lock, and the widgets are deleted last, outside it.
CStreamLayoutComponent::~CStreamLayoutComponent() {
  m_icon.reset();
  ReleaseViewers();
  {
    CAdvCriticalSectionLocker lock(&m_gridLock);
    for (int k = 0; k < kCells; ++k) {
      m_cellWindows[k] = nullptr;
      m_surfaces[k].reset();
    }
  }
  // These guarded pointers read null once a parent widget has deleted the cell or toolbar, and
  // deleting null does nothing, so either base may be destroyed first.
  for (auto& cell : m_cellObjects) delete cell.data();
  if (m_watcher) static_cast<ToolbarWatcher*>(m_watcher.data())->Detach();
  delete m_toolbar.data();
}

CAdvMFCToolBar* CStreamLayoutComponent::CreateToolBar(QWidget* parent) {
  // A second call returns the existing toolbar, whatever parent it names.
  if (m_toolbar) return m_toolbar;
  m_toolbar = new CAdvMFCToolBar(parent);
  m_toolbar->setMovable(false);
  m_toolbar->setFloatable(false);
  m_watcher = new ToolbarWatcher(this, m_toolbar);
  m_toolbar->installEventFilter(m_watcher);
  return m_toolbar;
}

void CStreamLayoutComponent::CreateCellWindows(QWidget* parent) {
  CAdvCriticalSectionLocker lock(&m_gridLock);
  for (int k = 0; k < kCells; ++k) {
    if (m_cellObjects[k]) continue;
    auto* cell = new CAdvStatic(parent);
    cell->setGeometry(1, 1, 1, 1);
    // Qt drops a button-less move at a widget that does not track the mouse, before its
    // parent sees it; the cell ignores the move, so it reaches the pane's hover handling.
    cell->setMouseTracking(true);
    cell->show();
    // m_cellObjects stays in creation order and serves deletion; a cell swap trades entries of the
    // other two arrays only, so afterwards the same index can name different windows.
    m_cellObjects[k] = cell;
    m_cellWindows[k] = cell;
    m_surfaces[k] = cell->SharedSurface();
  }
}

CAdvStatic* CStreamLayoutComponent::GetCellWindow(int k) const { return ValidCell(k) ? m_cellWindows[k] : nullptr; }

IGlimper* CStreamLayoutComponent::GetCellViewer(int k) const { return ValidCell(k) ? m_viewers[k] : nullptr; }

std::shared_ptr<CCellSurface> CStreamLayoutComponent::GetCellSurface(int k) const {
  return ValidCell(k) ? m_surfaces[k] : nullptr;
}

// Overwrites the slot without calling Release on a viewer already there, so a caller that replaces
// one releases it first.
void CStreamLayoutComponent::SetCellViewer(int k, IGlimper* viewer) {
  if (!ValidCell(k)) return;
  CAdvCriticalSectionLocker lock(&m_gridLock);
  m_viewers[k] = viewer;
}

bool CStreamLayoutComponent::ExchangeCellPointers(int a, int b) {
  if (!ValidCell(a) || !ValidCell(b)) return false;
  CAdvCriticalSectionLocker lock(&m_gridLock);
  // All three entries trade under one lock, so a drawing thread never pairs one cell's viewer with
  // the other cell's surface.
  std::swap(m_cellWindows[a], m_cellWindows[b]);
  std::swap(m_viewers[a], m_viewers[b]);
  std::swap(m_surfaces[a], m_surfaces[b]);
  return true;
}

void CStreamLayoutComponent::ArrangeCells(QWidget* view, int layout, int start) {
  if (view == nullptr) return;
  CAdvCriticalSectionLocker lock(&m_gridLock);
  const QRect client = view->rect();
  int toolbarHeight = 0;
  if (m_toolbar) {
    toolbarHeight = m_toolbar->sizeHint().height();
    m_toolbar->setGeometry(client.left(), client.top(), client.width(), toolbarHeight);
  }
  // Hiding comes before the layout check, so an invalid layout leaves the toolbar placed and no
  // cell showing.
  for (CAdvStatic* w : m_cellWindows) {
    if (w != nullptr && !w->isHidden()) w->hide();
  }
  // The right and bottom edges are passed as one past the last pixel: a view 101 wide passes 101,
  // where QRect::right() would give 100.
  const CellGridArrangement a = CellGrid_Arrange(client.left(), client.top(), client.left() + client.width(),
                                                 client.top() + client.height(), toolbarHeight, layout, start);
  if (!a.validLayout) return;
  std::vector<CAdvStatic*> placed;
  for (const CellPlacement& p : a.cells) {
    CAdvStatic* w = m_cellWindows[p.cell];
    if (w == nullptr) continue;
    w->SetStoredRect(p.rect);
    w->MoveToStoredRect();
    placed.push_back(w);
  }
  // Windows are shown only after all of them have moved, so none appears at its old place.
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    if ((*it)->isHidden()) (*it)->show();
    (*it)->update();
  }
}

// Trades the stored rectangles and moves both windows while they are hidden. Both end up shown,
// even one that was hidden before. Nothing happens if either index is out of range or has no
// window.
void CStreamLayoutComponent::SwapCellPositions(int a, int b) {
  if (a < 0 || b < 0) return;
  CAdvCriticalSectionLocker lock(&m_gridLock);
  if (a >= kCells || b >= kCells) return;
  CAdvStatic* wa = m_cellWindows[a];
  CAdvStatic* wb = m_cellWindows[b];
  if (wa == nullptr || wb == nullptr) return;
  if (!wa->isHidden()) wa->hide();
  if (!wb->isHidden()) wb->hide();
  const CellRect ra = wa->GetStoredRect();
  wa->SetStoredRect(wb->GetStoredRect());
  wb->SetStoredRect(ra);
  wa->MoveToStoredRect();
  wb->MoveToStoredRect();
  wa->show();
  wb->show();
  wa->update();
  wb->update();
}

int CStreamLayoutComponent::GetCellFromPoint(QWidget* parent, int x, int y, int count) {
  if (parent == nullptr) return -1;
  CAdvCriticalSectionLocker lock(&m_gridLock);
  std::array<CellRect, kCells> rects{};
  std::array<bool, kCells> visible{};
  for (int k = 0; k < kCells; ++k) {
    const CAdvStatic* w = m_cellWindows[k];
    if (w == nullptr || w->parentWidget() != parent) continue;
    const QRect g = w->geometry();
    rects[static_cast<size_t>(k)] = {g.x(), g.y(), g.width(), g.height()};
    // isHidden tests the cell's own state, so cells still count as visible while the pane itself
    // is not on screen.
    visible[static_cast<size_t>(k)] = !w->isHidden();
  }
  return CellGrid_HitTest(rects, visible, x, y, count);
}

void CStreamLayoutComponent::RefreshSwappedViewers(int a, int b) {
  if (a < 0 || b < 0) return;
  CAdvCriticalSectionLocker lock(&m_gridLock);
  // Both cells need a viewer; with only one, neither the highlight nor the other viewer is
  // touched.
  if (a >= kCells || b >= kCells || m_viewers[a] == nullptr || m_viewers[b] == nullptr) return;
  for (int k : {a, b}) {
    if (m_cellWindows[k] != nullptr) m_cellWindows[k]->SetHighlight(false);
  }
  m_viewers[a]->Resize(false);
  m_viewers[b]->Resize(false);
}

void CStreamLayoutComponent::ResizeViewers() {
  CAdvCriticalSectionLocker lock(&m_gridLock);
  for (int k = 0; k < kCells; ++k) {
    if (m_viewers[k] == nullptr) continue;
    if (m_cellWindows[k] != nullptr) m_cellWindows[k]->SetHighlight(false);
    m_viewers[k]->Resize(false);
  }
}

// Adds the highlight without taking it off any other cell; ResizeViewers and RefreshSwappedViewers
// clear it on cells that have a viewer.
void CStreamLayoutComponent::SelectCell(int k) {
  if (!ValidCell(k)) return;
  CAdvCriticalSectionLocker lock(&m_gridLock);
  if (m_cellWindows[k] != nullptr) m_cellWindows[k]->SetHighlight(true);
  if (m_viewers[k] != nullptr) m_viewers[k]->SetSelected(1, true);
}

void CStreamLayoutComponent::ReleaseViewers() {
  CAdvCriticalSectionLocker lock(&m_gridLock);
  for (auto& viewer : m_viewers) {
    if (viewer == nullptr) continue;
    viewer->Release();
    // Cleared under the same lock as the Release, so a lookup under the lock finds a live viewer
    // or null, and a second call releases nothing twice.
    viewer = nullptr;
  }
}

void CStreamLayoutComponent::SetOverlayOnAllViewers(bool on) {
  CAdvCriticalSectionLocker lock(&m_gridLock);
  for (IGlimper* viewer : m_viewers) {
    if (viewer != nullptr) viewer->SetOverlay(on, 0, true);
  }
}

bool CStreamLayoutComponent::OnToolbarMouseUp(QObject* window, Qt::MouseButton button, const QPoint& point) {
  if (!m_toolbar || window != m_toolbar.data()) return false;
  if (button != Qt::LeftButton && button != Qt::RightButton) return false;
  // A release over a button never reaches the detector, so it neither advances nor breaks a
  // sequence.
  if (m_toolbar->actionAt(point) != nullptr) return false;
  bool on = false;
  if (!ProcessClick(button == Qt::LeftButton ? Button::Left : Button::Right, &on)) return false;
  SetOverlayOnAllViewers(on);
  // The finished sequence is dropped, so switching back takes another complete one.
  ResetDetector();
  return true;
}

void CStreamLayoutComponent::SetCellMessageTexts(const QString& notAvailable, const QString& available,
                                                 const QString& connection) {
  CAdvCriticalSectionLocker lock(&m_gridLock);
  for (CAdvStatic* w : m_cellWindows) {
    if (w == nullptr) continue;
    w->SetMessageText(CAdvStatic::MessageNotAvailable, notAvailable);
    w->SetMessageText(CAdvStatic::MessageAvailable, available);
    w->SetMessageText(CAdvStatic::MessageConnection, connection);
    for (int i = 0; i < CAdvStatic::kMessages; ++i) w->SetShowFlag(i, false);
  }
}

// A message number outside 0 to 2 matches no flag and so leaves the cell without a message.
void CStreamLayoutComponent::ShowCellMessage(int k, int message) {
  if (!ValidCell(k)) return;
  CAdvCriticalSectionLocker lock(&m_gridLock);
  if (m_cellWindows[k] != nullptr) m_cellWindows[k]->ShowMessage(message);
}
