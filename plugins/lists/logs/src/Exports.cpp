#include <QHeaderView>

#include <new>

#include "interfaces/Journex.h"
#include "journex/DeviceLogsPane.h"

namespace {

EM_Application_AppType g_appType = APP_TYPE_UNSET;

CListWindowRegistry& Windows() {
  static CListWindowRegistry registry;
  return registry;
}

void RegisterWindows(CDeviceLogsPane* pane) {
  CListWindowRegistry& windows = Windows();
  windows.Add(pane, JOURNEX_WND_PANE);
  windows.Add(pane->GetToolbar(), JOURNEX_WND_TOOLBAR);
  windows.Add(pane->GetDeviceList(), JOURNEX_WND_DEVICE_LIST);
  windows.Add(pane->GetLogList(), JOURNEX_WND_LOG_LIST);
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
  auto answer = [result](EM_Journex_Result value) {
    if (result != nullptr) *result = value;
  };
  if (g_appType == APP_TYPE_UNSET) {
    answer(JOURNEX_RESULT_APP_TYPE_UNSET);
    return nullptr;
  }
  CDeviceLogsPane* pane = new (std::nothrow) CDeviceLogsPane();
  if (pane == nullptr) {
    answer(JOURNEX_RESULT_CREATE_FAILED);
    return nullptr;
  }
  if (!pane->CreatePane(parent)) {
    delete pane;
    answer(JOURNEX_RESULT_WINDOW_FAILED);
    return nullptr;
  }
  RegisterWindows(pane);
  operate = pane;
  answer(JOURNEX_RESULT_OK);
  return pane;
}

bool DestroyViewer(QDockWidget* pane) {
  if (pane == nullptr || Windows().Find(pane, JOURNEX_WND_UNKNOWN) != JOURNEX_WND_PANE) return false;
  delete static_cast<CDeviceLogsPane*>(pane);
  return true;
}

EM_Journex_WndClassType GetWndClassType(QWidget* window) {
  return static_cast<EM_Journex_WndClassType>(Windows().Find(window, JOURNEX_WND_UNKNOWN));
}

}  // namespace jrx
