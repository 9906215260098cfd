// The six exports of the live view.
#include <QApplication>
#include <QDockWidget>
#include <QTabBar>
#include <QWidget>

#include <new>

#include "FixedStreamView.h"
#include "FloatingStreamView.h"
#include "PTZPane.h"
#include "PaneRegistry.h"
#include "StreamViewOperation.h"
#include "interfaces/Mosavel.h"

namespace {

// Shared by the whole process and written by SetApplicationType. CreateOperation makes nothing
// until it holds a value other than APP_TYPE_UNSET.
EM_Application_AppType g_appType = APP_TYPE_UNSET;

const MOS_RuntimeClass kFixedDoc{&CFixedStreamDoc::staticMetaObject, nullptr};
// The one entry with a factory. Both documents and the floating view hold null there, so a caller
// must test the pointer before calling it.
const MOS_RuntimeClass kFixedView{&CFixedStreamView::staticMetaObject, &CFixedStreamView::Create};
const MOS_RuntimeClass kFloatingDoc{&CFloatingStreamDoc::staticMetaObject, nullptr};
const MOS_RuntimeClass kFloatingView{&CFloatingStreamView::staticMetaObject, nullptr};

// The window is one of the application's live widgets (a stale pointer is never touched).
bool IsLiveWidget(QWidget* window) {
  if (window == nullptr) return false;
  const QWidgetList all = QApplication::allWidgets();
  return all.contains(window);
}

}  // namespace

namespace mos {

void SetApplicationType(EM_Application_AppType type) { g_appType = type; }

// The application type must be set first. Each path fills `result` when it is given, and a null
// return goes with APP_TYPE_UNSET or CREATE_FAILED.
IMOS_StreamOperate* CreateOperation(int /*reserved*/, QWidget* mainWindow, EM_Mosavel_Mode mode,
                                    EM_Mosavel_Result* result) {
  if (g_appType == APP_TYPE_UNSET) {
    if (result != nullptr) *result = MOSAVEL_RESULT_APP_TYPE_UNSET;
    return nullptr;
  }
  auto* operation = new (std::nothrow) CStreamViewOperation(mainWindow, mode);
  if (result != nullptr) *result = operation != nullptr ? MOSAVEL_RESULT_OK : MOSAVEL_RESULT_CREATE_FAILED;
  return operation;
}

void DestroyOperation(IMOS_StreamOperate* operation) {
  // The cast is unchecked, so the pointer must be one that CreateOperation returned. Null is
  // allowed and does nothing.
  delete static_cast<CStreamViewOperation*>(operation);
}

// The descriptors are constants with static lifetime: the caller compares or reads them and must
// not free them.
const MOS_RuntimeClass* GetRuntimeClass(EM_LayoutOP_PaneKind kind, bool document) {
  switch (kind) {
    case PANE_KIND_FIXED:
      return document ? &kFixedDoc : &kFixedView;
    case PANE_KIND_FLOATING:
      return document ? &kFloatingDoc : &kFloatingView;
    default:
      return nullptr;
  }
}

EM_Mosavel_WndClassType GetWndClassType(QWidget* window, const MOS_POINT* point, EM_LayoutOP_PaneType* paneType,
                                        int* cell, bool* dropAllowed) {
  // The outputs get their defaults before the first return, so a caller never reads leftovers from
  // an earlier call.
  if (paneType != nullptr) *paneType = EM_LayoutOP_PaneType{};
  if (cell != nullptr) *cell = -1;
  if (dropAllowed != nullptr) *dropAllowed = false;
  if (!IsLiveWidget(window)) return MOSAVEL_WND_UNKNOWN;

  // The registry is asked before the casts below because a floating view is itself a QDockWidget
  // and would otherwise be reported as a tabbed pane.
  if (CPaneView_Operate* view = PaneRegistry::Find(window)) {
    const bool fixed = view->ViewKind() == PANE_KIND_FIXED;
    const EM_LayoutOP_PaneType type = view->Document()->m_type;
    if (paneType != nullptr) *paneType = type;
    if (point != nullptr) {
      // The point is in the coordinates of `window`. For a fixed pane the host is the same widget,
      // for a floating one it is the content area inside the dock.
      const QPoint hostPoint = view->CellHost()->mapFrom(window, QPoint(point->x, point->y));
      const int k = view->CellAt(hostPoint, -1);
      if (k >= 0) {
        if (cell != nullptr) *cell = k;
        bool hasViewer = false;
        {
          // The lock covers just the viewer lookup. Only the yes or no leaves the block, so no
          // viewer pointer is used after the unlock.
          CAdvCriticalSectionLocker lock(&view->GridLock());
          hasViewer = view->GetCellViewer(k) != nullptr;
        }
        // An empty cell 3 of a label pane, with no viewer and no device, gives true. The same cell
        // in a pane of another type gives false.
        if (dropAllowed != nullptr) {
          *dropAllowed = type == PANE_TYPE_LABEL && !hasViewer && view->Model().IsCellDeviceEmpty(k);
        }
        return fixed ? MOSAVEL_WND_FIXED_CELL : MOSAVEL_WND_FLOATING_CELL;
      }
    }
    return fixed ? MOSAVEL_WND_FIXED_VIEW : MOSAVEL_WND_FLOATING_VIEW;
  }
  if (qobject_cast<CPTZPane*>(window) != nullptr) return MOSAVEL_WND_PTZ_PANE;
  const bool toolbar = qobject_cast<CAdvMFCToolBar*>(window) != nullptr;
  const bool cellWindow = qobject_cast<CAdvStatic*>(window) != nullptr;
  if (toolbar || cellWindow) {
    // A toolbar or cell window is classified by the pane that owns its parent. On this path
    // `paneType` and `cell` keep their defaults.
    CPaneView_Operate* owner = PaneRegistry::FindOwner(window->parentWidget());
    if (owner == nullptr) return MOSAVEL_WND_OTHER;
    const bool fixed = owner->ViewKind() == PANE_KIND_FIXED;
    if (toolbar) return fixed ? MOSAVEL_WND_FIXED_TOOLBAR : MOSAVEL_WND_FLOATING_TOOLBAR;
    return fixed ? MOSAVEL_WND_FIXED_CELL : MOSAVEL_WND_FLOATING_CELL;
  }
  if (qobject_cast<QTabBar*>(window) != nullptr) return MOSAVEL_WND_TAB_CTRL;
  if (qobject_cast<QDockWidget*>(window) != nullptr) return MOSAVEL_WND_TABBED_PANE;
  return MOSAVEL_WND_OTHER;
}

int GetViewerSupportMaximum() { return 32; }

}  // namespace mos
