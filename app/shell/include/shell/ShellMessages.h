#pragma once

#include <cstdint>

#include "foundation/qt/PostTarget.h"
#include "periphery/DropRequest.h"      // WM_MAINFRAME_DROP, which the drop handler posts
#include "periphery/TerminationPane.h"  // WM_MAINFRAME_WORK, which the popup posts

// Window messages of the main window (posted from any thread through its post target).
inline constexpr uint32_t WM_MAINFRAME_UPDATE_TOOLBAR = WM_USER + 1;
inline constexpr uint32_t WM_MAINFRAME_DEVICE_CALLBACK = WM_USER + 2;
static_assert(WM_MAINFRAME_WORK == WM_USER + 3);
static_assert(WM_MAINFRAME_DROP == WM_USER + 4);

// Kinds of WM_MAINFRAME_WORK.
enum : int {
  MAINFRAME_WORK_EXIT = 2,           // the termination pane's progress is full
  MAINFRAME_WORK_CLOSE_VIEWERS = 3,  // drain the close queue
  MAINFRAME_WORK_NONE = 4,
  MAINFRAME_WORK_LABEL_RESULTS = 5,  // drain the label operation results
  MAINFRAME_WORK_VIEWER_STREAMS = 6, // drain the viewer-request queue
};

// Toolbar commands of the main window.
enum : int {
  ID_TOOLBAR_EXIT = 32771,
  ID_TOOLBAR_EXPORT_OPERATION = 32772,
  ID_TOOLBAR_PRIVILEGE_SETTINGS = 32773,
  ID_TOOLBAR_SYSTEM_SETTINGS = 32774,
  ID_TOOLBAR_STORAGE_SETTING = 32775,
  ID_TOOLBAR_VIEW_DEVICE = 32776,
  ID_TOOLBAR_VIEW_DEVICE_EVENT = 32777,
  ID_TOOLBAR_VIEW_DEVICE_LOGS = 32778,
  ID_TOOLBAR_VIEW_DEVICE_RECORDED = 32779,
  ID_FILE_NEW = 57600,
  ID_APP_EXIT = 57665,
};

inline constexpr const char* kOrlaMicaVersion = "1.0.1.0";
inline constexpr const char* kOrlaMicaBuildDate = "2014-09-05";
inline constexpr const char* kOrlaMicaAppId = "TARVEX.ORLA.ORLA-Mica.1.0.1.0";
inline constexpr const char* kOrlaMicaCompany = "TARVEX Inc";
inline constexpr const char* kOrlaMicaProgram = "OrlaMica";

// The most devices and labels the program keeps, and channel positions per label.
inline constexpr int kMaxDevices = 128;
inline constexpr int kMaxLabels = 128;
inline constexpr int kMaxLabelChannels = 32;
