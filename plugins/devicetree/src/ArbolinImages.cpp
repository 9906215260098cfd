#include "arbolin/ArbolinImages.h"

#include "icons/OrlaIcons.h"

namespace {

// The image set's names of the node roles, by index.
constexpr const char* kNodeImages[TREEIMAGE_COUNT] = {
    "recorder",         // the device root
    "recorder-offline", // not connected
    "refresh",          // unused role
    "recorder-online",  // connected
    "camera",           // a channel
    "label",            // the label root and the labels
    "pane-live",        // unused role
};

struct CommandImage {
  int id;
  const char* image;
};
// The device toolbar (32792-32801) and the label toolbar (32812-32820); the two toolbars share
// their collapse, expand and play images.
constexpr CommandImage kCommandImages[] = {
    {32792, "tree-collapse"},    {32793, "tree-expand"},         {32794, "recorder-add"},
    {32795, "recorder-edit"},    {32796, "recorder-remove"},     {32797, "recorder-remove-all"},
    {32798, "recorder-info"},    {32800, "play"},                {32801, "label-menu"},
    {32812, "tree-collapse"},    {32813, "tree-expand"},         {32814, "label-new"},
    {32815, "label-delete"},     {32816, "label-delete-all"},    {32817, "channel-remove"},
    {32818, "channel-remove-all"}, {32819, "play"},              {32820, "channel-swap"},
};

}  // namespace

QIcon Arbolin_NodeIcon(int index) {
  if (index < 0 || index >= TREEIMAGE_COUNT) return QIcon();
  return Icons_Get(kNodeImages[index]);
}

QPixmap Arbolin_NodeImage(int index) {
  if (index < 0 || index >= TREEIMAGE_COUNT) return QPixmap();
  return QPixmap::fromImage(Icons_Render(kNodeImages[index], QSize(16, 16)));
}

QIcon Arbolin_ToolbarIcon(int commandId) {
  for (const CommandImage& c : kCommandImages) {
    if (c.id == commandId) return Icons_Get(c.image);
  }
  return QIcon();
}

QIcon Arbolin_PaneIcon() { return Icons_Get("pane-devices"); }
