/*
 * Creates and destroys the recorded-time pane for a host and tells it which class a given widget
 * belongs to. The application type must be set before CreateViewer is called, because it is handed
 * to the shared creation template, which otherwise yields null. Creation fills one registry
 * through RegisterWindows, and both DestroyViewer and GetWndClassType work from that same
 * registry.
 */
#include <QHeaderView>

#include "interfaces/Retrova.h"
#include "lists/qt/ListExports.h"
#include "retrova/RecordedPane.h"

namespace {

EM_Application_AppType g_appType = APP_TYPE_UNSET;

CListWindowRegistry& Windows() {
  static CListWindowRegistry registry;
  return registry;
}

void RegisterWindows(CRecordedPane* pane) {
  CListWindowRegistry& windows = Windows();
  windows.Add(pane, RETROVA_WND_PANE);
  windows.Add(pane->GetToolbar(), RETROVA_WND_TOOLBAR);
  windows.Add(pane->GetDeviceList(), RETROVA_WND_DEVICE_LIST);
  windows.Add(pane->GetRecordedList(), RETROVA_WND_RECORDED_LIST);
  // Viewports and the header are widgets separate from the lists that own them, so each needs an
  // entry of its own, under OTHER instead of the list's class.
  for (QWidget* other : {pane->GetBody(), static_cast<QWidget*>(pane->GetDeviceList()->viewport()),
                         static_cast<QWidget*>(pane->GetRecordedList()->viewport()),
                         static_cast<QWidget*>(pane->GetRecordedList()->horizontalHeader())}) {
    windows.Add(other, RETROVA_WND_OTHER);
  }
}

}  // namespace

namespace rtv {

void SetApplicationType(EM_Application_AppType type) { g_appType = type; }

QDockWidget* CreateViewer(int, QWidget* parent, EM_Retrova_Mode, IRTV_RecordedOperate*& operate,
                          EM_Retrova_Result* result) {
  const CListExportResults<EM_Retrova_Result> codes{RETROVA_RESULT_OK, RETROVA_RESULT_CREATE_FAILED,
                                                    RETROVA_RESULT_APP_TYPE_UNSET, RETROVA_RESULT_WINDOW_FAILED};
  return ListExports_CreateViewer<CRecordedPane>(g_appType, parent, operate, result, codes, RegisterWindows);
}

bool DestroyViewer(QDockWidget* pane) {
  return ListExports_DestroyViewer<CRecordedPane>(Windows(), pane, RETROVA_WND_PANE, RETROVA_WND_UNKNOWN);
}

EM_Retrova_WndClassType GetWndClassType(QWidget* window) {
  return static_cast<EM_Retrova_WndClassType>(Windows().Find(window, RETROVA_WND_UNKNOWN));
}

}  // namespace rtv
