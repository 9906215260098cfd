#include "arbolin/DevicePane.h"

#include <QAction>
#include <QCursor>
#include <QFocusEvent>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "arbolin/ArbolinImages.h"
#include "arbolin/Prompt.h"
#include "interfaces/DeviceOperate.h"
#include "toolbar/AdvMFCToolBar.h"

namespace {

constexpr int kSeparator = 0;

// Toolbar layouts: 0 is a separator.
const std::vector<int> kDeviceToolbar = {ID_DEVICE_COLLAPSE,   ID_DEVICE_EXPAND, kSeparator,      ID_DEVICE_ADD,
                                         ID_DEVICE_MODIFY,     ID_DEVICE_REMOVE, ID_DEVICE_REMOVE_ALL,
                                         ID_DEVICE_INFO,       kSeparator,       ID_DEVICE_PLAY_STREAM,
                                         ID_DEVICE_LABEL_OPERATE};
// Listed in display order. Each ID also needs a case in ToolbarKey, which supplies the caption for
// its button.
const std::vector<int> kLabelToolbar = {ID_LABEL_COLLAPSE,       ID_LABEL_EXPAND,         kSeparator,
                                        ID_LABEL_CREATE,         ID_LABEL_DELETE,         ID_LABEL_DELETE_ALL,
                                        ID_LABEL_CHANNEL_DELETE, ID_LABEL_CHANNEL_DELETE_ALL, kSeparator,
                                        ID_LABEL_PLAY_STREAM,    ID_LABEL_SWAP_CHANNEL};

// Both toolbars share the collapse and expand texts. An ID without a case gets an empty key.
const char* ToolbarKey(int id) {
  switch (id) {
    case ID_DEVICE_COLLAPSE: case ID_LABEL_COLLAPSE: return "TREECTRL_COLLAPSE";
    case ID_DEVICE_EXPAND: case ID_LABEL_EXPAND: return "TREECTRL_EXPAND";
    case ID_DEVICE_ADD: return "DEVICE_TOOLBAR_DEVICE_DEVICE_ADD";
    case ID_DEVICE_MODIFY: return "DEVICE_TOOLBAR_DEVICE_DEVICE_MODIFY";
    case ID_DEVICE_REMOVE: return "DEVICE_TOOLBAR_DEVICE_DEVICE_REMOVE";
    case ID_DEVICE_REMOVE_ALL: return "DEVICE_TOOLBAR_DEVICE_DEVICE_REMOVE_ALL";
    case ID_DEVICE_INFO: return "DEVICE_TOOLBAR_DEVICE_DEVICE_INFO";
    case ID_DEVICE_PLAY_STREAM: return "DEVICE_TOOLBAR_DEVICE_PLAY_STREAM";
    case ID_DEVICE_LABEL_OPERATE: return "DEVICE_TOOLBAR_DEVICE_LABEL_OPERATE";
    case ID_LABEL_CREATE: return "DEVICE_TOOLBAR_LABEL_LABEL_CREATE";
    case ID_LABEL_DELETE: return "DEVICE_TOOLBAR_LABEL_LABEL_DELETE";
    case ID_LABEL_DELETE_ALL: return "DEVICE_TOOLBAR_LABEL_LABEL_DELETE_ALL";
    case ID_LABEL_CHANNEL_DELETE: return "DEVICE_TOOLBAR_LABEL_LABEL_CHANNEL_DELETE";
    case ID_LABEL_CHANNEL_DELETE_ALL: return "DEVICE_TOOLBAR_LABEL_LABEL_CHANNEL_DELETE_ALL";
    case ID_LABEL_PLAY_STREAM: return "DEVICE_TOOLBAR_LABEL_PLAY_STREAM";
    case ID_LABEL_SWAP_CHANNEL: return "DEVICE_TOOLBAR_LABEL_SWAP_CHANNEL";
    default: return "";
  }
}

}  // namespace

// No child widgets exist until CreatePane. QMainWindow saves and restores dock positions by object
// name, so changing this name would lose stored layouts.
CDevicePane::CDevicePane() : QDockWidget(nullptr), m_post(this) {
  setObjectName(QStringLiteral("ArbolinDevicePane"));
}

CDevicePane::~CDevicePane() {
  // Reports stop here: later slots drop theirs and queued notices are never delivered.
  m_hasWindow.store(false);
  // The flag is cleared first, so that reports arriving during the reset are already turned away.
  m_post.Reset();
  // The children go after this object's members: nothing they signal on the way may reach it.
  for (QObject* child : {static_cast<QObject*>(m_tree), static_cast<QObject*>(m_deviceToolbar),
                         static_cast<QObject*>(m_labelToolbar)}) {
    // These are null if CreatePane was not called or stopped early.
    if (child != nullptr) {
      // Signal connections and event filters are separate in Qt, so each has to be removed by its
      // own call.
      child->disconnect(this);
      child->removeEventFilter(this);
    }
  }
}

bool CDevicePane::CreatePane(QWidget* parent) {
  if (m_tree != nullptr) return false;  // one window per pane
  setParent(parent, windowFlags());
  setWindowTitle(m_texts.Text("DEVICE_PANE_CAPTION"));
  setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable | QDockWidget::DockWidgetClosable);
  setAllowedAreas(Qt::AllDockWidgetAreas);
  setWindowIcon(Arbolin_PaneIcon());

  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_deviceToolbar = new CAdvMFCToolBar(body);
  m_deviceToolbar->setObjectName(QStringLiteral("DeviceToolbar155"));
  m_labelToolbar = new CAdvMFCToolBar(body);
  m_labelToolbar->setObjectName(QStringLiteral("LabelToolbar159"));
  if (!BuildToolbar(m_deviceToolbar, kDeviceToolbar) || !BuildToolbar(m_labelToolbar, kLabelToolbar)) return false;
  layout->addWidget(m_deviceToolbar);
  layout->addWidget(m_labelToolbar);

  m_tree = new CDeviceTreeCtrl(body);
  auto* treeFrame = new QVBoxLayout();
  treeFrame->setContentsMargins(1, 1, 1, 1);  // the tree sits one pixel inside its frame
  treeFrame->addWidget(m_tree);
  layout->addLayout(treeFrame, 1);
  m_tree->InitializeTree(&m_texts);
  HandCallbacksToTree();
  setWidget(body);

  connect(m_tree, &QTreeWidget::itemSelectionChanged, this, [this] {
    UpdateDeviceToolbar(TOOLBAR_UPDATE_ALL);
    UpdateLabelToolbar(TOOLBAR_UPDATE_ALL);
  });
  const auto expansion = [this](QTreeWidgetItem*) {
    UpdateDeviceToolbar(TOOLBAR_UPDATE_EXPAND);
    UpdateLabelToolbar(TOOLBAR_UPDATE_EXPAND);
  };
  connect(m_tree, &QTreeWidget::itemExpanded, this, expansion);
  connect(m_tree, &QTreeWidget::itemCollapsed, this, expansion);
  connect(m_tree, &CDeviceTreeCtrl::contextMenuAt, this, &CDevicePane::OnContextMenu);
  connect(m_tree, &CDeviceTreeCtrl::beginDrag, this,
          [this](QTreeWidgetItem* item, const QPoint& point) { OnTreeBeginDrag(item, point); });

  m_deviceToolbar->EnableControl(ID_DEVICE_COLLAPSE, 1);
  m_labelToolbar->EnableControl(ID_LABEL_COLLAPSE, 1);
  AdjustWidth();
  m_hasWindow.store(true);
  return true;
}

// Fills one toolbar from a layout table and stops with false at the first button the toolbar
// refuses. Buttons start disabled; UpdateDeviceToolbar and UpdateLabelToolbar enable them to suit
// the selected node.
bool CDevicePane::BuildToolbar(CAdvMFCToolBar* toolbar, const std::vector<int>& layout) {
  toolbar->setMovable(false);
  toolbar->setFloatable(false);
  toolbar->setIconSize(QSize(24, 24));
  // With this policy Qt delivers right-button events to the toolbar itself and does not pass a
  // menu request to the parent. OnToolbarClick needs those releases.
  toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
  for (int id : layout) {
    if (id == kSeparator) {
      toolbar->addSeparator();
      continue;
    }
    QString text = m_texts.Text(ToolbarKey(id), VERBALO_FLAG_CAPTION);
    QAction* action = toolbar->AddCommandButton(id, Arbolin_ToolbarIcon(id), CArbolinTexts::CutMenuText(text));
    if (action == nullptr) return false;
    action->setEnabled(false);
    // The texts carry line breaks as the two characters backslash and n. They become real newlines
    // here, after the button has taken its shortened caption from the unchanged text.
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    toolbar->AddControlData(id, 0, text);
  }
  toolbar->LoadCursorResource(2, 134, 0);
  toolbar->LoadCursorResource(3, 135, 0);
  toolbar->LoadCursorResource(4, 136, 0);
  // Lets eventFilter see clicks on the empty parts of the toolbar, which trigger no action.
  toolbar->installEventFilter(this);
  // One connection serves the whole toolbar: the action is mapped back to its command ID, and 0
  // means it has none.
  connect(toolbar, &QToolBar::actionTriggered, this, [this](QAction* action) {
    const int id = Arbolin_CommandOfAction(action);
    if (id != 0) OnCommand(id);
  });
  return true;
}

// Rounds the wider toolbar down to a multiple of 32 and adds 64, which leaves 33 to 64 pixels to
// spare. A hint of 300 gives 300 - 12 + 64 = 352, and 319 gives 319 - 31 + 64 = 352 as well.
void CDevicePane::AdjustWidth() {
  const int widest = std::max(m_deviceToolbar->sizeHint().width(), m_labelToolbar->sizeHint().width());
  const int width = widest - widest % 32 + 64;
  // Used when the widget has no screen to take the height from.
  int height = 600;
  if (const QScreen* screen = this->screen()) height = screen->availableGeometry().height();
  resize(width, height);
}

// ---------------------------------------------------------------------------------------------
// Interface: caption and host callbacks

void CDevicePane::Reload() { setWindowTitle(m_texts.Text("DEVICE_PANE_CAPTION")); }

void CDevicePane::SetProfileCallbacks(PFN_Profile_ReadString, PFN_Profile_WriteString) {}

// Replaces the earlier set as a whole, so a null argument removes that callback. Of these four the
// tree receives replaceTitlePart.
void CDevicePane::SetViewerCallbacks(PFN_Viewer_CanOpen canOpen, PFN_Viewer_Open open,
                                     PFN_Viewer_ReleaseStream releaseStream,
                                     PFN_Viewer_ReplaceTitlePart replaceTitlePart) {
  m_viewerCanOpen = canOpen;
  m_viewerOpen = open;
  m_viewerReleaseStream = releaseStream;
  m_viewerReplaceTitlePart = replaceTitlePart;
  HandCallbacksToTree();
}

// While this is null, OnTreeBeginDrag refuses every drag.
void CDevicePane::SetDragCallback(PFN_Drag_Begin begin) { m_dragBegin = begin; }

// The pane calls these itself, so nothing is handed to the tree. Without isConnected, IsConnected
// answers false and the stream and label entries for devices stay unavailable.
void CDevicePane::SetDeviceCallbacks(PFN_Device_GetMaxCount getMaxCount, PFN_Device_GetCount getCount,
                                     PFN_Device_IsConnected isConnected, PFN_Device_GetIdentity getIdentity) {
  m_deviceGetMaxCount = getMaxCount;
  m_deviceGetCount = getCount;
  m_deviceIsConnected = isConnected;
  m_deviceGetIdentity = getIdentity;
}

void CDevicePane::SetStreamCallbacks(PFN_Viewer_GetSupportMaximum getSupportMaximum,
                                     PFN_LiveStream_GetProfileCount getProfileCount, PFN_LiveStream_IsStarted isStarted,
                                     PFN_LiveStream_GetActiveProfile getActiveProfile,
                                     PFN_LiveStream_GetVideoRefs getVideoRefs, PFN_LiveStream_GetAudioRefs getAudioRefs,
                                     PFN_LiveStream_GetVideoMask getVideoMask,
                                     PFN_LiveStream_GetAudioMask getAudioMask) {
  m_viewerGetSupportMaximum = getSupportMaximum;
  // getSupportMaximum is the one pointer of this group that the tree needs, so the handover can
  // come before the others are stored.
  HandCallbacksToTree();
  m_liveGetProfileCount = getProfileCount;
  m_liveIsStarted = isStarted;
  m_liveGetActiveProfile = getActiveProfile;
  m_liveGetVideoRefs = getVideoRefs;
  m_liveGetAudioRefs = getAudioRefs;
  m_liveGetVideoMask = getVideoMask;
  m_liveGetAudioMask = getAudioMask;
}

void CDevicePane::SetLabelCallbacks(PFN_Label_GetMaxCount getMaxCount, PFN_Label_GetMaxChannels getMaxChannels,
                                    PFN_Label_GetCount getCount, PFN_LabelChannel_Move move) {
  m_labelGetMaxCount = getMaxCount;
  m_labelGetMaxChannels = getMaxChannels;
  m_labelGetCount = getCount;
  m_labelChannelMove = move;
  HandCallbacksToTree();
}

void CDevicePane::SetDeviceReasonCallback(PFN_Device_GetConnectReason reason) {
  m_deviceGetConnectReason = reason;
  HandCallbacksToTree();
}

// These stay in the pane. isInList has the type that CDeviceModifyDialog takes for its duplicate
// check.
void CDevicePane::SetDeviceEditCallbacks(PFN_Device_Add add, PFN_Device_Modify modify, PFN_Device_Remove remove,
                                         PFN_Device_IsInList isInList, PFN_Device_RemoveAll removeAll) {
  m_deviceAdd = add;
  m_deviceModify = modify;
  m_deviceRemove = remove;
  m_deviceIsInList = isInList;
  m_deviceRemoveAll = removeAll;
}

void CDevicePane::SetLabelEditCallbacks(PFN_Label_Request labelRequest,
                                        PFN_LabelChannel_RequestEx labelChannelRequest) {
  m_labelRequest = labelRequest;
  m_labelChannelRequest = labelChannelRequest;
  HandCallbacksToTree();
}

// The tree calls some callbacks itself; registration may come before or after its window.
void CDevicePane::HandCallbacksToTree() {
  if (m_tree == nullptr) return;
  m_tree->SetViewerReplaceTitlePart(m_viewerReplaceTitlePart);
  m_tree->SetViewerGetSupportMaximum(m_viewerGetSupportMaximum);
  m_tree->SetLabelGetMaxChannels(m_labelGetMaxChannels);
  m_tree->SetLabelChannelMove(m_labelChannelMove);
  m_tree->SetLabelRequest(m_labelRequest);
  m_tree->SetLabelChannelRequestEx(m_labelChannelRequest);
  m_tree->SetDeviceGetConnectReason(m_deviceGetConnectReason);
}

void CDevicePane::SetStreamResolutionCallback(PFN_StreamResolution_Get getResolution) {
  m_streamResolutionGet = getResolution;
}

// ---------------------------------------------------------------------------------------------
// Interface: reports (any thread)

// One notice per queued record, naming its kind and queue.
int CDevicePane::Notify(int kind, intptr_t queue) {
  // The record has to be in its queue before this call, since the pane may handle the message at
  // once on its own thread. Returns 1 if the message was posted, otherwise 0; the reporting
  // methods pass that on to the host.
  return m_post.PostMessage(WM_CALLBACKDATA_NOTIFY, static_cast<uintptr_t>(kind), queue) ? 1 : 0;
}

// Returns 0 without queuing anything while the pane has no window. The kind returned by
// PostDeviceData goes into the notice, so that OnCallbackData asks the queue for the same sort of
// record.
int CDevicePane::OnDeviceOperate(int op, const GUID* device, const char16_t* address, int port,
                                 const char16_t* alias) {
  if (!HasWindow()) return 0;
  const int kind = CDeviceCallbackDataProcessor::PostDeviceData(op, device, address, port, alias);
  return Notify(kind, CALLBACKDATA_QUEUE_DEVICE);
}

// Channel reports share the device queue with device and connection reports and are told apart by
// their kind.
int CDevicePane::OnDeviceChannelOperate(int op, const GUID* device, const char16_t* address, int port,
                                        const char16_t* alias, int channel, const char16_t* channelName) {
  if (!HasWindow()) return 0;
  const int kind =
      CDeviceCallbackDataProcessor::PostChannelData(op, device, address, port, alias, channel, channelName);
  return Notify(kind, CALLBACKDATA_QUEUE_DEVICE);
}

// Takes a connection state where the other device reports take an operation code.
int CDevicePane::OnDeviceConnectionOperate(int state, const GUID* device, const char16_t* address, int port,
                                           const char16_t* alias) {
  if (!HasWindow()) return 0;
  const int kind = CDeviceCallbackDataProcessor::PostConnectionData(state, device, address, port, alias);
  return Notify(kind, CALLBACKDATA_QUEUE_DEVICE);
}

// The flag matters later: OnCallbackData compares the record's Flag with DEVICETREE_REQUEST_MARK
// to recognise a label this pane requested itself.
int CDevicePane::OnLabelOperate(int op, const GUID* label, int labelId, const char16_t* name, int flag) {
  if (!HasWindow()) return 0;
  const int kind = CLabelCallbackDataProcessor::PostLabelData(op, label, labelId, name, flag);
  return Notify(kind, CALLBACKDATA_QUEUE_LABEL);
}

int CDevicePane::OnLabelChannelOperate(int op, const GUID* label, int labelId, const GUID* device, int position,
                                       int deviceId, const char16_t* address, int port, const char16_t* alias,
                                       int channel, const char16_t* channelName, const char16_t* labelChannelName,
                                       int otherPosition, int flag, int presentation) {
  if (!HasWindow()) return 0;
  const int kind = CLabelCallbackDataProcessor::PostLabelChannelData(
      op, label, labelId, device, position, deviceId, address, port, alias, channel, channelName, labelChannelName,
      otherPosition, flag, presentation);
  return Notify(kind, CALLBACKDATA_QUEUE_LABEL);
}

// ---------------------------------------------------------------------------------------------
// Interface: drag questions

QTreeWidgetItem* CDevicePane::HitTestTree(QWidget* tree, int x, int y) {
  // Only our own tree is looked at; another window pointer is compared, never followed.
  if (tree == nullptr || m_tree == nullptr) return nullptr;
  // itemAt expects viewport coordinates. A point given relative to the tree widget also counts its
  // frame and header, so it goes through ItemAtTreePoint instead.
  if (tree == m_tree->viewport()) return m_tree->itemAt(x, y);
  return tree == m_tree ? m_tree->ItemAtTreePoint(QPoint(x, y)) : nullptr;
}

// Accepts the tree or its viewport, as HitTestTree does, and answers false for any other window
// without touching the highlight.
bool CDevicePane::SetDropHighlight(QWidget* tree, QTreeWidgetItem* item) {
  if (tree == nullptr || m_tree == nullptr || (tree != m_tree && tree != m_tree->viewport())) return false;
  return m_tree->SetDropTarget(item);
}

// Collects up to `wanted` positions from start upwards and returns how many it found, or -1 for
// bad arguments or when the tree cannot supply the label's usage. With 16 positions, 0 and 2 used,
// wanted 3 and start 0, it finds 1, 3 and 4; with includeUsed it takes 0, 1 and 2.
int CDevicePane::GetLabelFreePositions(const GUID* label, int wanted, int* out, int outSize, int start,
                                       bool includeUsed) {
  if (wanted <= 0 || label == nullptr || m_tree == nullptr) return -1;
  // The host's maximum is limited to 0..256. Without the callback it is 0, so the loop finds
  // nothing.
  const int count = m_labelGetMaxChannels ? std::clamp(m_labelGetMaxChannels(), 0, 256) : 0;
  std::vector<uint8_t> freeFlags;
  if (!m_tree->GetLabelPositionUsage(*label, freeFlags, count)) return -1;
  std::vector<int> taken;
  // A negative start counts as 0, and one at or past the maximum yields no positions. The index
  // relies on freeFlags holding at least count entries.
  for (int p = std::max(start, 0); p < count && static_cast<int>(taken.size()) < wanted; ++p) {
    if (freeFlags[static_cast<size_t>(p)] != 0 || includeUsed) taken.push_back(p);
  }
  // The result may exceed what was copied: three positions found with outSize 2 writes two and
  // still returns 3. A null out merely counts.
  if (!taken.empty() && out != nullptr && outSize > 0) {
    const int n = std::min(static_cast<int>(taken.size()), outSize);
    std::copy_n(taken.begin(), n, out);
  }
  return static_cast<int>(taken.size());
}

// ---------------------------------------------------------------------------------------------
// Draining the queues

bool CDevicePane::event(QEvent* e) {
  // Runs on the pane's own thread, where the tree may be touched. Message events end here even if
  // their number is unknown; other events go to QDockWidget.
  if (const CMessageEvent* message = CMessageEvent::From(e)) {
    if (message->Message() == WM_CALLBACKDATA_NOTIFY) {
      OnCallbackData(message->WParam(), message->LParam());
    } else if (message->Message() == WM_DEVICEPANE_COMMAND) {
      OnCommand(static_cast<int>(message->WParam()));
    }
    return true;
  }
  return QDockWidget::event(e);
}

// Takes one record of the announced kind per notice, and does nothing to the tree if the queue has
// none. TakeData stands first in the condition, so a record leaves the queue even when there is no
// tree to apply it to.
void CDevicePane::OnCallbackData(uintptr_t kind, intptr_t queue) {
  const int wanted = static_cast<int>(kind);
  if (queue == CALLBACKDATA_QUEUE_DEVICE) {
    CDeviceCallbackData record;
    if (CDeviceCallbackDataProcessor::TakeData(wanted, record) && m_tree) m_tree->ApplyDeviceCallbackData(wanted, record);
  } else if (queue == CALLBACKDATA_QUEUE_LABEL) {
    CLabelCallbackData record;
    if (CLabelCallbackDataProcessor::TakeData(wanted, record) && m_tree) {
      m_tree->ApplyLabelCallbackData(wanted, record);
      // Checked after the record is applied, because ContinueCreateAndAdd works on the node that
      // is selected by then. Labels reported without the mark leave m_pendingCreate waiting.
      if (wanted == CBDATA_LABEL && record.Op == OPERATE_ADD && record.Flag == DEVICETREE_REQUEST_MARK)
        ContinueCreateAndAdd();
    }
  }
  update();
}

// The label this pane asked for is now selected: add the waiting source node's channels to it.
void CDevicePane::ContinueCreateAndAdd() {
  std::vector<CDeviceTreeCtrl_MenuOperateData_Label> entries;
  // Swapping empties the waiting list, so a second marked label cannot add the same channels
  // again.
  entries.swap(m_pendingCreate);
  QTreeWidgetItem* label = m_tree->SelectedItem();
  for (auto& entry : entries) {
    entry.TargetItem = m_tree->HandleOf(label);
    // Without a selected label, the name, channel count and presentation of the entry stay as they
    // were.
    if (label != nullptr) {
      entry.MenuText = m_tree->GetItemDisplayName(label);
      entry.ChannelCount = label->childCount();
      entry.Presentation = PRESENT_LABEL_EXPAND | PRESENT_LABEL_SCROLL | PRESENT_LABEL_EDIT;  // 13
    }
  }
  m_addToLabel = std::move(entries);
  // Posted instead of called, so the command runs as a separate event after the current record is
  // finished. With nothing waiting, the new label simply stays empty.
  if (!m_addToLabel.empty()) m_post.PostMessage(WM_DEVICEPANE_COMMAND, ID_ADD_TO_LABEL_FIRST, 0);
}

// ---------------------------------------------------------------------------------------------
// Toolbar states

void CDevicePane::SetToolbarState(CAdvMFCToolBar* toolbar, int id, bool on) { toolbar->EnableControl(id, on ? 1 : 0); }

// Asks the host for the current state on each call, unlike OnTreeBeginDrag, which uses the
// IsConnected value kept in the node.
bool CDevicePane::IsConnected(const GUID& device) const {
  return m_deviceIsConnected != nullptr && m_deviceIsConnected(&device);
}

// Collapse and expand of one toolbar: for a node of its part that has children, whichever
// changes something.
void CDevicePane::UpdateFolding(CAdvMFCToolBar* toolbar, int collapseId, int expandId, QTreeWidgetItem* item,
                                int part) {
  // part is a mask of node types, and testing it first keeps item from being followed for a node
  // of the other part. An expanded label with three channels turns on collapse in the label
  // toolbar and leaves both folding buttons off in the device toolbar.
  const bool folding = (CDeviceTreeCtrl::NodeTypeOf(item) & part) != 0 && item->childCount() > 0;
  SetToolbarState(toolbar, collapseId, folding && item->isExpanded());
  SetToolbarState(toolbar, expandId, folding && !item->isExpanded());
}

// The flags choose between the folding buttons and the rest. With nothing selected, or a node
// without data, it returns early and the buttons keep their last state.
void CDevicePane::UpdateDeviceToolbar(int flags) {
  if (m_tree == nullptr) return;
  QTreeWidgetItem* item = m_tree->SelectedItem();
  const CDeviceTreeCtrl_NodeData* d = CDeviceTreeCtrl::NodeData(item);
  if (d == nullptr) return;
  if (flags & TOOLBAR_UPDATE_EXPAND)
    UpdateFolding(m_deviceToolbar, ID_DEVICE_COLLAPSE, ID_DEVICE_EXPAND, item, NODETYPE_DEVICE_PART);
  if (flags & TOOLBAR_UPDATE_OTHERS) {
    const bool root = d->NodeType == NODETYPE_DEVICE_ROOT;
    const bool device = d->NodeType == NODETYPE_DEVICE;
    const bool channel = d->NodeType == NODETYPE_CHANNEL;
    // The host is asked about a connection just for device and channel nodes; for others the type
    // test already settles it.
    const bool connected = (device || channel) && IsConnected(d->ConnectionGUID);
    const int count = m_deviceGetCount ? m_deviceGetCount(1) : 0;
    SetToolbarState(m_deviceToolbar, ID_DEVICE_ADD, root);
    SetToolbarState(m_deviceToolbar, ID_DEVICE_MODIFY, device);
    SetToolbarState(m_deviceToolbar, ID_DEVICE_REMOVE, device);
    // Needs the root node and at least one device; without the count callback the count is 0 and
    // the button stays off.
    SetToolbarState(m_deviceToolbar, ID_DEVICE_REMOVE_ALL, root && count > 0);
    SetToolbarState(m_deviceToolbar, ID_DEVICE_INFO, device);
    SetToolbarState(m_deviceToolbar, ID_DEVICE_PLAY_STREAM, connected);
    SetToolbarState(m_deviceToolbar, ID_DEVICE_LABEL_OPERATE, connected);
  }
}

// Works like UpdateDeviceToolbar for the other half of the tree. Selecting a device node therefore
// switches this toolbar's buttons off, since none of the three type tests holds.
void CDevicePane::UpdateLabelToolbar(int flags) {
  if (m_tree == nullptr) return;
  QTreeWidgetItem* item = m_tree->SelectedItem();
  const CDeviceTreeCtrl_NodeData* d = CDeviceTreeCtrl::NodeData(item);
  if (d == nullptr) return;
  if (flags & TOOLBAR_UPDATE_EXPAND)
    UpdateFolding(m_labelToolbar, ID_LABEL_COLLAPSE, ID_LABEL_EXPAND, item, NODETYPE_LABEL_PART);
  if (flags & TOOLBAR_UPDATE_OTHERS) {
    const bool root = d->NodeType == NODETYPE_LABEL_ROOT;
    const bool label = d->NodeType == NODETYPE_LABEL;
    const bool channel = d->NodeType == NODETYPE_LABEL_CHANNEL;
    // A missing count is -1, which is below a maximum of 0, so create stays available on the root
    // even with neither callback set, while delete all needs a count above 0. With a maximum of 32
    // and 32 labels, create is off.
    const int count = m_labelGetCount ? m_labelGetCount() : -1;
    const int maximum = m_labelGetMaxCount ? m_labelGetMaxCount() : 0;
    SetToolbarState(m_labelToolbar, ID_LABEL_CREATE, root && count < maximum);
    SetToolbarState(m_labelToolbar, ID_LABEL_DELETE, label);
    SetToolbarState(m_labelToolbar, ID_LABEL_DELETE_ALL, root && count > 0);
    SetToolbarState(m_labelToolbar, ID_LABEL_CHANNEL_DELETE, channel);
    SetToolbarState(m_labelToolbar, ID_LABEL_CHANNEL_DELETE_ALL, label);
    SetToolbarState(m_labelToolbar, ID_LABEL_PLAY_STREAM, label || channel);
    SetToolbarState(m_labelToolbar, ID_LABEL_SWAP_CHANNEL, channel);
  }
}

// ---------------------------------------------------------------------------------------------
// Context menu

QTreeWidgetItem* CDevicePane::CommandItem() const {
  if (m_tree == nullptr) return nullptr;
  if (m_commandNodeFixed) return m_tree->ItemFromHandle(m_contextItem);
  return m_tree->SelectedItem();
}

void CDevicePane::OnContextMenu(const QPoint& treePoint) {
  if (m_tree == nullptr) return;
  QTreeWidgetItem* item = m_tree->ItemAtTreePoint(treePoint);
  if (item == nullptr) return;
  if (m_tree->SelectedItem() != nullptr) m_tree->setCurrentItem(item);
  QMenu menu(this);
  // The commands of this menu work on the node it was built for, selected or not; a node
  // deleted while the menu was open takes its commands with it.
  WithCommandNode(item, [&] {
    BuildContextMenu(&menu, item);
    const int id = Arbolin_GetPrompt().TrackPopupMenu(&menu, QCursor::pos());
    if (id != 0) OnCommand(id);
  });
}

void CDevicePane::BuildContextMenu(QMenu* menu, QTreeWidgetItem* item) {
  const CDeviceTreeCtrl_NodeData* d = CDeviceTreeCtrl::NodeData(item);
  if (d == nullptr) return;
  WithCommandNode(item, [&] { AddContextEntries(menu, item, d); });
}

void CDevicePane::AddContextEntries(QMenu* menu, QTreeWidgetItem* item, const CDeviceTreeCtrl_NodeData* d) {
  if (m_debugMode) {
    AddDebugLines(menu, item);
    menu->addSeparator();
  }
  const bool hasChildren = item->childCount() > 0;
  const auto addFolding = [&](int collapseId, int expandId) {
    if (!hasChildren) return;
    if (item->isExpanded()) {
      Arbolin_AddMenuEntry(menu, m_texts.MenuText("TREECTRL_COLLAPSE"), collapseId);
    } else {
      Arbolin_AddMenuEntry(menu, m_texts.MenuText("TREECTRL_EXPAND"), expandId);
    }
    menu->addSeparator();
  };
  const QString dialogMark = QStringLiteral(" ...");
  switch (d->NodeType) {
    case NODETYPE_DEVICE_ROOT:
      addFolding(ID_DEVICE_COLLAPSE, ID_DEVICE_EXPAND);
      Arbolin_AddMenuEntry(menu, m_texts.MenuText("DEVICE_TOOLBAR_DEVICE_DEVICE_ADD") + dialogMark, ID_DEVICE_ADD);
      Arbolin_AddMenuEntry(menu, m_texts.MenuText("DEVICE_TOOLBAR_DEVICE_DEVICE_REMOVE_ALL"), ID_DEVICE_REMOVE_ALL, hasChildren);
      break;
    case NODETYPE_DEVICE:
      addFolding(ID_DEVICE_COLLAPSE, ID_DEVICE_EXPAND);
      Arbolin_AddMenuEntry(menu, m_texts.MenuText("DEVICE_TOOLBAR_DEVICE_DEVICE_MODIFY") + dialogMark, ID_DEVICE_MODIFY);
      Arbolin_AddMenuEntry(menu, m_texts.MenuText("DEVICE_TOOLBAR_DEVICE_DEVICE_REMOVE"), ID_DEVICE_REMOVE);
      Arbolin_AddMenuEntry(menu, m_texts.MenuText("DEVICE_TOOLBAR_DEVICE_DEVICE_INFO") + dialogMark, ID_DEVICE_INFO);
      if (IsConnected(d->ConnectionGUID)) {
        menu->addSeparator();
        ExecuteDeviceCommand(menu, d->NodeType, item, ID_DEVICE_PLAY_STREAM - ID_DEVICE_COLLAPSE);
        menu->addSeparator();
        ExecuteDeviceCommand(menu, d->NodeType, item, ID_DEVICE_LABEL_OPERATE - ID_DEVICE_COLLAPSE);
      }
      break;
    case NODETYPE_CHANNEL:
      if (IsConnected(d->ConnectionGUID)) {
        ExecuteDeviceCommand(menu, d->NodeType, item, ID_DEVICE_PLAY_STREAM - ID_DEVICE_COLLAPSE);
        menu->addSeparator();
        ExecuteDeviceCommand(menu, d->NodeType, item, ID_DEVICE_LABEL_OPERATE - ID_DEVICE_COLLAPSE);
      }
      break;
    case NODETYPE_LABEL_ROOT:
      addFolding(ID_LABEL_COLLAPSE, ID_LABEL_EXPAND);
      Arbolin_AddMenuEntry(menu, m_texts.MenuText("DEVICE_TOOLBAR_LABEL_LABEL_CREATE") + dialogMark, ID_LABEL_CREATE);
      Arbolin_AddMenuEntry(menu, m_texts.MenuText("DEVICE_TOOLBAR_LABEL_LABEL_DELETE_ALL"), ID_LABEL_DELETE_ALL, hasChildren);
      break;
    case NODETYPE_LABEL:
      addFolding(ID_LABEL_COLLAPSE, ID_LABEL_EXPAND);
      Arbolin_AddMenuEntry(menu, m_texts.Text("DEVICE_MENU_LABEL_RENAME") + dialogMark, ID_LABEL_RENAME);
      Arbolin_AddMenuEntry(menu, m_texts.MenuText("DEVICE_TOOLBAR_LABEL_LABEL_DELETE"), ID_LABEL_DELETE);
      if (hasChildren)
        Arbolin_AddMenuEntry(menu, m_texts.MenuText("DEVICE_TOOLBAR_LABEL_LABEL_CHANNEL_DELETE_ALL"), ID_LABEL_CHANNEL_DELETE_ALL);
      menu->addSeparator();
      Arbolin_AddMenuEntry(menu, m_texts.MenuText("DEVICE_TOOLBAR_LABEL_PLAY_STREAM"), ID_LABEL_PLAY_STREAM);
      break;
    case NODETYPE_LABEL_CHANNEL:
      Arbolin_AddMenuEntry(menu, m_texts.MenuText("DEVICE_TOOLBAR_LABEL_LABEL_CHANNEL_DELETE"), ID_LABEL_CHANNEL_DELETE);
      menu->addSeparator();
      Arbolin_AddMenuEntry(menu, m_texts.MenuText("DEVICE_TOOLBAR_LABEL_PLAY_STREAM"), ID_LABEL_PLAY_STREAM);
      ExecuteLabelCommand(ID_LABEL_SWAP_CHANNEL, menu, false);
      break;
    default:
      break;
  }
}

// Prints the mask in hex and the counts in groups of eight: "Video", mask 5 and counts 1, 0, 2
// give "[Stream] - [Video : 00000005] ... [01, 00, 02]". The ninth count opens a new bracket, and
// a count of 0 leaves the list out.
QString CDevicePane::StreamDebugLine(const char* title, uint32_t mask, int count, const int* counts) const {
  QString line = QString::asprintf("[Stream] - [%s : %08X]", title, mask);
  if (count > 0) {
    line += QStringLiteral(" ... [");
    for (int i = 0; i < count; ++i) {
      if (i > 0) line += (i % 8 == 0) ? QStringLiteral("] - [") : QStringLiteral(", ");
      line += QString::asprintf("%02d", counts[i]);
    }
    line += QStringLiteral("]");
  }
  return line;
}

void CDevicePane::AddDebugLines(QMenu* menu, QTreeWidgetItem* item) {
  // Dereferenced without a test, so the node must have data; BuildContextMenu checks that before
  // calling.
  const CDeviceTreeCtrl_NodeData& d = *CDeviceTreeCtrl::NodeData(item);
  const QString prefix = QStringLiteral("DEBUG INFO : ");
  const auto add = [&](const QString& line) { Arbolin_AddMenuEntry(menu, prefix + line, ID_DEBUG_LINE); };
  add(QString::asprintf("[NodeType : 0x%08X] - [IsConnected : %d]", static_cast<unsigned>(d.NodeType), d.IsConnected));
  // Passing the strings in one arg() call replaces the placeholders in a single pass, so a "%1"
  // inside an alias is printed as it stands.
  add(QStringLiteral("[Device] - [ConnectionGUID : %1] - [Address : %2] [Port : %3] [Alias : %4] - [DeviceID : %5]")
          .arg(QString::fromStdString(Guid_ToString(d.ConnectionGUID)), d.Address, QString::number(d.Port), d.Alias,
               QString::number(d.DeviceID)));
  add(QStringLiteral("[Channel] - [ChannelID : %1] [Alias : %2] ").arg(QString::number(d.ChannelID), d.ChannelAlias));
  add(QStringLiteral("[Label] - [GUID : %1] [Alias : %2] [SequenceID : %3] ")
          .arg(QString::fromStdString(Guid_ToString(d.LabelGUID)), d.LabelAlias, QString::number(d.SequenceID)));
  constexpr int kMaxCounts = 100;
  int counts[kMaxCounts] = {};
  const uint32_t videoMask = m_liveGetVideoMask ? m_liveGetVideoMask(&d.ConnectionGUID) : 0;
  // The host's answer is forced into 0..100, because StreamDebugLine reads that many entries of
  // counts.
  const int videoCount =
      m_liveGetVideoRefs ? std::clamp(m_liveGetVideoRefs(&d.ConnectionGUID, counts, kMaxCounts), 0, kMaxCounts) : 0;
  add(StreamDebugLine("Video", videoMask, videoCount, counts));
  // Clears the video numbers, so entries the audio callback does not fill print as 00.
  std::fill(std::begin(counts), std::end(counts), 0);
  const uint32_t audioMask = m_liveGetAudioMask ? m_liveGetAudioMask(&d.ConnectionGUID) : 0;
  const int audioCount =
      m_liveGetAudioRefs ? std::clamp(m_liveGetAudioRefs(&d.ConnectionGUID, counts, kMaxCounts), 0, kMaxCounts) : 0;
  add(StreamDebugLine("Audio", audioMask, audioCount, counts));
}

// ---------------------------------------------------------------------------------------------
// Drag, focus and the debug gesture

bool CDevicePane::OnTreeBeginDrag(QTreeWidgetItem* item, const QPoint& point) {
  // A drag starts from a device or channel node marked as connected; label nodes and the roots are
  // refused.
  const CDeviceTreeCtrl_NodeData* d = CDeviceTreeCtrl::NodeData(item);
  if (d == nullptr || (d->NodeType != NODETYPE_DEVICE && d->NodeType != NODETYPE_CHANNEL) || d->IsConnected == 0)
    return false;
  // Tested before the image is created, since without a host callback nobody would take ownership
  // of it.
  if (m_dragBegin == nullptr) return false;
  CDragItemData record;
  record.Reset();
  record.deviceId = d->DeviceID;
  record.device = d->ConnectionGUID;
  const std::u16string address = d->Address.toStdU16String();
  record.SetAddress(address.c_str());
  record.port = d->Port;
  // -1 stands for the device as a whole, dragged by its own node and not by one of its channels.
  record.channel = d->NodeType == NODETYPE_CHANNEL ? d->ChannelID : -1;
  // The host owns the image from here on, whatever it answers.
  QPixmap* image = m_tree->CreateDragImage(item);
  // The record is a local variable, so the pointer to it is good only until this call returns.
  return m_dragBegin(image, 8, 8, nullptr, point.x(), point.y(), item, m_tree, this, &record, 1);
}

// Passes the keyboard focus on to the tree, after scrolling the selected node into view.
void CDevicePane::focusInEvent(QFocusEvent* event) {
  QDockWidget::focusInEvent(event);
  if (m_tree == nullptr) return;
  if (QTreeWidgetItem* item = m_tree->SelectedItem()) m_tree->scrollToItem(item);
  m_tree->setFocus();
}

bool CDevicePane::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(e);
    // Other buttons are ignored and do not count towards the gesture. The event goes on to the
    // base class in either case, so the toolbar still handles its clicks.
    if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton)
      OnToolbarClick(qobject_cast<QWidget*>(watched), mouse->button(), mouse->position().toPoint());
  }
  return QDockWidget::eventFilter(watched, e);
}

void CDevicePane::OnToolbarClick(QWidget* window, Qt::MouseButton button, const QPoint& point) {
  auto* toolbar = qobject_cast<QToolBar*>(window);
  if (toolbar == nullptr || (toolbar != m_deviceToolbar && toolbar != m_labelToolbar)) return;
  // Clicks on a button are ordinary commands and stay out of the gesture.
  if (toolbar->actionAt(point) != nullptr) return;  // on a button
  bool on = m_debugMode;
  // ProcessClick gets the current mode in a copy, and m_debugMode takes the new value only when it
  // returns true. The detector is then reset so that the next gesture starts afresh; the next
  // context menu shows the effect through AddDebugLines.
  if (ProcessClick(button == Qt::LeftButton ? Button::Left : Button::Right, &on)) {
    m_debugMode = on;
    ResetDetector();
  }
}
