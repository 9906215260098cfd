#pragma once

#include "interfaces/Alertix.h"
#include "interfaces/Arbolin.h"
#include "interfaces/Journex.h"
#include "interfaces/Mosavel.h"
#include "interfaces/Retrova.h"

// The exports of the five plug-ins the main window hosts. The program fills it with the
// libraries it links (PluginExports_Linked); a group left null is a plug-in that is not part of
// this build, and the window then has no such pane.
struct CPluginExports {
  struct Pane {
    void (*setApplicationType)(EM_Application_AppType) = nullptr;
    bool (*destroyViewer)(QDockWidget*) = nullptr;
  };
  Pane arb, alx, jrx, rtv;
  QDockWidget* (*arbCreateViewer)(int, QWidget*, EM_Arbolin_Mode, IARB_DeviceOperate*&, EM_Arbolin_Result*) = nullptr;
  QDockWidget* (*alxCreateViewer)(int, QWidget*, EM_Alertix_Mode, IALX_EventOperate*&, EM_Alertix_Result*) = nullptr;
  QDockWidget* (*jrxCreateViewer)(int, QWidget*, EM_Journex_Mode, IJRX_LogsOperate*&, EM_Journex_Result*) = nullptr;
  QDockWidget* (*rtvCreateViewer)(int, QWidget*, EM_Retrova_Mode, IRTV_RecordedOperate*&, EM_Retrova_Result*) = nullptr;
  EM_Arbolin_WndClassType (*arbGetWndClassType)(QWidget*, const QPoint*, bool*, GUID*, int*, int*) = nullptr;

  struct LiveView {
    void (*setApplicationType)(EM_Application_AppType) = nullptr;
    IMOS_StreamOperate* (*createOperation)(int, QWidget*, EM_Mosavel_Mode, EM_Mosavel_Result*) = nullptr;
    void (*destroyOperation)(IMOS_StreamOperate*) = nullptr;
    const MOS_RuntimeClass* (*getRuntimeClass)(EM_LayoutOP_PaneKind, bool) = nullptr;
    int (*getViewerSupportMaximum)() = nullptr;
    EM_Mosavel_WndClassType (*getWndClassType)(QWidget*, const MOS_POINT*, EM_LayoutOP_PaneType*, int*, bool*) = nullptr;
  } mos;
};

// The plug-ins linked into the program (defined in the program's own source).
CPluginExports PluginExports_Linked();
