#pragma once

#include <QIcon>
#include <QPixmap>

// The node images of the device tree, 16 by 16, in their fixed roles, and the toolbar button
// images. Drawn by the plug-in itself. UI thread only (they paint pixmaps).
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

// One node image; an empty pixmap for an index outside 0..6.
QPixmap Arbolin_NodeImage(int index);
// The 24 by 24 image of a toolbar command.
QIcon Arbolin_ToolbarIcon(int commandId);
