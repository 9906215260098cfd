#include <QHeaderView>

#include <new>

#include "interfaces/Alertix.h"
#include "alertix/DeviceEventPane.h"

namespace {

EM_Application_AppType g_appType = APP_TYPE_UNSET;

CListWindowRegistry& Windows() {
  static CListWindowRegistry registry;
  return registry;
}

void RegisterWindows(CDeviceEventPane* pane) {
  CListWindowRegistry& windows = Windows();
  windows.Add(pane, ALERTIX_WND_PANE);
  windows.Add(pane->GetToolbar(), ALERTIX_WND_TOOLBAR);
  windows.Add(pane->GetEventList(), ALERTIX_WND_EVENT_LIST);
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
  auto answer = [result](EM_Alertix_Result value) {
    if (result != nullptr) *result = value;
  };
  if (g_appType == APP_TYPE_UNSET) {
    answer(ALERTIX_RESULT_APP_TYPE_UNSET);
    return nullptr;
  }
  CDeviceEventPane* pane = new (std::nothrow) CDeviceEventPane();
  if (pane == nullptr) {
    answer(ALERTIX_RESULT_CREATE_FAILED);
    return nullptr;
  }
  if (!pane->CreatePane(parent)) {
    delete pane;
    answer(ALERTIX_RESULT_WINDOW_FAILED);
    return nullptr;
  }
  RegisterWindows(pane);
  operate = pane;
  answer(ALERTIX_RESULT_OK);
  return pane;
}

bool DestroyViewer(QDockWidget* pane) {
  if (pane == nullptr || Windows().Find(pane, ALERTIX_WND_UNKNOWN) != ALERTIX_WND_PANE) return false;
  delete static_cast<CDeviceEventPane*>(pane);
  return true;
}

EM_Alertix_WndClassType GetWndClassType(QWidget* window) {
  return static_cast<EM_Alertix_WndClassType>(Windows().Find(window, ALERTIX_WND_UNKNOWN));
}

}  // namespace alx
