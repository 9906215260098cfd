#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "foundation/Guid.h"
#include "interfaces/PluginRecords.h"

class QLabel;
class QPixmap;
class QTreeWidgetItem;

// What the drag asks the plug-ins about the window under the cursor. The main frame fills it
// when start-up completes (from mos::GetWndClassType, arb::GetWndClassType and the device
// tree's slots 15 and 16) and clears it at exit; a missing function answers "nothing there".
// Points are in the asked window's coordinates.
struct CDragDropTargets {
  // mos::GetWndClassType: 3 or 6 a cell of a fixed or floating pane, 8-10 a multi-pane frame,
  // tab control or tabbed pane, 0 and 11 no live-view window.
  std::function<int(QWidget* window, QPoint point, int* paneType, int* cell, bool* dropAllowed)> liveViewClassType;
  // arb::GetWndClassType: 1 the tree's pane, 2 its toolbar, 3 the tree.
  std::function<int(QWidget* window, QPoint point, bool* onLabel, GUID* label, int* position, int* freePosition)>
      treeClassType;
  std::function<QTreeWidgetItem*(QWidget* tree, int x, int y)> hitTestTree;
  std::function<bool(QWidget* tree, QTreeWidgetItem* item)> setDropHighlight;
  // The main window's MDI area, where nothing may be dropped.
  std::function<bool(QWidget* window)> isMdiClient;
};

// Called on a drop that a target accepted; the main frame's Drag_OnDrop. Answers whether the
// drop was handed on.
using DragDropHandler =
    std::function<bool(int targetKind, QWidget* target, int x, int y, QWidget* source, const CDragItemData* items,
                       int count, int windowClassType, int paneType, int cell, int flag, const GUID* label)>;

// The application's drag of devices and channels from the device tree onto labels. The host
// runs the drag from the mouse events it sees: while a drag runs an application event filter
// routes moves and the button-up here, the source holds the pointer grab, and the drag image
// follows the cursor in a small frameless window. (No QDrag: its own event loop could be
// driven neither by these rules nor by widget tests.) UI thread only.
class CDragDropManager : public QObject {
  Q_OBJECT
 public:
  explicit CDragDropManager(QObject* parent = nullptr);
  ~CDragDropManager() override;

  // The manager Drag_Begin talks to: the latest constructed one still alive.
  static CDragDropManager* Current();

  void SetTargets(CDragDropTargets targets);
  void ClearTargets() { SetTargets({}); }
  void SetDropHandler(DragDropHandler handler);

  // Starts a drag of `count` items from `pane`'s `tree`. Takes `image` in every case and frees
  // it at the next drag or with the manager. (x, y) is the cursor in `dragWindow` (null: in
  // `tree`; both null: the screen). False while another drag runs, and without an image (null
  // or empty: the previous drag's items are let go all the same).
  bool BeginDrag(QPixmap* image, QWidget* dragWindow, void* item, QWidget* tree, QWidget* pane,
                 const CDragItemData* items, int count, int hotX, int hotY, int x, int y);
  // The mouse at `point` of `window` (the window the event went to).
  void DragMove(QWidget* window, QPoint point);
  void Drop(QWidget* window, QPoint point);
  void CancelDrag(QWidget* window, QPoint point);

  bool IsDragging() const { return m_dragging; }
  Qt::CursorShape CurrentCursor() const { return m_cursor; }
  QWidget* GhostWindow() const;
  QTreeWidgetItem* HighlightedItem() const { return m_highlighted; }
  const std::vector<CDragItemData>& Items() const { return m_items; }

  // The widget under a screen point, the drag's ghost aside (null: none of ours).
  QWidget* WindowFromPoint(QPoint global) const;
  // The window a drag asks about: the widget under the point, or for a live-view cell window
  // (which, like a static control, does not take hits itself) the pane that holds it.
  QWidget* TargetFromPoint(QPoint global) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What the plug-ins answer for a window and a point of it.
  struct LiveViewHit {
    int kind = 0;
    int paneType = 0;
    int cell = -1;
    bool allowed = false;
  };
  struct TreeHit {
    int kind = 0;
    bool onLabel = false;
    GUID label{};
    int position = -1;
    int freePosition = -1;
  };
  LiveViewHit AskLiveView(QWidget* window, QPoint point) const;
  TreeHit AskTree(QWidget* window, QPoint point) const;

  void MoveTo(QPoint global);
  void DropAt(QPoint global);
  void EndDrag();
  void SetCursor(Qt::CursorShape shape);
  void ClearHighlight();
  bool IsTree(QWidget* window, QPoint point) const;

  CDragDropTargets m_targets;
  DragDropHandler m_dropHandler;
  std::unique_ptr<QPixmap> m_image;
  std::unique_ptr<QLabel> m_ghost;
  QPoint m_hotSpot;
  bool m_dragging = false;
  void* m_item = nullptr;
  int m_cell = -1;
  QTreeWidgetItem* m_highlighted = nullptr;
  QPointer<QWidget> m_highlightTree;
  QPointer<QWidget> m_lastWindow;
  QPointer<QWidget> m_sourcePane;
  QPointer<QWidget> m_tree;
  QPointer<QWidget> m_dragWindow;
  std::vector<CDragItemData> m_items;
  Qt::CursorShape m_cursor = Qt::ArrowCursor;
  bool m_cursorSet = false;
};

// PFN_Drag_Begin: hands the tree's drag to CDragDropManager::Current(); false off the UI
// thread or without a manager.
bool Drag_Begin(QPixmap* image, int hotX, int hotY, QWidget* dragWindow, int x, int y, void* item, QWidget* tree,
                QWidget* pane, const CDragItemData* items, int count);
