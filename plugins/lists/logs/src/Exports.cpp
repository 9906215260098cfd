/*
 * Lets the host create, destroy and classify log panes. SetApplicationType has to be called before
 * CreateViewer, which otherwise returns null and reports the unset type. Creation enters the
 * pane's windows in one registry; GetWndClassType looks windows up there, and DestroyViewer turns
 * down whatever isn't a live pane, null included.
 */
#include <QHeaderView>

#include "interfaces/Journex.h"
#include "journex/DeviceLogsPane.h"
#include "lists/qt/ListExports.h"

namespace {

EM_Application_AppType g_appType = APP_TYPE_UNSET;

// Made at the first call, so it exists whenever an export needs it.
CListWindowRegistry& Windows() {
  static CListWindowRegistry registry;
  return registry;
}

// Needs a finished pane, since the toolbar and both lists are used here.
void RegisterWindows(CDeviceLogsPane* pane) {
  CListWindowRegistry& windows = Windows();
  windows.Add(pane, JOURNEX_WND_PANE);
  windows.Add(pane->GetToolbar(), JOURNEX_WND_TOOLBAR);
  windows.Add(pane->GetDeviceList(), JOURNEX_WND_DEVICE_LIST);
  windows.Add(pane->GetLogList(), JOURNEX_WND_LOG_LIST);
  // Inner widgets count as windows too; without these entries they would be reported as unknown.
  for (QWidget* other : {pane->GetBody(), static_cast<QWidget*>(pane->GetDeviceList()->viewport()),
                         static_cast<QWidget*>(pane->GetLogList()->viewport()),
                         static_cast<QWidget*>(pane->GetLogList()->horizontalHeader())}) {
    windows.Add(other, JOURNEX_WND_OTHER);
  }
}

}  // namespace

namespace jrx {

void SetApplicationType(EM_Application_AppType type) { g_appType = type; }

QDockWidget* CreateViewer(int, QWidget* parent, EM_Journex_Mode, IJRX_LogsOperate*& operate,
                          EM_Journex_Result* result) {
  const CListExportResults<EM_Journex_Result> codes{JOURNEX_RESULT_OK, JOURNEX_RESULT_CREATE_FAILED,
                                                    JOURNEX_RESULT_APP_TYPE_UNSET, JOURNEX_RESULT_WINDOW_FAILED};
  return ListExports_CreateViewer<CDeviceLogsPane>(g_appType, parent, operate, result, codes, RegisterWindows);
}

bool DestroyViewer(QDockWidget* pane) {
  return ListExports_DestroyViewer<CDeviceLogsPane>(Windows(), pane, JOURNEX_WND_PANE, JOURNEX_WND_UNKNOWN);
}

EM_Journex_WndClassType GetWndClassType(QWidget* window) {
  return static_cast<EM_Journex_WndClassType>(Windows().Find(window, JOURNEX_WND_UNKNOWN));
}

}  // namespace jrx
