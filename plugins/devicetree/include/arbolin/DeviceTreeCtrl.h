#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <cstdint>
#include <vector>

#include "foundation/Guid.h"
#include "interfaces/HostCallbacks.h"
#include "plugincommon/CallbackDataProcessor.h"

class CArbolinTexts;
class QPixmap;

// The tree of the device pane: a device root with each device and its channels, and a label
// root with each label and the positions it holds. It keeps no list of its own: every node is
// made, changed or deleted when the pane hands it a record drained from the update queues, and
// every change the operator asks for goes to the host as a request with the mark 2; the tree
// shows it when the host reports it back. UI thread only.

// Bit 0x100 marks the device part of the tree, bit 0x200 the label part.
enum EM_DeviceTreeCtrl_NodeType : int {
  NODETYPE_DEVICE_ROOT = 0x101,
  NODETYPE_DEVICE = 0x102,
  NODETYPE_CHANNEL = 0x104,
  NODETYPE_LABEL_ROOT = 0x201,
  NODETYPE_LABEL = 0x202,
  NODETYPE_LABEL_CHANNEL = 0x204,
};
inline constexpr int NODETYPE_DEVICE_PART = 0x100;
inline constexpr int NODETYPE_LABEL_PART = 0x200;

// Presentation flags of a label-channel add, handed back by the host with its report.
enum : int {
  PRESENT_LABEL_EXPAND = 0x1,
  PRESENT_LABEL_SELECT = 0x2,
  PRESENT_LABEL_SCROLL = 0x4,
  PRESENT_LABEL_EDIT = 0x8,
  PRESENT_CHANNEL_EXPAND = 0x10000,
  PRESENT_CHANNEL_SELECT = 0x20000,
  PRESENT_CHANNEL_SCROLL = 0x40000,
  PRESENT_CHANNEL_EDIT = 0x80000,
};

// The mark every request of the tree carries.
inline constexpr int DEVICETREE_REQUEST_MARK = 2;

// What one tree item stands for.
struct CDeviceTreeCtrl_NodeData {
  int IsConnected = 0;
  int NodeType = 0;
  GUID ConnectionGUID = GUID_NULL;  // device, channel and label-channel nodes
  QString Address;
  int Port = 0;
  QString Alias;
  int ChannelID = -1;
  QString ChannelAlias;
  GUID LabelGUID = GUID_NULL;  // label and label-channel nodes
  QString LabelAlias;
  int DeviceID = -1;    // label-channel nodes only
  int SequenceID = -1;  // position in the label (label-channel nodes)
};

// A handle that names a tree item without pointing at it: an item that was deleted meanwhile
// resolves to null instead of a dangling pointer. 0 names no item.
using CTreeItemHandle = uint64_t;

// One entry of the label popups: add to a label, or a label that holds a channel.
struct CDeviceTreeCtrl_MenuOperateData_Label {
  CTreeItemHandle SourceItem = 0;  // the device or channel node the operation starts from
  CTreeItemHandle TargetItem = 0;  // a label node (or the label-channel node of ownership entries)
  QString MenuText;
  int ChannelCount = -1;  // positions already used in the target label
  int Presentation = 0;
  CTreeItemHandle LabelChannelItem = 0;  // ownership entries
};

// One swap target of a label channel.
struct CDeviceTreeCtrl_MenuOperateData_LabelChannel {
  CTreeItemHandle Item = 0;
  int Position = -1;
  int TargetPosition = -1;
};

// An item of the tree with its node data and node image.
class CDeviceTreeItem : public QTreeWidgetItem {
 public:
  CDeviceTreeItem(const CDeviceTreeCtrl_NodeData& data, CTreeItemHandle handle)
      : QTreeWidgetItem(QTreeWidgetItem::UserType), m_data(data), m_handle(handle) {}
  CDeviceTreeCtrl_NodeData m_data;
  CTreeItemHandle m_handle;
  int m_image = -1;
};

class CDeviceTreeCtrl : public QTreeWidget {
  Q_OBJECT

 public:
  static constexpr int kControlId = 151;
  static constexpr int kLabelNameMaxChars = 250;
  // Candidate lists never hand out more entries than their command ranges hold.
  static constexpr int kMaxLabelMenuEntries = 1000;
  static constexpr int kMaxSwapTargets = 100;

  explicit CDeviceTreeCtrl(QWidget* parent = nullptr);
  ~CDeviceTreeCtrl() override;

  // Creates the two roots (once) and the node images. `texts` is the pane's, not owned.
  void InitializeTree(const CArbolinTexts* texts);

  // Host callbacks the tree calls itself (null until registered).
  void SetLabelRequest(PFN_Label_Request f) { m_labelRequest = f; }
  void SetLabelChannelRequestEx(PFN_LabelChannel_RequestEx f) { m_labelChannelRequest = f; }
  void SetLabelGetMaxChannels(PFN_Label_GetMaxChannels f) { m_getMaxChannels = f; }
  void SetLabelChannelMove(PFN_LabelChannel_Move f) { m_labelChannelMove = f; }
  void SetViewerGetSupportMaximum(PFN_Viewer_GetSupportMaximum f) { m_getSupportMaximum = f; }
  void SetViewerReplaceTitlePart(PFN_Viewer_ReplaceTitlePart f) { m_replaceTitlePart = f; }
  // A device that is not connected names why in its tooltip.
  void SetDeviceGetConnectReason(PFN_Device_GetConnectReason f) { m_getConnectReason = f; }
  // The tooltip of an item: the last connection failure's reason of a device not connected;
  // empty otherwise.
  QString ToolTipOf(QTreeWidgetItem* item) const;

  // ---- applying drained records ----
  void ApplyDeviceCallbackData(int kind, const CDeviceCallbackData& record);
  void ApplyLabelCallbackData(int kind, const CLabelCallbackData& record);

  // Points named "client points" here are in the tree's own coordinates (the frame included);
  // the items are drawn in its viewport, one frame width further in.
  QTreeWidgetItem* ItemAtTreePoint(const QPoint& point) const;

  // ---- label positions ----
  // The label or label channel at a client point: its label, its position (-1 for a label)
  // and GetNextFreePosition of it. Outputs start as zero GUID, -1, -1; any may be null.
  bool HitTestLabel(const QPoint& point, GUID* label, int* position, int* freePosition);
  // `count` flags, 1 = free, 0 = held by a label channel of that label. False for an unknown
  // label.
  bool GetLabelPositionUsage(const GUID& label, std::vector<uint8_t>& freeFlags, int count);
  // A label: its lowest free position; a label channel at p: p + 1 when that is free and
  // inside the label; else -1 (also without the maximum-channels callback).
  int GetNextFreePosition(QTreeWidgetItem* item);

  // ---- the pane's popups ----
  // Kind 1: one entry per label. Kind 2: one per label channel of (device, channel). The
  // list is emptied first; answers its size.
  int CollectMenuOperations(int kind, QTreeWidgetItem* source, std::vector<CDeviceTreeCtrl_MenuOperateData_Label>& list,
                            const GUID& device, int channel);
  // Every other position of the item's label up to the viewer maximum. Emptied first.
  int CollectSwapTargets(QTreeWidgetItem* item, std::vector<CDeviceTreeCtrl_MenuOperateData_LabelChannel>& list);
  void AddToLabel(const CDeviceTreeCtrl_MenuOperateData_Label& entry);
  void MoveLabelChannel(const CDeviceTreeCtrl_MenuOperateData_LabelChannel& entry);
  // Operations 0 create, 1 delete, 2 delete all labels, 3 remove one label channel, 4 remove
  // all channels of a label.
  // False when the host refused the request (or has no callback for it).
  bool RequestLabelOperation(const GUID& label, int position, const GUID& device, int channel, int operation);

  // ---- texts ----
  QString FormatLabelChannelText(int position, const QString& deviceAlias, const QString& channelName,
                                 int channelIndex, const QString& labelChannelName) const;
  static QString StripPositionPrefix(const QString& text);
  // Orders label channels by position: -1, 0 (equal positions) or 1; 0 for other nodes.
  static int CompareLabelChannels(const CDeviceTreeCtrl_NodeData* a, const CDeviceTreeCtrl_NodeData* b);

  // ---- items ----
  QTreeWidgetItem* DeviceRoot() const { return m_deviceRoot; }
  QTreeWidgetItem* LabelRoot() const { return m_labelRoot; }
  static const CDeviceTreeCtrl_NodeData* NodeData(const QTreeWidgetItem* item);
  static int NodeTypeOf(const QTreeWidgetItem* item);
  static int ImageOf(const QTreeWidgetItem* item);
  CTreeItemHandle HandleOf(const QTreeWidgetItem* item) const;
  // The item a handle names, or null when it was deleted.
  QTreeWidgetItem* ItemFromHandle(CTreeItemHandle handle) const;
  // Whether the pointer is an item of this tree now (compares only, never dereferences first).
  bool ContainsItem(const QTreeWidgetItem* item) const;

  QTreeWidgetItem* FindDeviceNode(const GUID& device, int type = 0, int channel = -1) const;
  QTreeWidgetItem* FindLabelNode(const GUID& label, int type = 0) const;
  QTreeWidgetItem* FindLabelChannelNode(const GUID& label, int position, const GUID& device, int channel) const;

  // Accessors of one field; the selected item when none is given.
  GUID GetItemGuid(QTreeWidgetItem* item = nullptr) const;  // device part: ConnectionGUID, label part: LabelGUID
  int GetItemChannelID(QTreeWidgetItem* item = nullptr) const;
  int GetItemSequenceID(QTreeWidgetItem* item = nullptr) const;
  int GetItemDeviceID(QTreeWidgetItem* item = nullptr) const;
  QString GetItemAddress(QTreeWidgetItem* item = nullptr) const;
  QString GetItemDisplayName(QTreeWidgetItem* item = nullptr) const;  // without the position prefix
  int GetItemChildCount(QTreeWidgetItem* item = nullptr) const;       // -1 for no item
  QTreeWidgetItem* SelectedItem() const;
  QTreeWidgetItem* ItemOfIndex(const QModelIndex& index) const { return itemFromIndex(index); }

  // The image and text of an item in one new pixmap; the caller owns it.
  QPixmap* CreateDragImage(QTreeWidgetItem* item) const;
  // Marks the item as drop target (null clears); false for an item of another tree.
  bool SetDropTarget(QTreeWidgetItem* item);
  QTreeWidgetItem* DropTarget() const { return ItemFromHandle(m_dropTarget); }

  // ---- rename (labels only) ----
  void StartRename(QTreeWidgetItem* item);
  bool OnBeginLabelEdit(QTreeWidgetItem* item) const;
  // True when the typed text is taken as it stands; false when it was sent to the host instead.
  bool OnEndLabelEdit(QTreeWidgetItem* item, const QString* newText);
  QTreeWidgetItem* EditingItem() const { return ItemFromHandle(m_editing); }
  void SetEditingItem(const QTreeWidgetItem* item) { m_editing = HandleOf(item); }

 signals:
  // The operator pulled an item: the point is a client point of the tree.
  void beginDrag(QTreeWidgetItem* item, const QPoint& point);
  // A context menu asked for with the mouse, at a client point of the tree.
  void contextMenuAt(const QPoint& point);

 protected:
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  CDeviceTreeItem* NewItem(const CDeviceTreeCtrl_NodeData& data, const QString& text, int image);
  void SetImage(QTreeWidgetItem* item, int image);
  template <class Pred>
  QTreeWidgetItem* FindFirst(QTreeWidgetItem* from, Pred pred) const;
  template <class Fn>
  void ForEachItem(QTreeWidgetItem* from, Fn fn) const;
  void DeleteItem(QTreeWidgetItem* item);
  void DeleteChildren(QTreeWidgetItem* item, int type);
  void SortLabelChannels(QTreeWidgetItem* label);
  void AddLabelChannelNode(const CLabelCallbackData& record);
  void MoveLabelChannelNode(const CLabelCallbackData& record);
  void MarkLabelChannelsPresent(const CDeviceCallbackData& record);
  void MarkLabelChannelsAbsent(const GUID& device, int channel);
  void ApplyPresentation(QTreeWidgetItem* item, int flags);
  void StoreLabelChannelName(QTreeWidgetItem* node);
  QString DeviceText(const CDeviceCallbackData& record) const;

  const CArbolinTexts* m_texts = nullptr;
  std::vector<QIcon> m_icons;
  QTreeWidgetItem* m_deviceRoot = nullptr;
  QTreeWidgetItem* m_labelRoot = nullptr;
  CTreeItemHandle m_nextHandle = 1;
  CTreeItemHandle m_dropTarget = 0;
  CTreeItemHandle m_editing = 0;
  QPoint m_pressPoint;
  bool m_dragArmed = false;

  PFN_Label_Request m_labelRequest = nullptr;
  PFN_LabelChannel_RequestEx m_labelChannelRequest = nullptr;
  PFN_Label_GetMaxChannels m_getMaxChannels = nullptr;
  PFN_LabelChannel_Move m_labelChannelMove = nullptr;
  PFN_Viewer_GetSupportMaximum m_getSupportMaximum = nullptr;
  PFN_Viewer_ReplaceTitlePart m_replaceTitlePart = nullptr;
  PFN_Device_GetConnectReason m_getConnectReason = nullptr;
};
