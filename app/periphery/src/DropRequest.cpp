/*
 * Keeps a drop as data until it is carried out. DropRequest_Fill copies target, source and items
 * into one CDropRequestData and marks it pending; DropRequest_Process later takes it out and
 * queues channel additions through the host's functions. There is room for one request, so a
 * second fill before processing replaces the first. Only the first item of a drop is queued.
 */
#include "periphery/DropRequest.h"

#include <algorithm>

#include "interfaces/DeviceOperate.h"
#include "interfaces/ViewerTypes.h"

// The address goes through a local buffer whose last element is forced to zero, so an unterminated
// source is cut to 255 characters.
CDragItemData DragItem_Copy(const CDragItemData& item) {
  CDragItemData copy = item;
  char16_t address[256];
  std::copy(std::begin(item.address), std::end(item.address), std::begin(address));
  address[255] = 0;
  copy.SetAddress(address);
  return copy;
}

// Clears first, so `source` must not point into `items`. A null source or a count below 1 leaves
// the list empty.
void CDropRequestData::SetItems(const CDragItemData* source, int count) {
  items.clear();
  if (source == nullptr || count <= 0) return;
  items.reserve(size_t(count));
  for (int i = 0; i < count; ++i) items.push_back(DragItem_Copy(source[i]));
}

void DropRequest_Fill(CDropRequestData& stored, int targetKind, QWidget* target, int x, int y, QWidget* source,
                      const CDragItemData* items, int count, int windowClassType, int paneType, int cell, int flag,
                      const GUID* label) {
  stored.Reset();
  stored.targetKind = targetKind;
  stored.targetWindow = target;
  stored.x = x;
  stored.y = y;
  stored.sourceWindow = source;
  stored.SetItems(items, count);
  stored.windowClassType = windowClassType;
  stored.paneType = paneType;
  stored.cell = cell;
  stored.flag = flag;
  if (label != nullptr) stored.label = *label;
  stored.pending = 1;
}

namespace {

// For a whole device (channel below 0), positions {2, 5, 6} take channels 0, 1 and 2. A refused
// channel is not counted but does not stop the others.
int QueueAt(const CDropQueueHost& host, const GUID& label, const CDragItemData& item, const int* positions,
            int count) {
  int queued = 0;
  for (int j = 0; j < count; ++j) {
    // A whole device puts channel j at the j-th position; one channel goes to the one position.
    int channel = item.channel < 0 ? j : item.channel;
    if (host.queueChannelOperationEx(OPERATE_CHANNEL_ADD, &label, positions[j], &item.device, channel, nullptr,
                                     kDropChannelFlags, kDropChannelExtra))
      ++queued;
  }
  return queued;
}

int QueueOnLiveView(const CDropRequestData& drop, const CDropQueueHost& host) {
  if (drop.paneType != PANE_TYPE_LABEL || (drop.windowClassType != 3 && drop.windowClassType != 6) ||
      drop.cell < 0 || drop.items.empty())
    return 0;
  int paneKind = host.getPaneKind(drop.targetWindow);
  GUID label = host.getPaneGuid(paneKind, drop.targetWindow);
  const CDragItemData& item = drop.items.front();
  if (item.channel >= 0) return QueueAt(host, label, item, &drop.cell, 1);

  // The cell array has a fixed size, so the host's maximum is held between 0 and that size.
  int capacity = std::clamp(host.getViewerSupportMaximum(), 0, kDropMaxPositions);
  int cells[kDropMaxPositions] = {};
  int found = host.findFreeCells(paneKind, drop.targetWindow, host.getChannelCount(&item.device), cells, capacity,
                                 drop.cell, false);
  // The host's count is not taken as it is: 9 found with a capacity of 4 reads only 4 cells, and a
  // negative count reads none.
  return QueueAt(host, label, item, cells, std::clamp(found, 0, capacity));
}

// Works like QueueOnLiveView, but the label comes with the drop and the cell is a position in that
// label.
int QueueOnTree(const CDropRequestData& drop, const CDropQueueHost& host) {
  if (drop.windowClassType != 3 || drop.cell < 0 || drop.items.empty()) return 0;
  const CDragItemData& item = drop.items.front();
  if (item.channel >= 0) return QueueAt(host, drop.label, item, &drop.cell, 1);

  int positions[kDropMaxPositions] = {};
  int found = host.getLabelFreePositions(&drop.label, host.getChannelCount(&item.device), positions,
                                         kDropMaxPositions, drop.cell, false);
  return QueueAt(host, drop.label, item, positions, std::clamp(found, 0, kDropMaxPositions));
}

}  // namespace

int DropRequest_Process(CDropRequestData& stored, const CDropQueueHost& host) {
  if (!stored.pending) {
    stored.Reset();
    return 0;
  }
  // The request is moved out and the slot reset before the host is called, so a drop stored during
  // those calls is not wiped afterwards.
  CDropRequestData drop = std::move(stored);
  stored.Reset();
  // The target can be closed between drop and processing, so the host is asked before the pointer
  // is used further.
  if (!host.windowExists(drop.targetWindow)) return 0;
  if (drop.targetKind == DROP_TARGET_LIVE_VIEW) return QueueOnLiveView(drop, host);
  if (drop.targetKind == DROP_TARGET_DEVICE_TREE) return QueueOnTree(drop, host);
  return 0;
}
