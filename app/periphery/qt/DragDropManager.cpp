/*
 * Runs a drag of items from one window of the application to another: a floating picture follows
 * the pointer, the cursor tells whether the window below takes a drop, and a release hands the
 * items to the drop handler. BeginDrag stores the items and installs an application-wide event
 * filter; from then on eventFilter feeds moves to MoveTo and the left button's release to EndDrag
 * and then DropAt. MoveTo and DropAt both find their window through TargetFromPoint and put their
 * questions to the callbacks in m_targets, which may be unset. m_dragging gates it all: moves,
 * drops and cancels outside a drag are ignored.
 */
#include "periphery/DragDropManager.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QThread>
#include <QWindow>

#include "interfaces/ViewerTypes.h"
#include "periphery/DropRequest.h"

namespace {

// The manager Drag_Begin uses: the one constructed last. A destructor clears it only when it still
// points to that object, so destroying an older manager does not cut off a newer one.
CDragDropManager* g_current = nullptr;

// childAt expects coordinates of `top` and gives null where no child lies under the point; `top`
// itself is the answer then.
QWidget* DeepestAt(QWidget* top, QPoint global) {
  QWidget* child = top->childAt(top->mapFromGlobal(global));
  return child ? child : top;
}

}  // namespace

CDragDropManager::CDragDropManager(QObject* parent) : QObject(parent) { g_current = this; }

// A running drag may hold the mouse grab and an override cursor, which Qt would not undo when this
// object goes.
CDragDropManager::~CDragDropManager() {
  if (m_dragging) EndDrag();
  if (g_current == this) g_current = nullptr;
}

CDragDropManager* CDragDropManager::Current() { return g_current; }

void CDragDropManager::SetTargets(CDragDropTargets targets) { m_targets = std::move(targets); }

void CDragDropManager::SetDropHandler(DragDropHandler handler) { m_dropHandler = std::move(handler); }

QWidget* CDragDropManager::GhostWindow() const { return m_ghost.get(); }

// Takes ownership of `image` on every path, refusals included. `x` and `y` are in the coordinates
// of `dragWindow`, or of `tree` when that is null, or global when both are null. The hot spot is
// the pointer's place inside the picture.
bool CDragDropManager::BeginDrag(QPixmap* image, QWidget* dragWindow, void* item, QWidget* tree, QWidget* pane,
                                 const CDragItemData* items, int count, int hotX, int hotY, int x, int y) {
  std::unique_ptr<QPixmap> taken(image);
  // Refused before any member changes, so a second start leaves the running drag's picture and
  // items as they were.
  if (m_dragging) return false;
  m_image = std::move(taken);
  m_items.clear();
  // Without a drag image there is nothing to show the operator: no drag.
  if (!m_image || m_image->isNull()) return false;

  m_item = item;
  m_tree = tree;
  m_lastWindow = tree;
  m_sourcePane = pane;
  m_dragWindow = dragWindow;
  m_cell = -1;
  m_highlighted = nullptr;
  m_highlightTree = nullptr;
  // Null `items` gives an empty list whatever `count` says; the drop handler then receives null
  // and 0.
  if (items != nullptr)
    for (int i = 0; i < count; ++i) m_items.push_back(DragItem_Copy(items[i]));
  m_hotSpot = QPoint(hotX, hotY);

  if (m_image && !m_image->isNull()) {
    // Created once and reused: EndDrag only hides it.
    if (!m_ghost) {
      m_ghost = std::make_unique<QLabel>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint |
                                                      Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
      m_ghost->setAttribute(Qt::WA_TransparentForMouseEvents);
      m_ghost->setAttribute(Qt::WA_ShowWithoutActivating);
      m_ghost->setObjectName("DragGhost");
    }
    m_ghost->setPixmap(*m_image);
    m_ghost->resize(m_image->size());
    // The tree gives its own point when it names no drag window.
    QWidget* origin = dragWindow ? dragWindow : tree;
    QPoint global = origin ? origin->mapToGlobal(QPoint(x, y)) : QPoint(x, y);
    // With the pointer at global (500, 300) and a hot spot of (10, 8), the ghost's corner goes to
    // (490, 292). MoveTo keeps the same offset.
    m_ghost->move(global - m_hotSpot);
    m_ghost->show();
  }
  // Must be set before SetCursor below, which outside a drag only records the shape.
  m_dragging = true;
  qApp->installEventFilter(this);
  // With the grab the tree receives the mouse events wherever the pointer is, so eventFilter goes
  // by the global position and not by the receiving widget.
  if (m_tree && m_tree->isVisible()) m_tree->grabMouse();
  SetCursor(Qt::ArrowCursor);
  return true;
}

void CDragDropManager::DragMove(QWidget* window, QPoint point) {
  if (!m_dragging || window == nullptr) return;
  MoveTo(window->mapToGlobal(point));
}

// A null `window` means that `point` is already global. The drag ends first, so the handler called
// by DropAt runs with the mouse released, the ghost hidden and the cursor restored, even if it
// opens a dialog.
void CDragDropManager::Drop(QWidget* window, QPoint point) {
  if (!m_dragging) return;
  QPoint global = window ? window->mapToGlobal(point) : point;
  EndDrag();
  DropAt(global);
}

void CDragDropManager::CancelDrag(QWidget*, QPoint) {
  if (!m_dragging) return;
  EndDrag();
}

QWidget* CDragDropManager::WindowFromPoint(QPoint global) const {
  QWindow* window = QGuiApplication::topLevelAt(global);
  // The ghost takes no input, and the window system passes over it; a platform that still
  // names it is asked again without it.
  if (window != nullptr && m_ghost && window == m_ghost->windowHandle()) {
    m_ghost->hide();
    window = QGuiApplication::topLevelAt(global);
    m_ghost->show();
  }
  if (window != nullptr) {
    // Qt names a QWindow here, but the callbacks need a widget, so the match goes through
    // windowHandle. A window without a visible widget of this application falls through to the
    // search below.
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->windowHandle() == window && top != m_ghost.get() && top->isVisible()) return DeepestAt(top, global);
  }
  // The platform could not tell: the active window, else the newest.
  QWidget* found = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top == m_ghost.get() || !top->isVisible() || (top->windowFlags() & Qt::WindowTransparentForInput) ||
        !top->frameGeometry().contains(global))
      continue;
    if (top == QApplication::activeWindow()) return DeepestAt(top, global);
    found = top;
  }
  return found ? DeepestAt(found, global) : nullptr;
}

CDragDropManager::LiveViewHit CDragDropManager::AskLiveView(QWidget* window, QPoint point) const {
  LiveViewHit hit;
  if (m_targets.liveViewClassType && window != nullptr)
    hit.kind = m_targets.liveViewClassType(window, point, &hit.paneType, &hit.cell, &hit.allowed);
  return hit;
}

CDragDropManager::TreeHit CDragDropManager::AskTree(QWidget* window, QPoint point) const {
  TreeHit hit;
  if (m_targets.treeClassType && window != nullptr)
    hit.kind = m_targets.treeClassType(window, point, &hit.onLabel, &hit.label, &hit.position, &hit.freePosition);
  return hit;
}

// Gives the window that should answer for the point. For a hit of kind 3 with cell -1 it climbs
// the parents, converting the point for each, until one reports kind 1 or 4, or kind 3 or 6 with a
// cell of 0 or more. If none does, the window first found stays the target.
QWidget* CDragDropManager::TargetFromPoint(QPoint global) const {
  QWidget* window = WindowFromPoint(global);
  if (window == nullptr) return window;
  LiveViewHit hit = AskLiveView(window, window->mapFromGlobal(global));
  if ((hit.kind != 3 && hit.kind != 6) || hit.cell >= 0) return window;
  // A cell window is a static control: like those it passes the hit on to its pane (a view,
  // 1 or 4), which knows the cell under the point and whether it takes a drop.
  for (QWidget* parent = window->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
    hit = AskLiveView(parent, parent->mapFromGlobal(global));
    if (hit.kind == 1 || hit.kind == 4 || ((hit.kind == 3 || hit.kind == 6) && hit.cell >= 0)) return parent;
  }
  return window;
}

bool CDragDropManager::IsTree(QWidget* window, QPoint point) const { return AskTree(window, point).kind == 3; }

// The fields are reset even when the callback could not be called, so a later move cannot take the
// old item for the current one.
void CDragDropManager::ClearHighlight() {
  if (m_highlighted != nullptr && m_highlightTree && m_targets.setDropHighlight)
    m_targets.setDropHighlight(m_highlightTree, nullptr);
  m_highlighted = nullptr;
  m_highlightTree = nullptr;
}

void CDragDropManager::MoveTo(QPoint global) {
  if (m_ghost && m_ghost->isVisible()) m_ghost->move(global - m_hotSpot);
  QWidget* window = TargetFromPoint(global);
  // Outside all windows the cursor and highlight stay as the last move left them.
  if (window == nullptr) return;
  QPoint point = window->mapFromGlobal(global);
  if (window != m_lastWindow) {
    if (m_highlighted != nullptr && m_lastWindow &&
        IsTree(m_lastWindow, m_lastWindow->mapFromGlobal(global)))
      ClearHighlight();
    m_cell = -1;
    m_lastWindow = window;
  }

  if (m_targets.isMdiClient && m_targets.isMdiClient(window)) {
    SetCursor(Qt::ForbiddenCursor);
    return;
  }
  LiveViewHit live = AskLiveView(window, point);
  if (live.kind == 3 || live.kind == 6) {
    SetCursor(live.paneType == PANE_TYPE_LABEL && live.cell >= 0 && live.allowed ? Qt::PointingHandCursor
                                                                                 : Qt::ForbiddenCursor);
    return;
  }
  // Only live view kinds 0 and 11 leave room for a tree; DropAt draws the same line.
  TreeHit tree = live.kind == 0 || live.kind == 11 ? AskTree(window, point) : TreeHit();
  if (tree.kind < 1 || tree.kind > 3) {
    SetCursor(Qt::ForbiddenCursor);
    return;
  }
  SetCursor(tree.onLabel && tree.freePosition >= 0 ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
  QTreeWidgetItem* item = m_targets.hitTestTree ? m_targets.hitTestTree(window, point.x(), point.y()) : nullptr;
  // While the pointer stays on one item the highlight callback is not called again. A highlight in
  // another tree is cleared first, since setting one here concerns `window` alone.
  if (item != m_highlighted || window != m_highlightTree) {
    if (m_highlighted != nullptr && m_highlightTree != window) ClearHighlight();
    if (m_targets.setDropHighlight) m_targets.setDropHighlight(window, item);
    m_highlighted = item;
    m_highlightTree = item ? window : nullptr;
  }
}

// Looks everything up afresh from the release point and relies on nothing MoveTo found.
void CDragDropManager::DropAt(QPoint global) {
  QWidget* window = TargetFromPoint(global);
  if (window == nullptr || (m_targets.isMdiClient && m_targets.isMdiClient(window))) {
    ClearHighlight();
    return;
  }
  QPoint point = window->mapFromGlobal(global);
  // The pointer leads into m_items, which the next BeginDrag clears; a handler that needs the
  // items longer has to copy them.
  const CDragItemData* items = m_items.empty() ? nullptr : m_items.data();
  int count = int(m_items.size());
  LiveViewHit live = AskLiveView(window, point);
  // Done before the handler runs, since a handler that rebuilds the tree could leave m_highlighted
  // pointing to a deleted item.
  ClearHighlight();
  // Kinds 1 to 7 settle the drop here: when the view does not allow it, nothing happens and no
  // tree is asked.
  if (live.kind >= 1 && live.kind <= 7) {
    if (live.allowed && m_dropHandler)
      m_dropHandler(DROP_TARGET_LIVE_VIEW, window, point.x(), point.y(), m_sourcePane, items, count, live.kind,
                    live.paneType, live.cell, 1, nullptr);
    return;
  }
  if (live.kind != 0 && live.kind != 11) return;
  TreeHit tree = AskTree(window, point);
  // The label handed over is a local of this call, so its address is good only until the handler
  // returns.
  if (tree.kind == 3 && tree.onLabel && tree.freePosition >= 0 && m_dropHandler)
    m_dropHandler(DROP_TARGET_DEVICE_TREE, window, point.x(), point.y(), m_sourcePane, items, count, 3, 0,
                  tree.freePosition, 1, &tree.label);
}

// m_dragging falls first, so that SetCursor only records the arrow and the restore below takes off
// the drag's single override cursor.
void CDragDropManager::EndDrag() {
  m_dragging = false;
  qApp->removeEventFilter(this);
  // Another widget may have taken the grab meanwhile; that one is left alone.
  if (m_tree && QWidget::mouseGrabber() == m_tree) m_tree->releaseMouse();
  if (m_ghost) m_ghost->hide();
  SetCursor(Qt::ArrowCursor);
  if (m_cursorSet) {
    QGuiApplication::restoreOverrideCursor();
    m_cursorSet = false;
  }
}

// Qt stacks override cursors. The first call of a drag pushes one and later calls replace it, so
// one restore in EndDrag is enough however many moves there were.
void CDragDropManager::SetCursor(Qt::CursorShape shape) {
  m_cursor = shape;
  if (!m_dragging) return;
  if (m_cursorSet) {
    QGuiApplication::changeOverrideCursor(QCursor(shape));
  } else {
    QGuiApplication::setOverrideCursor(QCursor(shape));
    m_cursorSet = true;
  }
}

// Returns false throughout, so the widgets still get their events. Qt also sends mouse events to
// the QWindow; skipping what is not a widget keeps those from being handled twice.
bool CDragDropManager::eventFilter(QObject* watched, QEvent* event) {
  if (!m_dragging || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  switch (event->type()) {
    case QEvent::MouseMove:
      MoveTo(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
      break;
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        EndDrag();
        DropAt(global);
      }
      break;
    case QEvent::NonClientAreaMouseMove:
      CancelDrag(widget, QPoint());
      break;
    default:
      break;
  }
  return false;
}

// Takes ownership of `image` as BeginDrag does, also when there is no manager or the caller is not
// on the GUI thread, where widgets may not be touched. The argument order differs from
// BeginDrag's.
bool Drag_Begin(QPixmap* image, int hotX, int hotY, QWidget* dragWindow, int x, int y, void* item, QWidget* tree,
                QWidget* pane, const CDragItemData* items, int count) {
  CDragDropManager* manager = CDragDropManager::Current();
  if (manager == nullptr || QThread::currentThread() != qApp->thread()) {
    delete image;
    return false;
  }
  return manager->BeginDrag(image, dragWindow, item, tree, pane, items, count, hotX, hotY, x, y);
}
