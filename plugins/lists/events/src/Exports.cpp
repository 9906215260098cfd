/*
 * Lets the host create, destroy and classify event panes. The application type has to be set
 * before CreateViewer, which otherwise fails with a result code of its own. The windows of a
 * created pane go into one registry, which GetWndClassType searches and DestroyViewer uses to
 * recognise a live pane.
 */
#include <QHeaderView>

#include "alertix/DeviceEventPane.h"
#include "interfaces/Alertix.h"
#include "lists/qt/ListExports.h"

namespace {

EM_Application_AppType g_appType = APP_TYPE_UNSET;

// Built on first use, so the order of static initialisation doesn't matter.
CListWindowRegistry& Windows() {
  static CListWindowRegistry registry;
  return registry;
}

void RegisterWindows(CDeviceEventPane* pane) {
  CListWindowRegistry& windows = Windows();
  windows.Add(pane, ALERTIX_WND_PANE);
  windows.Add(pane->GetToolbar(), ALERTIX_WND_TOOLBAR);
  windows.Add(pane->GetEventList(), ALERTIX_WND_EVENT_LIST);
  // The viewport and the header are widgets of their own inside the list, so they need their own
  // entries.
  for (QWidget* other : {pane->GetBody(), static_cast<QWidget*>(pane->GetEventList()->viewport()),
                         static_cast<QWidget*>(pane->GetEventList()->horizontalHeader())}) {
    windows.Add(other, ALERTIX_WND_OTHER);
  }
}

}  // namespace

namespace alx {

void SetApplicationType(EM_Application_AppType type) { g_appType = type; }

QDockWidget* CreateViewer(int, QWidget* parent, EM_Alertix_Mode, IALX_EventOperate*& operate,
                          EM_Alertix_Result* result) {
  const CListExportResults<EM_Alertix_Result> codes{ALERTIX_RESULT_OK, ALERTIX_RESULT_CREATE_FAILED,
                                                    ALERTIX_RESULT_APP_TYPE_UNSET, ALERTIX_RESULT_WINDOW_FAILED};
  return ListExports_CreateViewer<CDeviceEventPane>(g_appType, parent, operate, result, codes, RegisterWindows);
}

bool DestroyViewer(QDockWidget* pane) {
  return ListExports_DestroyViewer<CDeviceEventPane>(Windows(), pane, ALERTIX_WND_PANE, ALERTIX_WND_UNKNOWN);
}

EM_Alertix_WndClassType GetWndClassType(QWidget* window) {
  return static_cast<EM_Alertix_WndClassType>(Windows().Find(window, ALERTIX_WND_UNKNOWN));
}

}  // namespace alx
