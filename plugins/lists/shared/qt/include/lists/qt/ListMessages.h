#pragma once

#include <cstdint>

#include "foundation/qt/PostTarget.h"

// Private messages of the list plug-ins' windows (besides WM_CALLBACKDATA_NOTIFY of the
// update queues).
// To a row list: the record array changed; the list takes the latest count itself.
inline constexpr uint32_t WM_LISTCTRL_UPDATE_COUNT = WM_USER + 101;
// To a pane: a data status or data error record waits in the pane's queue (wParam = its kind).
inline constexpr uint32_t WM_LISTPANE_DATASTATUS = WM_USER + 102;
