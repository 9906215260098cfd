#pragma once

#include <QDockWidget>

#include <new>

#include "interfaces/ViewerTypes.h"
#include "lists/qt/ListPaneSupport.h"

// The create and destroy exports of the three list plug-ins, which differ only in their pane
// type, interface and result codes.
template <class Result>
struct CListExportResults {
  Result ok, createFailed, appTypeUnset, windowFailed;
};

// A pane under `parent`: appTypeUnset while the type is unset, createFailed when the pane cannot
// be made, windowFailed (pane deleted) when its windows cannot be; else `operate` is the pane's
// interface and ok. `result` may be null; `operate` is written only on success.
template <class Pane, class Interface, class Result, class Register>
QDockWidget* ListExports_CreateViewer(EM_Application_AppType appType, QWidget* parent, Interface*& operate,
                                      Result* result, const CListExportResults<Result>& codes, Register&& registerWindows) {
  auto answer = [result](Result value) {
    if (result != nullptr) *result = value;
  };
  if (appType == APP_TYPE_UNSET) {
    answer(codes.appTypeUnset);
    return nullptr;
  }
  Pane* pane = new (std::nothrow) Pane();
  if (pane == nullptr) {
    answer(codes.createFailed);
    return nullptr;
  }
  if (!pane->CreatePane(parent)) {
    delete pane;
    answer(codes.windowFailed);
    return nullptr;
  }
  registerWindows(pane);
  operate = pane;
  answer(codes.ok);
  return pane;
}

// Deletes a live pane of the registry; false for null or any other window.
template <class Pane>
bool ListExports_DestroyViewer(const CListWindowRegistry& windows, QDockWidget* pane, int paneType, int unknown) {
  if (pane == nullptr || windows.Find(pane, unknown) != paneType) return false;
  delete static_cast<Pane*>(pane);
  return true;
}
