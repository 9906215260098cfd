#pragma once

#include <QDockWidget>
#include <QPoint>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

#include "arbolin/ArbolinTexts.h"
#include "arbolin/DeviceTreeCtrl.h"
#include "foundation/qt/PostTarget.h"
#include "interfaces/Arbolin.h"
#include "mosavel/DumpDataManager.h"
#include "plugincommon/CallbackDataProcessor.h"

class CAdvMFCToolBar;
class QMenu;
class QAction;

// Command ids of the pane: its two toolbars, the rename entry and the popup ranges. The ranges
// never overlap.
enum : int {
  ID_DEVICE_TOOLBAR_FIRST = 32791,
  ID_DEVICE_COLLAPSE = 32792,
  ID_DEVICE_EXPAND = 32793,
  ID_DEVICE_ADD = 32794,
  ID_DEVICE_MODIFY = 32795,
  ID_DEVICE_REMOVE = 32796,
  ID_DEVICE_REMOVE_ALL = 32797,
  ID_DEVICE_INFO = 32798,
  ID_DEVICE_PLAY_STREAM = 32800,
  ID_DEVICE_LABEL_OPERATE = 32801,
  ID_LABEL_TOOLBAR_FIRST = 32811,
  ID_LABEL_COLLAPSE = 32812,
  ID_LABEL_EXPAND = 32813,
  ID_LABEL_CREATE = 32814,
  ID_LABEL_DELETE = 32815,
  ID_LABEL_DELETE_ALL = 32816,
  ID_LABEL_CHANNEL_DELETE = 32817,
  ID_LABEL_CHANNEL_DELETE_ALL = 32818,
  ID_LABEL_PLAY_STREAM = 32819,
  ID_LABEL_SWAP_CHANNEL = 32820,
  ID_LABEL_RENAME = 32910,
  ID_PLAY_STREAM_FIRST = 1224,  // + stream index, to 1243
  ID_PLAY_STREAM_LAST = 1243,
  ID_LABEL_CREATE_ADD = 1244,  // 1245 to 1263 do nothing
  ID_LABEL_CREATE_ADD_LAST = 1263,
  ID_ADD_TO_LABEL_FIRST = 2024,  // to 3023
  ID_GOTO_LABEL_FIRST = 4024,    // to 5023
  ID_REMOVE_FROM_LABEL_FIRST = 5024,  // to 6023
  ID_SWAP_CHANNEL_FIRST = 6024,       // to 6123
  ID_DEBUG_LINE = 99999,
};
inline constexpr int kPopupRangeSize = 1000;
inline constexpr int kSwapRangeSize = 100;
inline constexpr int kMaxPlayEntries = ID_PLAY_STREAM_LAST - ID_PLAY_STREAM_FIRST + 1;  // 20

// A window message the pane posts to itself to run a command later (wParam = the id).
inline constexpr uint32_t WM_DEVICEPANE_COMMAND = WM_USER + 101;

// Flags of UpdateDeviceToolbar and UpdateLabelToolbar.
enum : int {
  TOOLBAR_UPDATE_EXPAND = 1,  // collapse and expand
  TOOLBAR_UPDATE_OTHERS = 2,
  TOOLBAR_UPDATE_ALL = -1,
};

// The dockable device pane: the device toolbar, the label toolbar and the tree. It owns the
// two update queues and drains them on the UI thread, keeps the host callbacks, keeps the
// toolbar states in step with the selected node and runs the commands. Report slots 10 to 14
// may run on any thread; everything else is UI thread only.
class CDevicePane : public QDockWidget,
                    public IARB_DeviceOperate,
                    public CDeviceCallbackDataProcessor,
                    public CLabelCallbackDataProcessor,
                    public CDumpDataManager {
  Q_OBJECT

 public:
  static constexpr int kPaneId = 150;
  static constexpr int kMessageChars = 300;

  CDevicePane();
  ~CDevicePane() override;

  // Builds the window under `parent`: toolbars, tree, width. False when a step failed.
  bool CreatePane(QWidget* parent);
  bool HasWindow() const { return m_hasWindow.load(); }

  // ---- IARB_DeviceOperate ----
  void Reload() override;
  void SetProfileCallbacks(PFN_Profile_ReadString read, PFN_Profile_WriteString write) override;
  void SetViewerCallbacks(PFN_Viewer_CanOpen canOpen, PFN_Viewer_Open open, PFN_Viewer_ReleaseStream releaseStream,
                          PFN_Viewer_ReplaceTitlePart replaceTitlePart) override;
  void SetDragCallback(PFN_Drag_Begin begin) override;
  void SetDeviceCallbacks(PFN_Device_GetMaxCount getMaxCount, PFN_Device_GetCount getCount,
                          PFN_Device_IsConnected isConnected, PFN_Device_GetIdentity getIdentity) override;
  void SetStreamCallbacks(PFN_Viewer_GetSupportMaximum getSupportMaximum,
                          PFN_LiveStream_GetProfileCount getProfileCount, PFN_LiveStream_IsStarted isStarted,
                          PFN_LiveStream_GetActiveProfile getActiveProfile, PFN_LiveStream_GetVideoRefs getVideoRefs,
                          PFN_LiveStream_GetAudioRefs getAudioRefs, PFN_LiveStream_GetVideoMask getVideoMask,
                          PFN_LiveStream_GetAudioMask getAudioMask) override;
  void SetLabelCallbacks(PFN_Label_GetMaxCount getMaxCount, PFN_Label_GetMaxChannels getMaxChannels,
                         PFN_Label_GetCount getCount, PFN_LabelChannel_Move move) override;
  void SetDeviceEditCallbacks(PFN_Device_Add add, PFN_Device_Modify modify, PFN_Device_Remove remove,
                              PFN_Device_IsInList isInList, PFN_Device_RemoveAll removeAll) override;
  void SetDeviceReasonCallback(PFN_Device_GetConnectReason reason) override;
  void SetLabelEditCallbacks(PFN_Label_Request labelRequest, PFN_LabelChannel_RequestEx labelChannelRequest) override;
  void SetStreamResolutionCallback(PFN_StreamResolution_Get getResolution) override;
  int OnDeviceOperate(int op, const GUID* device, const char16_t* address, int port, const char16_t* alias) override;
  int OnDeviceChannelOperate(int op, const GUID* device, const char16_t* address, int port, const char16_t* alias,
                             int channel, const char16_t* channelName) override;
  int OnDeviceConnectionOperate(int state, const GUID* device, const char16_t* address, int port,
                                const char16_t* alias) override;
  int OnLabelOperate(int op, const GUID* label, int labelId, const char16_t* name, int flag) override;
  int OnLabelChannelOperate(int op, const GUID* label, int labelId, const GUID* device, int position, int deviceId,
                            const char16_t* address, int port, const char16_t* alias, int channel,
                            const char16_t* channelName, const char16_t* labelChannelName, int otherPosition,
                            int flag, int presentation) override;
  QTreeWidgetItem* HitTestTree(QWidget* tree, int x, int y) override;
  bool SetDropHighlight(QWidget* tree, QTreeWidgetItem* item) override;
  int GetLabelFreePositions(const GUID* label, int wanted, int* out, int outSize, int start,
                            bool includeUsed) override;

  // ---- UI thread ----
  // Drains one record of `kind` from the queue named by `queue` (0 device, 1 label).
  void OnCallbackData(uintptr_t kind, intptr_t queue);
  void UpdateDeviceToolbar(int flags);
  void UpdateLabelToolbar(int flags);

  // Every command id of the pane; false for an id it does not handle.
  bool OnCommand(int id);
  void OnDeviceToolbarCommand(int id);
  void OnLabelToolbarCommand(int id);
  // index = command id - 32792; the menu receives the play (8) and label (9) entries.
  void ExecuteDeviceCommand(QMenu* menu, int nodeType, QTreeWidgetItem* item, int index);
  void ExecuteLabelCommand(int id, QMenu* menu, bool listForm);
  void OnPlayStream(int id);
  void OnCreateLabelAndAdd(int id);
  void OnAddToLabel(int id);
  void OnGoToOwnerLabel(int id);
  void OnRemoveFromLabel(int id);
  void OnSwapLabelChannel(int id);

  // The context menu of the node at a client point of the tree; nothing over empty space.
  void OnContextMenu(const QPoint& treePoint);
  // Fills `menu` with the entries of the node (debug lines first in debug mode).
  void BuildContextMenu(QMenu* menu, QTreeWidgetItem* item);
  // Starts the host's drag of a connected device or channel; true when the host took it.
  bool OnTreeBeginDrag(QTreeWidgetItem* item, const QPoint& point);
  // A button release on a toolbar outside its buttons feeds the debug-mode gesture.
  void OnToolbarClick(QWidget* window, Qt::MouseButton button, const QPoint& point);

  CDeviceTreeCtrl* Tree() const { return m_tree; }
  CAdvMFCToolBar* DeviceToolbar() const { return m_deviceToolbar; }
  CAdvMFCToolBar* LabelToolbar() const { return m_labelToolbar; }
  const CArbolinTexts& Texts() const { return m_texts; }
  bool IsDebugMode() const { return m_debugMode; }

  // The popup lists, between a popup and the command it leads to.
  const std::vector<CDeviceTreeCtrl_MenuOperateData_Label>& AddToLabelList() const { return m_addToLabel; }
  const std::vector<CDeviceTreeCtrl_MenuOperateData_Label>& HoldingLabelList() const { return m_holdingLabels; }
  const std::vector<CDeviceTreeCtrl_MenuOperateData_Label>& PendingCreateList() const { return m_pendingCreate; }
  const std::vector<CDeviceTreeCtrl_MenuOperateData_LabelChannel>& SwapList() const { return m_swapTargets; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  bool BuildToolbar(CAdvMFCToolBar* toolbar, const std::vector<int>& layout);
  void AdjustWidth();
  void ContinueCreateAndAdd();
  void HandCallbacksToTree();
  QTreeWidgetItem* CommandItem() const;
  bool IsConnected(const GUID& device) const;
  int Ask(const QString& text, const QString& caption);
  void Fail(int style = 0);
  QString ReadmeQuestion(const char* readmeKey, const char* questionKey) const;
  void AddDeviceEntries(QMenu* menu, QTreeWidgetItem* item);
  void AddContextEntries(QMenu* menu, QTreeWidgetItem* item, const CDeviceTreeCtrl_NodeData* d);
  void AddDebugLines(QMenu* menu, QTreeWidgetItem* item);
  QString StreamDebugLine(const char* title, uint32_t mask, int count, const int* counts) const;
  void AddPlayEntries(QMenu* menu, QTreeWidgetItem* item);
  void AddLabelEntries(QMenu* menu, QTreeWidgetItem* item);
  void CommandAdd();
  void CommandModify(QTreeWidgetItem* item);
  void CommandRemove(QTreeWidgetItem* item);
  void CommandRemoveAll();
  void CommandInformation(QTreeWidgetItem* item);
  bool FillIdentity(const GUID& device, class CDeviceModifyDialog& dialog);
  void PlayLabel();
  bool CanOpenViewer(EM_LayoutOP_PaneType type, const GUID& identity, const COleDateTime& time);
  int Notify(int kind, intptr_t queue);
  void ToggleExpansion(QTreeWidgetItem* item, bool expand, bool labelPart);
  void SetToolbarState(CAdvMFCToolBar* toolbar, int id, bool on);
  void UpdateFolding(CAdvMFCToolBar* toolbar, int collapseId, int expandId, QTreeWidgetItem* item, int part);

  CAdvMFCToolBar* m_deviceToolbar = nullptr;
  CAdvMFCToolBar* m_labelToolbar = nullptr;
  CDeviceTreeCtrl* m_tree = nullptr;
  bool m_debugMode = false;
  std::vector<CDeviceTreeCtrl_MenuOperateData_Label> m_addToLabel;
  std::vector<CDeviceTreeCtrl_MenuOperateData_Label> m_holdingLabels;
  std::vector<CDeviceTreeCtrl_MenuOperateData_Label> m_pendingCreate;
  std::vector<CDeviceTreeCtrl_MenuOperateData_LabelChannel> m_swapTargets;
  CArbolinTexts m_texts;
  CPostTarget m_post;
  std::atomic<bool> m_hasWindow{false};
  // The node a popup was built for, while its command runs. While a popup's command runs the
  // command works on that node only: when it was deleted meanwhile the command does nothing.
  CTreeItemHandle m_contextItem = 0;
  bool m_commandNodeFixed = false;
  // Runs `run` with the commands bound to `item` (null: to no node), then restores the binding.
  void WithCommandNode(QTreeWidgetItem* item, const std::function<void()>& run);

  // Host callbacks (null until registered).
  PFN_Viewer_CanOpen m_viewerCanOpen = nullptr;
  PFN_Viewer_Open m_viewerOpen = nullptr;
  PFN_Viewer_ReleaseStream m_viewerReleaseStream = nullptr;
  PFN_Viewer_ReplaceTitlePart m_viewerReplaceTitlePart = nullptr;
  PFN_Device_GetConnectReason m_deviceGetConnectReason = nullptr;
  PFN_Drag_Begin m_dragBegin = nullptr;
  PFN_Device_GetMaxCount m_deviceGetMaxCount = nullptr;
  PFN_Device_GetCount m_deviceGetCount = nullptr;
  PFN_Device_IsConnected m_deviceIsConnected = nullptr;
  PFN_Device_GetIdentity m_deviceGetIdentity = nullptr;
  PFN_LiveStream_GetProfileCount m_liveGetProfileCount = nullptr;
  PFN_LiveStream_IsStarted m_liveIsStarted = nullptr;
  PFN_LiveStream_GetActiveProfile m_liveGetActiveProfile = nullptr;
  PFN_LiveStream_GetVideoRefs m_liveGetVideoRefs = nullptr;
  PFN_LiveStream_GetAudioRefs m_liveGetAudioRefs = nullptr;
  PFN_LiveStream_GetVideoMask m_liveGetVideoMask = nullptr;
  PFN_LiveStream_GetAudioMask m_liveGetAudioMask = nullptr;
  PFN_Label_GetMaxCount m_labelGetMaxCount = nullptr;
  PFN_Label_GetMaxChannels m_labelGetMaxChannels = nullptr;
  PFN_Label_GetCount m_labelGetCount = nullptr;
  PFN_Device_Add m_deviceAdd = nullptr;
  PFN_Device_Modify m_deviceModify = nullptr;
  PFN_Device_Remove m_deviceRemove = nullptr;
  PFN_Device_IsInList m_deviceIsInList = nullptr;
  PFN_Device_RemoveAll m_deviceRemoveAll = nullptr;
  PFN_StreamResolution_Get m_streamResolutionGet = nullptr;
  // Kept here for the tree, which calls them itself.
  PFN_Viewer_GetSupportMaximum m_viewerGetSupportMaximum = nullptr;
  PFN_LabelChannel_Move m_labelChannelMove = nullptr;
  PFN_Label_Request m_labelRequest = nullptr;
  PFN_LabelChannel_RequestEx m_labelChannelRequest = nullptr;
};
