// The plug-in's exports.
#include <QApplication>
#include <QDockWidget>
#include <QPoint>
#include <QToolBar>

#include <algorithm>
#include <atomic>
#include <new>

#include "arbolin/DevicePane.h"
#include "interfaces/Arbolin.h"
#include "toolbar/AdvMFCToolBar.h"

namespace {

// Creates and destroys the device pane for the host and tells it what kind of window a widget
// pointer stands for. SetApplicationType has to come first: until it stores something other than
// APP_TYPE_UNSET, CreateViewer makes nothing. DestroyViewer and GetWndClassType match the pointer
// they get against Qt's list of widgets before reading through it.
std::atomic<int> g_applicationType{APP_TYPE_UNSET};

// A window pointer from the host is followed only when Qt knows it as a live widget.
// The pointer is only compared until then (a dead one may not even be converted safely).
bool IsLiveWidget(const void* window) {
  if (window == nullptr) return false;
  const QWidgetList all = QApplication::allWidgets();
  return std::any_of(all.begin(), all.end(), [window](const QWidget* w) { return static_cast<const void*>(w) == window; });
}

}  // namespace

namespace arb {

void SetApplicationType(EM_Application_AppType type) { g_applicationType.store(type); }

QDockWidget* CreateViewer(int reserved, QWidget* parent, EM_Arbolin_Mode mode, IARB_DeviceOperate*& operate,
                          EM_Arbolin_Result* result) {
  (void)reserved;
  (void)mode;
  // The caller may pass no result, so each outcome is reported through this null check.
  const auto answer = [result](EM_Arbolin_Result value) {
    if (result != nullptr) *result = value;
  };
  if (g_applicationType.load() == APP_TYPE_UNSET) {
    answer(ARBOLIN_RESULT_APP_TYPE_UNSET);
    return nullptr;
  }
  CDevicePane* pane = new (std::nothrow) CDevicePane();
  if (pane == nullptr) {
    answer(ARBOLIN_RESULT_CREATE_FAILED);
    return nullptr;
  }
  if (!pane->CreatePane(parent)) {
    delete pane;
    answer(ARBOLIN_RESULT_WINDOW_FAILED);
    return nullptr;
  }
  // Written on success only. It names the same object as the returned pane, so it dangles once
  // DestroyViewer has deleted that pane.
  operate = pane;
  answer(ARBOLIN_RESULT_OK);
  return pane;
}

bool DestroyViewer(QDockWidget* pane) {
  // The order matters: qobject_cast reads the object, so it may run only after the address has
  // matched a live widget.
  if (!IsLiveWidget(pane) || qobject_cast<QDockWidget*>(pane) == nullptr) return false;
  delete pane;
  return true;
}

EM_Arbolin_WndClassType GetWndClassType(QWidget* window, const QPoint* point, bool* onLabel, GUID* label,
                                        int* position, int* freePosition) {
  // Reset before the first return, so the outputs hold defined values on every path, also when no
  // point is given.
  if (onLabel) *onLabel = false;
  if (label) *label = GUID_NULL;
  if (position) *position = -1;
  if (freePosition) *freePosition = -1;
  if (window == nullptr) return ARBOLIN_WND_UNKNOWN;
  if (!IsLiveWidget(window)) return ARBOLIN_WND_OTHER;
  if (qobject_cast<QDockWidget*>(window) != nullptr) return ARBOLIN_WND_PANE;
  // The tree's viewport is where its items are drawn and hit; it counts as the tree.
  CDeviceTreeCtrl* tree = qobject_cast<CDeviceTreeCtrl*>(window);
  if (tree == nullptr && window->parentWidget() != nullptr) {
    // Other direct children of the tree, such as its header, fail the viewport test and are
    // answered as ARBOLIN_WND_OTHER.
    auto* owner = qobject_cast<CDeviceTreeCtrl*>(window->parentWidget());
    if (owner != nullptr && owner->viewport() == window) tree = owner;
  }
  if (tree != nullptr) {
    if (point != nullptr) {
      GUID found = GUID_NULL;
      int foundPosition = -1, foundFree = -1;
      // The point is relative to the window passed in, while HitTestLabel wants tree coordinates.
      // With the viewport 1 pixel in from the tree's corner, (10, 20) becomes (11, 21).
      const QPoint treePoint = window == tree ? *point : tree->viewport()->mapTo(tree, *point);
      const bool hit = tree->HitTestLabel(treePoint, &found, &foundPosition, &foundFree);
      if (label) *label = found;
      if (position) *position = foundPosition;
      if (freePosition) *freePosition = foundFree;
      if (onLabel) *onLabel = hit;
    }
    return ARBOLIN_WND_TREE;
  }
  if (qobject_cast<CAdvMFCToolBar*>(window) != nullptr) return ARBOLIN_WND_TOOLBAR;
  return ARBOLIN_WND_OTHER;
}

}  // namespace arb
