#pragma once

#include <cstdint>

// Enumerations that describe viewer panes across the deliverable boundary (plain 32-bit values).

// Application type a plug-in is told before it creates its objects.
enum EM_Application_AppType : int32_t {
  APP_TYPE_UNSET = -1,  // initial value inside a plug-in
  APP_TYPE_MAIN = 1,    // the only value the main program passes
};

// How a viewer pane is hosted.
enum EM_LayoutOP_PaneKind : int32_t {
  PANE_KIND_FIXED = 1,     // an MDI document and view inside a child frame of the main window
  PANE_KIND_FLOATING = 2,  // a dockable pane that owns its document
};

// What a viewer pane shows. Only label panes let the operator delete, swap and drag cells,
// and only their empty cells accept drops.
enum EM_LayoutOP_PaneType : int32_t {
  PANE_TYPE_DEVICE = 1,        // live channels of one device (identity = device GUID)
  PANE_TYPE_DEVICE_EVENT = 2,  // recorded playback opened from a device event
  PANE_TYPE_DEVICE_LOGS = 3,   // recorded playback opened from a device-log row
  PANE_TYPE_RECORDED = 4,      // recorded playback of a time range
  PANE_TYPE_LABEL = 5,         // live channels of a label (identity = label GUID)
};
