#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/Guid.h"
#include "interfaces/PluginRecords.h"

class QWidget;

// The drop of dragged devices or channels on a label, from the drag (UI thread) to the main
// window's queued handling of WM_MAINFRAME_DROP, and the label-channel additions it becomes.
// Qt-free: windows are opaque pointers that only the injected callbacks look at.

inline constexpr uint32_t WM_MAINFRAME_DROP = 0x0400 + 4;

// Target kinds of a drop.
enum : int {
  DROP_TARGET_DEVICE_TREE = 2,
  DROP_TARGET_LIVE_VIEW = 6,
};

// What a queued drop hands to the label queue with every channel.
inline constexpr int kDropChannelFlags = 2;
inline constexpr int kDropChannelExtra = 0x60001;
// The most cells or label positions one drop fills.
inline constexpr int kDropMaxPositions = 32;

// A dragged item as the host keeps it: the address cut to 255 characters and terminated.
CDragItemData DragItem_Copy(const CDragItemData& item);

// The one pending drop of the main window.
struct CDropRequestData {
  int pending = 0;
  int targetKind = 0;  // DROP_TARGET_*
  QWidget* targetWindow = nullptr;
  int x = 0, y = 0;    // drop point, client coordinates of the target window
  QWidget* sourceWindow = nullptr;
  std::vector<CDragItemData> items;
  int windowClassType = 0;
  int paneType = 0;    // the live-view pane's EM_LayoutOP_PaneType; 0 for the tree
  int cell = -1;       // live-view cell, or the tree label's free position
  int flag = 0;        // the live view's drop-allowed answer, 1 for the tree
  GUID label{};        // the tree label; zero for the live view

  int Count() const { return int(items.size()); }
  void Reset() { *this = CDropRequestData(); }
  // Copies of `count` items; none for a null array or a count of 0 or less.
  void SetItems(const CDragItemData* source, int count);
};

// The body of the drop handler: resets `stored`, fills it (the label only when given) and
// marks it pending. The caller then posts WM_MAINFRAME_DROP to its window.
void DropRequest_Fill(CDropRequestData& stored, int targetKind, QWidget* target, int x, int y, QWidget* source,
                      const CDragItemData* items, int count, int windowClassType, int paneType, int cell, int flag,
                      const GUID* label);

// What the drop handling asks the plug-ins and the device service. Every member must be set.
struct CDropQueueHost {
  // The target window is still alive.
  std::function<bool(QWidget* window)> windowExists;
  // The live view (IMOS_StreamOperate slots 17, 19 and 21, mos::GetViewerSupportMaximum): the
  // pane's kind and label GUID, and up to `wanted` cells from `start` on (free ones unless
  // includeUsed), at most `capacity` copied; answers how many were found.
  std::function<int(QWidget* pane)> getPaneKind;
  std::function<GUID(int paneKind, QWidget* pane)> getPaneGuid;
  std::function<int(int paneKind, QWidget* pane, int wanted, int* cells, int capacity, int start, bool includeUsed)>
      findFreeCells;
  std::function<int()> getViewerSupportMaximum;
  // The device tree (IARB_DeviceOperate slot 17): up to `wanted` positions of the label from
  // `start` on, at most `outSize` copied; answers how many qualified, or -1.
  std::function<int(const GUID* label, int wanted, int* out, int outSize, int start, bool includeUsed)>
      getLabelFreePositions;
  // The device service: the device's channel count (0 when it is not connected).
  std::function<int(const GUID* device)> getChannelCount;
  // Label_QueueChannelOperationEx.
  std::function<bool(int op, const GUID* label, int position, const GUID* device, int channel, const char16_t* text,
                     int flags, int extra)>
      queueChannelOperationEx;
};

// The handler of WM_MAINFRAME_DROP: takes the pending drop out of `stored` (which is reset
// either way) and, when its target still exists, queues OPERATE_CHANNEL_ADD for the first
// item: a whole device at the free cells or positions from the drop point on (channel j at
// the j-th), one channel at the drop cell or position. Answers how many were queued.
int DropRequest_Process(CDropRequestData& stored, const CDropQueueHost& host);
