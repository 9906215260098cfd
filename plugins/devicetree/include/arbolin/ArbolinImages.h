#pragma once

#include <QIcon>
#include <QPixmap>

// The node images of the device tree in their fixed roles, the toolbar button images and the
// pane's icon, all from the program's image set. UI thread only (they paint pixmaps).
enum EM_DeviceTreeCtrl_Image : int {
  TREEIMAGE_RECORDER = 0,      // the device root
  TREEIMAGE_RED_CROSS = 1,     // a device or label channel that is not connected
  TREEIMAGE_BLUE_ARROWS = 2,   // not shown by any node
  TREEIMAGE_GREEN_TICK = 3,    // a connected device or label channel
  TREEIMAGE_CAMERA = 4,        // a channel
  TREEIMAGE_FOLDER = 5,        // the label root and the labels
  TREEIMAGE_TWO_MONITORS = 6,  // not shown by any node
  TREEIMAGE_COUNT = 7,
};

// One node image as an icon that renders at each device pixel ratio; null outside 0..6.
QIcon Arbolin_NodeIcon(int index);
// The same, 16 by 16 pixels (the drag image); an empty pixmap for an index outside 0..6.
QPixmap Arbolin_NodeImage(int index);
// The image of a toolbar command; null for an id without one.
QIcon Arbolin_ToolbarIcon(int commandId);
// The pane's own small icon.
QIcon Arbolin_PaneIcon();
