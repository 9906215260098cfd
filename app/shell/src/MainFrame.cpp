// The main window: creation, plug-in hosting, commands, docking and the closing sequence.
#include "shell/MainFrame.h"

#include <QAction>
#include <algorithm>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWindowStateChangeEvent>

#include "device/DeviceLists.h"
#include "icons/OrlaIcons.h"
#include "linkvane/Linkvane.h"
#include "periphery/DragDropManager.h"
#include "periphery/PakrelPane.h"
#include "periphery/SettingsPackage.h"
#include "periphery/SysSettingViewPane.h"
#include "periphery/SystemSetting.h"
#include "shell/AutoHideStrip.h"
#include "shell/ChildFrame.h"
#include "shell/HostCallbackTable.h"
#include "shell/MdiTabs.h"
#include "toolbar/AdvMFCToolBar.h"
#include "verbalo/VerbaloManager.h"

namespace {

// The one main window, set by the constructor and read through HostWindow_Get. QPointer turns null
// by itself once the widget is gone, so a late callback finds no window rather than a dangling
// pointer.
QPointer<CMainFrame> g_frame;

// Message boxes, when no test answers them.
class CMessageBoxPrompt : public IShellPrompt {
 public:
  // Blocks until the user answers. Cancel and Escape both count as a refusal, since only Ok
  // answers true.
  bool Confirm(QWidget* parent, const std::string& text, const std::string& caption) override {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    // Plain text stops Qt from reading markup characters in a message as rich text.
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Ok;
  }
  void Inform(QWidget* parent, const std::string& text, const std::string& caption) override {
    QMessageBox box(QMessageBox::Information, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }
};

struct ToolbarCommand {
  int id;
  const char* key;
  bool onToolbar;
  const char* image;  // in the program's image set; none for the commands not offered
};
constexpr ToolbarCommand kToolbarCommands[] = {
    {ID_TOOLBAR_EXIT, "MAINFRAME_TOOLBAR_EXIT", true, "application-exit"},
    {ID_TOOLBAR_EXPORT_OPERATION, "MAINFRAME_TOOLBAR_EXPORT_OPERATION", true, "settings-package"},
    {ID_TOOLBAR_PRIVILEGE_SETTINGS, "MAINFRAME_TOOLBAR_PRIVILEGE_SETTINGS", false, ""},
    {ID_TOOLBAR_SYSTEM_SETTINGS, "MAINFRAME_TOOLBAR_SYSTEM_SETTINGS", true, "system-settings"},
    {ID_TOOLBAR_STORAGE_SETTING, "MAINFRAME_TOOLBAR_STORAGE_SETTING", false, ""},
    {ID_TOOLBAR_VIEW_DEVICE, "MAINFRAME_TOOLBAR_VIEW_DEVICE", true, "pane-devices"},
    {ID_TOOLBAR_VIEW_DEVICE_EVENT, "MAINFRAME_TOOLBAR_VIEW_DEVICE_EVENT", true, "pane-events"},
    {ID_TOOLBAR_VIEW_DEVICE_LOGS, "MAINFRAME_TOOLBAR_VIEW_DEVICE_LOGS", true, "pane-logs"},
    {ID_TOOLBAR_VIEW_DEVICE_RECORDED, "MAINFRAME_TOOLBAR_VIEW_DEVICE_RECORDED", true, "pane-recorded"},
};

// The two list panes: created, given the profile, viewer and data-list callbacks. A missing
// export (a plug-in not in this build) creates nothing; a null pane fails.
template <class Operate, class Create, class Mode>
bool CreateListPane(const CPluginExports::Pane& exports, Create create, Mode mode, CListBridge<Operate>& bridge,
                    QWidget* parent) {
  if (create == nullptr) return true;
  if (exports.setApplicationType) exports.setApplicationType(APP_TYPE_MAIN);
  Operate* operate = nullptr;
  // The plug-in hands back two things: the pane as the result and its operation object through the
  // `operate` reference. A pane without an operation object is accepted and simply gets no
  // callbacks.
  bridge.m_pane = create(333, parent, mode, operate, nullptr);
  if (bridge.m_pane == nullptr) return false;
  bridge.m_operate = operate;
  if (operate != nullptr) {
    operate->SetProfileCallbacks(Profile_GetString, Profile_WriteString);
    operate->SetViewerCallbacks(Viewer_CanOpen, Viewer_Open);
    operate->SetDataListCallback(Device_RequestDataList);
  }
  return true;
}

}  // namespace

// Answers null off the UI thread, since the window and its widgets may only be used there, and
// also when no application object exists. The host callbacks use this as their guard: on a worker
// thread they take the same path as for a missing window.
CMainFrame* HostWindow_Get() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread()) return nullptr;
  return g_frame.data();
}

IMOS_StreamOperate* HostWindow_GetLiveView() {
  CMainFrame* frame = HostWindow_Get();
  return frame != nullptr ? frame->LiveView() : nullptr;
}

CMainFrame::CMainFrame(CMainFrameSetup setup) : m_setup(std::move(setup)), m_post(this) {
  g_frame = this;
  m_labelResultPace.setSingleShot(true);
  connect(&m_labelResultPace, &QTimer::timeout, this, [this] { DrainLabelResult(); });
  m_viewerRequestPace.setSingleShot(true);
  connect(&m_viewerRequestPace, &QTimer::timeout, this, [this] { DrainViewerRequest(); });
  linkvane::Peer::Startup();
  m_termination = std::make_unique<CTerminationPaneHost>(nullptr, m_setup.texts, m_post);
  m_deviceManager = std::make_unique<CDeviceManager>(this, m_setup.runtime);
  m_deviceManager->SetHost(this);
  m_deviceManager->SetDataService(&m_dataDispatcher);
  m_deviceManager->InitLabels(m_setup.deviceListsPath, m_setup.texts);
  m_deviceManager->StartThreads();

  ReadSystemSettings();
}

// Runs at construction, after the settings dialog and as a step of a settings import. The defaults
// are filled in first, so an empty path still leaves the three fields with values. The order in
// `values` is fixed: mode, multi view, single view.
void CMainFrame::ReadSystemSettings() {
  int values[kSystemSettingValueCount] = {kSystemSettingDefaults[0], kSystemSettingDefaults[1],
                                          kSystemSettingDefaults[2]};
  if (!m_setup.systemSettingPath.empty()) SystemSetting_Read(m_setup.systemSettingPath, values);
  m_mode = values[0];
  m_multiView = values[1];
  m_singleView = values[2];
}

// The order matters: device service, termination popup, floating panes, queues, fixed panes, then
// the plug-ins that made the panes. Moving DestroyPlugins() up would leave panes whose operation
// object is already gone.
CMainFrame::~CMainFrame() {
  m_post.Reset();
  // The device service goes first, so no report or thread reaches what follows.
  if (m_deviceManager) {
    m_deviceManager->SetResultWindow(nullptr, 0);
    m_deviceManager.reset();
  }
  m_termination->DestroyTerminationPane();
  linkvane::Peer::Cleanup();
  {
    std::lock_guard lock(m_floatingLock);
    // Each entry is a QPointer, so a pane that was destroyed earlier reads as null, and deleting
    // null does nothing.
    for (QPointer<QWidget>& pane : m_floating) delete pane.data();
    m_floating.clear();
  }
  {
    std::lock_guard lock(m_requestQueueLock);
    m_requestQueue.clear();
  }
  {
    std::lock_guard lock(m_closeQueueLock);
    m_closeQueue.clear();
  }
  // Fixed panes belong to the live view: they go before its operation object.
  if (m_mdi != nullptr) {
    // subWindowList() returns a list of its own, so deleting the children does not disturb the
    // loop.
    for (QMdiSubWindow* sub : m_mdi->subWindowList()) delete sub;
  }
  DestroyPlugins();
  // Cleared only if it still points here, so another window that has taken the place keeps its
  // entry.
  if (g_frame == this) g_frame = nullptr;
}

std::string CMainFrame::Text(const char* key) const {
  return m_setup.texts != nullptr ? m_setup.texts->ReadDataFromXml(key, VERBALO_FLAG_NONE, LANGUAGE_LOCALIZED_DEFAULT)
                                  : std::string(key);
}

// A prompt given in the setup replaces the message boxes. The default one is a function static,
// built on first use and shared by later calls, so the returned reference stays valid.
IShellPrompt& CMainFrame::Prompt() {
  static CMessageBoxPrompt boxes;
  return m_setup.prompt != nullptr ? *m_setup.prompt : boxes;
}

bool CMainFrame::PostMessageToSelf(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return m_post.PostMessage(message, wParam, lParam);
}

bool CMainFrame::Create() {
  m_deviceManager->SetResultWindow(this, WM_MAINFRAME_WORK);
  setObjectName(QStringLiteral("MainFrame"));

  auto* central = new QWidget(this);
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  m_mdi = new QMdiArea(central);
  m_mdi->setViewMode(QMdiArea::TabbedView);
  m_mdi->setTabsMovable(true);
  m_mdi->setDocumentMode(true);
  m_tabs = new CMdiTabs(m_mdi);
  m_autoHide = new CAutoHideStrip(this, m_mdi);
  m_autoHide->setParent(central);
  row->addWidget(m_autoHide);
  row->addWidget(m_mdi, 1);
  setCentralWidget(central);
  connect(m_mdi, &QMdiArea::subWindowActivated, this, &CMainFrame::OnSubWindowActivated);

  CreateToolbar();
  if (!CreatePlugins()) return false;
  DockPanes();
  return true;
}

void CMainFrame::CreateToolbar() {
  m_toolbar = new CAdvMFCToolBar(this);
  m_toolbar->setObjectName(QStringLiteral("MainToolbar"));
  m_toolbar->setIconSize(QSize(32, 32));
  m_toolbar->setWindowTitle(QString());
  for (const ToolbarCommand& command : kToolbarCommands) {
    const QString text = QString::fromStdString(
        m_setup.texts != nullptr
            ? m_setup.texts->ReadDataFromXml(command.key, VERBALO_FLAG_CAPTION, LANGUAGE_LOCALIZED_DEFAULT)
            : std::string(command.key));
    QAction* action = m_toolbar->AddCommandButton(command.id, Icons_Get(command.image), text);
    connect(action, &QAction::triggered, this, [this, id = command.id] { OnToolbarCommand(id); });
    m_toolbar->AddControlData(command.id, 1, text);
    // Three groups: exit and export | the settings | the pane toggles.
    if (command.id == ID_TOOLBAR_SYSTEM_SETTINGS || command.id == ID_TOOLBAR_VIEW_DEVICE) {
      m_toolbar->insertSeparator(action);
    }
  }
  // Two commands are not offered in this version.
  for (int id : {ID_TOOLBAR_PRIVILEGE_SETTINGS, ID_TOOLBAR_STORAGE_SETTING}) {
    if (QAction* action = m_toolbar->FindCommandAction(id)) action->setVisible(false);
  }
  addToolBar(Qt::TopToolBarArea, m_toolbar);
}

QAction* CMainFrame::ToolbarAction(int command) const {
  return m_toolbar != nullptr ? m_toolbar->FindCommandAction(command) : nullptr;
}

bool CMainFrame::CreatePlugins() {
  const CPluginExports& p = m_setup.plugins;
  if (p.arbCreateViewer != nullptr) {
    if (p.arb.setApplicationType) p.arb.setApplicationType(APP_TYPE_MAIN);
    IARB_DeviceOperate* operate = nullptr;
    m_deviceTree.m_pane = p.arbCreateViewer(333, this, ARBOLIN_MODE_DEFAULT, operate, nullptr);
    if (m_deviceTree.m_pane == nullptr) return false;
    m_deviceTree.m_operate = operate;
    if (operate != nullptr) {
      operate->SetProfileCallbacks(Profile_GetString, Profile_WriteString);
      operate->SetViewerCallbacks(Viewer_CanOpen, Viewer_Open, Viewer_ReleaseStream, Viewer_ReplaceTitlePart);
      operate->SetDragCallback(Drag_Begin);
      operate->SetDeviceCallbacks(Limit_GetMaxCount, Device_GetCount, Device_IsConnected, Device_GetIdentity);
      operate->SetStreamCallbacks(p.mos.getViewerSupportMaximum, Stream_GetLiveProfileCount, Stream_IsLiveStarted,
                                  Stream_GetLiveActiveProfile, Stream_GetLiveVideoRefs, Stream_GetLiveAudioRefs,
                                  Stream_GetLiveVideoMask, Stream_GetLiveAudioMask);
      operate->SetLabelCallbacks(Limit_GetMaxCount, Limit_GetMaxLabelChannels, Label_GetCount, Label_SwapChannels);
      operate->SetDeviceEditCallbacks(Device_Add, Device_Modify, Device_Remove, Device_IsInList, Device_RemoveAll);
      operate->SetDeviceReasonCallback(Device_GetConnectReason);
      operate->SetLabelEditCallbacks(Label_QueueOperation, Label_QueueChannelOperationEx);
      operate->SetStreamResolutionCallback(Setting_GetStreamResolution);
    }
  }
  if (p.alxCreateViewer != nullptr) {
    if (p.alx.setApplicationType) p.alx.setApplicationType(APP_TYPE_MAIN);
    IALX_EventOperate* operate = nullptr;
    m_eventPane = p.alxCreateViewer(333, this, ALERTIX_MODE_DEFAULT, operate, nullptr);
    if (m_eventPane == nullptr) return false;
    m_eventOperate = operate;
    if (operate != nullptr) {
      operate->SetProfileCallbacks(Profile_GetString, Profile_WriteString);
      operate->SetViewerCallbacks(Viewer_CanOpen, Viewer_Open);
    }
  }
  if (!CreateListPane(p.jrx, p.jrxCreateViewer, JOURNEX_MODE_DEFAULT, m_deviceLogs, this)) return false;
  if (!CreateListPane(p.rtv, p.rtvCreateViewer, RETROVA_MODE_DEFAULT, m_recorded, this)) return false;
  if (p.mos.createOperation != nullptr) {
    if (p.mos.setApplicationType) p.mos.setApplicationType(APP_TYPE_MAIN);
    m_liveView = p.mos.createOperation(333, this, MOSAVEL_MODE_DEFAULT, nullptr);
    if (m_liveView == nullptr) return false;
    m_liveView->SetProfileCallbacks(Profile_GetString, Profile_WriteString);
    m_liveView->SetDataFileCallbacks(Data_GetFileLength, Data_CheckFileName);
    m_liveView->SetLabelCallbacks(Label_QueueOperation, Label_QueueChannelOperation, Label_SwapChannels);
    m_liveView->SetStreamCallbacks(
        Stream_Subscribe, Stream_Unsubscribe, Stream_StartLive, Stream_StopLive, Stream_SetLiveProfile,
        Stream_GetLiveVideoMask, Stream_GetLiveAudioMask, Stream_ChangeLiveVideoRef, Stream_ChangeLiveAudioRef,
        Stream_ApplyLiveVideoRef, Stream_ApplyLiveAudioRef, Stream_ReapplyLiveMask, Stream_OpenRecorded,
        Stream_CloseRecorded, Stream_StartRecordedChannel, Stream_StartRecorded, Stream_StopRecorded,
        Stream_SetRecordedProfile, Stream_GetRecordedVideoMask, Stream_GetRecordedAudioMask,
        Stream_ChangeRecordedVideoRef, Stream_ChangeRecordedAudioRef, Stream_ApplyRecordedVideoRef,
        Stream_ApplyRecordedAudioRef, Stream_ReapplyRecordedMask);
    m_liveView->SetLayoutCallbacks(Viewer_Close, Setting_GetViewStreamIndex);
    m_liveView->SetPaneCallbacks(Viewer_FindPane, Viewer_OnFloatingPaneCreated, Viewer_RegisterFloatingPane);
    m_liveView->SetPTZCapabilityCallback(Ptz_GetCapabilities);
    m_liveView->SetPTZMoveCallbacks(Ptz_ReservedMove, Ptz_Stop, Ptz_Move);
    m_liveView->SetPTZHomeCallbacks(Ptz_ReservedHome, Ptz_ReservedHome, Ptz_GoHome);
    m_liveView->SetPTZLensCallbacks(Ptz_ReservedLens, Ptz_AdjustLens);
    m_liveView->SetPTZPresetCallbacks(Ptz_GetPresets, Ptz_SetPreset, Ptz_GoPreset);
    const std::u16string folder = QString::fromStdString(m_setup.streamBufferFolder).toStdU16String();
    m_liveView->SetStreamBuffer(1, folder.c_str());
  }
  return true;
}

void CMainFrame::DockPanes() {
  auto dock = [this](QDockWidget* pane, Qt::DockWidgetArea area) {
    if (pane == nullptr) return;
    pane->setAllowedAreas(Qt::AllDockWidgetAreas);
    addDockWidget(area, pane);
    pane->installEventFilter(this);
    connect(pane, &QDockWidget::visibilityChanged, this, [this] { PostMessageToSelf(WM_MAINFRAME_UPDATE_TOOLBAR, 1); });
  };
  dock(m_eventPane, Qt::BottomDockWidgetArea);
  dock(m_deviceLogs.m_pane, Qt::BottomDockWidgetArea);
  dock(m_recorded.m_pane, Qt::BottomDockWidgetArea);
  QDockWidget* first = m_eventPane != nullptr ? m_eventPane : m_deviceLogs.m_pane;
  if (first != nullptr) {
    if (m_deviceLogs.m_pane != nullptr && first != m_deviceLogs.m_pane) tabifyDockWidget(first, m_deviceLogs.m_pane);
    if (m_recorded.m_pane != nullptr) tabifyDockWidget(first, m_recorded.m_pane);
    first->raise();  // the event pane stays the visible tab
    resizeDocks({first}, {220}, Qt::Vertical);
  }
  // Pinning a pane or hiding it automatically again changes what its toolbar toggle may do.
  connect(m_autoHide, &CAutoHideStrip::autoHideChanged, this,
          [this] { PostMessageToSelf(WM_MAINFRAME_UPDATE_TOOLBAR, 1); });
  if (m_deviceTree.m_pane != nullptr) {
    dock(m_deviceTree.m_pane, Qt::LeftDockWidgetArea);
    m_autoHide->SetAutoHide(m_deviceTree.m_pane, true);
    m_autoHide->SlideIn(m_deviceTree.m_pane);
  }
}

// Last stage of the start, after Create(). The plug-ins reload first, then the bridges are
// registered as listeners, and only then are devices and labels loaded, so the reports of those
// loads find their listeners.
void CMainFrame::CompleteStartup() {
  setWindowTitle(QString::fromStdString(Text("APP_NAME") + " - " + kOrlaMicaVersion));
  if (m_deviceTree.m_operate) m_deviceTree.m_operate->Reload();
  if (m_eventOperate) m_eventOperate->Reload();
  if (m_deviceLogs.m_operate) m_deviceLogs.m_operate->Reload();
  if (m_recorded.m_operate) m_recorded.m_operate->Reload();
  if (m_liveView) m_liveView->Reload();
  PostMessageToSelf(WM_MAINFRAME_UPDATE_TOOLBAR, 1);

  // Keeps a second run from registering the same bridges again.
  if (!m_bridgesRegistered) {
    m_deviceManager->AddDeviceOperateCallback(&m_deviceTree);
    if (m_deviceManager->Labels() != nullptr) m_deviceManager->Labels()->LabelReports().Add(&m_deviceTree);
    m_deviceManager->AddDeviceOperateCallback(&m_deviceLogs);
    m_dataDispatcher.m_statusListeners.Add(&m_deviceLogs);
    m_dataDispatcher.m_dataListeners.Add(&m_deviceLogs);
    m_deviceManager->AddDeviceOperateCallback(&m_recorded);
    m_dataDispatcher.m_statusListeners.Add(&m_recorded);
    m_dataDispatcher.m_dataListeners.Add(&m_recorded);
    m_bridgesRegistered = true;
  }

  // A negative answer skips the fast reconnect, while 0 loaded devices still sets it. Labels are
  // read in both cases, after the devices.
  const int loaded = LoadDevices(m_setup.deviceListsPath);
  LoadLabels(m_setup.deviceListsPath);
  if (loaded >= 0) m_deviceManager->SetFastReconnect();
  if (m_deviceTree.m_pane != nullptr) m_deviceTree.m_pane->setFocus();
  SetDragTargets(true);
}

// Links the drag manager to this window and the plug-ins through function objects. With `false` it
// clears both the targets and the drop handler; without a drag manager it does nothing.
void CMainFrame::SetDragTargets(bool set) {
  CDragDropManager* drag = CDragDropManager::Current();
  if (drag == nullptr) return;
  if (!set) {
    drag->ClearTargets();
    drag->SetDropHandler({});
    return;
  }
  const CPluginExports& p = m_setup.plugins;
  CDragDropTargets targets;
  if (p.mos.getWndClassType != nullptr) {
    targets.liveViewClassType = [f = p.mos.getWndClassType](QWidget* window, QPoint point, int* paneType, int* cell,
                                                            bool* dropAllowed) {
      const MOS_POINT at{point.x(), point.y()};
      // Starts zeroed, so `*paneType` gets a defined value even if the plug-in sets no type.
      EM_LayoutOP_PaneType type{};
      const int kind = f(window, &at, &type, cell, dropAllowed);
      if (paneType != nullptr) *paneType = type;
      return kind;
    };
  }
  if (p.arbGetWndClassType != nullptr) {
    targets.treeClassType = [f = p.arbGetWndClassType](QWidget* window, QPoint point, bool* onLabel, GUID* label,
                                                       int* position, int* freePosition) {
      return static_cast<int>(f(window, &point, onLabel, label, position, freePosition));
    };
  }
  if (IARB_DeviceOperate* tree = m_deviceTree.m_operate) {
    targets.hitTestTree = [tree](QWidget* window, int x, int y) { return tree->HitTestTree(window, x, y); };
    targets.setDropHighlight = [tree](QWidget* window, QTreeWidgetItem* item) {
      return tree->SetDropHighlight(window, item);
    };
  }
  targets.isMdiClient = [this](QWidget* window) {
    // QMdiArea shows its background on an inner viewport widget, and that is what a hit on the
    // empty area usually finds, so both widgets count as the MDI client.
    return m_mdi != nullptr && window != nullptr && (window == m_mdi || window == m_mdi->viewport());
  };
  drag->SetTargets(std::move(targets));
  drag->SetDropHandler([this](int targetKind, QWidget* target, int x, int y, QWidget* source,
                              const CDragItemData* items, int count, int windowClassType, int paneType, int cell,
                              int flag, const GUID* label) {
    return Drag_OnDrop(targetKind, target, x, y, source, items, count, windowClassType, paneType, cell, flag, label);
  });
}

bool CMainFrame::Drag_OnDrop(int targetKind, QWidget* target, int x, int y, QWidget* source,
                             const CDragItemData* items, int count, int windowClassType, int paneType, int cell,
                             int flag, const GUID* label) {
  // The drop is only recorded here; OnDropRequest() works it off when the posted message arrives,
  // so the drag operation can end first. The answer tells whether the message could be posted, not
  // whether the drop worked.
  DropRequest_Fill(m_pendingDrop, targetKind, target, x, y, source, items, count, windowClassType, paneType, cell, flag,
                   label);
  return PostMessageToSelf(WM_MAINFRAME_DROP, 0, 0);
}

// Second half of a drop. It fills a table of functions through which DropRequest_Process can ask
// about panes, cells and labels, then runs the stored request. Where the live view or the tree is
// missing, the entries that need it answer false, 0, GUID_NULL or -1.
int CMainFrame::OnDropRequest() {
  CDropQueueHost host;
  // Time has passed since the drop, so a stored window may be gone. Its pointer is therefore
  // looked up among the known panes and the existing widgets before it counts as usable.
  host.windowExists = [this](QWidget* window) {
    if (window == nullptr) return false;
    if (m_liveView != nullptr &&
        (m_liveView->IsValidPane(PANE_KIND_FIXED, window) || m_liveView->IsValidPane(PANE_KIND_FLOATING, window))) {
      return true;
    }
    for (QWidget* top : QApplication::allWidgets()) {
      if (top == window) return true;
    }
    return false;
  };
  host.getPaneKind = [this](QWidget* pane) { return m_liveView ? static_cast<int>(m_liveView->GetPaneKind(pane)) : 0; };
  host.getPaneGuid = [this](int kind, QWidget* pane) {
    return m_liveView ? m_liveView->GetPaneGuid(static_cast<EM_LayoutOP_PaneKind>(kind), pane) : GUID_NULL;
  };
  host.findFreeCells = [this](int kind, QWidget* pane, int wanted, int* cells, int capacity, int start,
                              bool includeUsed) {
    return m_liveView ? m_liveView->FindFreeCells(static_cast<EM_LayoutOP_PaneKind>(kind), pane, wanted, cells,
                                                  capacity, start, includeUsed)
                      : -1;
  };
  host.getViewerSupportMaximum = [this] {
    return m_setup.plugins.mos.getViewerSupportMaximum ? m_setup.plugins.mos.getViewerSupportMaximum() : 0;
  };
  host.getLabelFreePositions = [this](const GUID* label, int wanted, int* out, int outSize, int start,
                                      bool includeUsed) {
    return m_deviceTree.m_operate
               ? m_deviceTree.m_operate->GetLabelFreePositions(label, wanted, out, outSize, start, includeUsed)
               : -1;
  };
  // A negative count is raised to 0, so -1 reads as a device without channels here, while
  // Viewer_Open treats it as an error.
  host.getChannelCount = [this](const GUID* device) { return std::max(0, m_deviceManager->GetChannelCount(device)); };
  host.queueChannelOperationEx = Label_QueueChannelOperationEx;
  return DropRequest_Process(m_pendingDrop, host);
}

// Maps the view commands to their panes. eventFilter() uses it in reverse, comparing each
// command's pane with the one being closed. Null means another command or a pane that was not
// created.
QDockWidget* CMainFrame::DockPane(int command) const {
  switch (command) {
    case ID_TOOLBAR_VIEW_DEVICE:
      return m_deviceTree.m_pane;
    case ID_TOOLBAR_VIEW_DEVICE_EVENT:
      return m_eventPane;
    case ID_TOOLBAR_VIEW_DEVICE_LOGS:
      return m_deviceLogs.m_pane;
    case ID_TOOLBAR_VIEW_DEVICE_RECORDED:
      return m_recorded.m_pane;
    default:
      return nullptr;
  }
}

// 1 is visible, -1 is parked in the auto-hide strip and 0 is hidden. A null pane also gives 0, so
// callers must test for null themselves before they take 0 as something to show.
int CMainFrame::GetPaneToggleState(QDockWidget* pane) const {
  if (pane == nullptr) return 0;
  if (pane->isVisible()) return 1;
  if (m_autoHide != nullptr && m_autoHide->IsAutoHidden(pane)) return -1;
  return 0;
}

void CMainFrame::OnToolbarCommand(int command) {
  switch (command) {
    case ID_TOOLBAR_EXIT:
      close();
      return;
    case ID_TOOLBAR_PRIVILEGE_SETTINGS:
    case ID_TOOLBAR_STORAGE_SETTING:
      Prompt().Inform(this, "This version is not supported.", Text("APP_NAME"));
      return;
    case ID_TOOLBAR_EXPORT_OPERATION: {
      const CSettingsImportHost host = MakeImportHost();
      CPakrelPane dialog(this, m_setup.texts);
      dialog.SetImportSteps(Import_MakeSteps(host));
      dialog.exec();
      return;
    }
    case ID_TOOLBAR_SYSTEM_SETTINGS: {
      CSysSettingViewPane dialog(this, m_setup.texts, m_setup.systemSettingPath);
      dialog.exec();
      ReadSystemSettings();
      return;
    }
    default:
      break;
  }
  QDockWidget* pane = DockPane(command);
  const int state = GetPaneToggleState(pane);
  if (pane == nullptr || state == -1) return;
  pane->setVisible(state == 0);
  PostMessageToSelf(WM_MAINFRAME_UPDATE_TOOLBAR, 1);
}

CSettingsImportHost CMainFrame::MakeImportHost() {
  CSettingsImportHost host;
  host.deviceListsFile = m_setup.deviceListsPath;
  host.systemSettingFile = m_setup.systemSettingPath;
  // The imported list replaces the file under its own lock, between device and label writes.
  host.deviceListsWriter = DeviceLists_ReplaceFile;
  host.closeAllViewers = [this] {
    QueueCloseAllViewers();
    ProcessViewerCloseQueue();
  };
  host.removeAllDevices = [] { return Device_RemoveAll(); };
  host.pushLabelOperate = [this](int opcode, const GUID* label, const char* name, int flag) {
    return m_deviceManager->PushLabelOperate(opcode, nullptr, 0, label, name, flag);
  };
  host.labelQueuedCount = [this] { return m_deviceManager->GetQueuedCount(); };
  host.labelCount = [this] { return m_deviceManager->Labels() ? m_deviceManager->Labels()->GetLabelCount() : 0; };
  host.loadDevices = [this](const std::string& path) { return LoadDevices(path); };
  host.loadLabels = [this](const std::string& path) { return LoadLabels(path); };
  host.setFastReconnect = [this] { m_deviceManager->SetFastReconnect(); };
  host.readSystemSettings = [this](const std::string&) { ReadSystemSettings(); };
  host.unreadablePasswords = [](const std::string& path) {
    std::vector<CDeviceListsDevice> devices;
    std::vector<std::string> names;
    DeviceLists_ReadDevices(path, devices);
    for (const CDeviceListsDevice& device : devices) {
      if (!device.m_passwordUnreadable) continue;
      const CDeviceIdentity& id = device.m_identity;
      names.push_back(id.m_alias.empty() ? id.m_address + ":" + std::to_string(id.m_port) : id.m_alias);
    }
    return names;
  };
  return host;
}

void CMainFrame::OnUpdateToolbar() {
  for (int command : {ID_TOOLBAR_VIEW_DEVICE, ID_TOOLBAR_VIEW_DEVICE_EVENT, ID_TOOLBAR_VIEW_DEVICE_LOGS,
                      ID_TOOLBAR_VIEW_DEVICE_RECORDED}) {
    QDockWidget* pane = DockPane(command);
    // A view button is enabled only while its pane is hidden: states 1 and -1 both disable it. The
    // null test is needed because a missing pane also reports state 0.
    const bool enable = pane != nullptr && GetPaneToggleState(pane) == 0;
    m_toolbar->EnableControl(command, enable ? 1 : 0);
  }
  m_toolbar->ApplyQueuedControls();
}

void CMainFrame::OnCloseDockingPane(QDockWidget* pane) {
  PostMessageToSelf(WM_MAINFRAME_UPDATE_TOOLBAR, 1);
  if (pane == nullptr) return;
  std::vector<QDockWidget*> panes{pane};
  // The whole tab group is collected before anything is hidden, because hiding a pane can change
  // which panes count as tabbed with it.
  for (QDockWidget* tab : tabifiedDockWidgets(pane)) panes.push_back(tab);
  for (QDockWidget* each : panes) each->hide();
}

// Queues viewer panes for closing. Panes the live view does not recognise are skipped. A floating
// pane must also be of the plug-in's floating class, and without that class information it is not
// queued.
void CMainFrame::OnCloseMiniFrame(const std::vector<QWidget*>& panes) {
  PostMessageToSelf(WM_MAINFRAME_UPDATE_TOOLBAR, 1);
  if (m_liveView == nullptr) return;
  const MOS_RuntimeClass* floating =
      m_setup.plugins.mos.getRuntimeClass ? m_setup.plugins.mos.getRuntimeClass(PANE_KIND_FLOATING, false) : nullptr;
  for (QWidget* pane : panes) {
    if (m_liveView->IsValidPane(PANE_KIND_FIXED, pane)) {
      QueueViewerClose(PANE_KIND_FIXED, pane);
    } else if (m_liveView->IsValidPane(PANE_KIND_FLOATING, pane) && floating != nullptr &&
               floating->metaObject != nullptr && pane->metaObject()->inherits(floating->metaObject)) {
      QueueViewerClose(PANE_KIND_FLOATING, pane);
    }
  }
}

int CMainFrame::GetStreamResolution(int channel, int* stream) const {
  // With m_mode 0, channel -1 gets m_multiView and channel 0 or higher gets m_singleView; any
  // other mode gives -1 for both. The mode itself is returned, so the caller can tell which rule
  // applied. A null `stream` just asks for the mode.
  if (stream != nullptr) *stream = m_mode != 0 ? -1 : (channel < 0 ? m_multiView : m_singleView);
  return m_mode;
}

// A null view gives an empty child frame. From addSubWindow() on the MDI area is the frame's
// parent and deletes it with itself.
CChildFrame* CMainFrame::AddChildFrame(QWidget* view) {
  if (m_mdi == nullptr) return nullptr;
  auto* frame = new CChildFrame();
  if (view != nullptr) frame->setWidget(view);
  m_mdi->addSubWindow(frame);
  frame->show();
  return frame;
}

CChildFrame* CMainFrame::NewFixedPane() {
  const MOS_RuntimeClass* fixed =
      m_setup.plugins.mos.getRuntimeClass ? m_setup.plugins.mos.getRuntimeClass(PANE_KIND_FIXED, false) : nullptr;
  if (m_mdi == nullptr || fixed == nullptr || fixed->createView == nullptr) return nullptr;
  auto* frame = new CChildFrame();
  QWidget* view = fixed->createView(frame);
  // The frame is not in the MDI area yet, so it has no owner and must be deleted here.
  if (view == nullptr) {
    delete frame;
    return nullptr;
  }
  frame->setWidget(view);
  m_mdi->addSubWindow(frame);
  frame->showMaximized();
  return frame;
}

void CMainFrame::OnSubWindowActivated(QMdiSubWindow* window) {
  // Null comes when the main window itself loses activation: no tab changed.
  if (window == nullptr) return;
  // The previous child is held by QPointer: if it was destroyed in the meantime it is null and
  // gets no deactivation call. The new child is stored before either call, so code run by
  // OnMDIActivate already sees it as current.
  QPointer<QMdiSubWindow> previous = m_activeChild;
  m_activeChild = window;
  if (previous != nullptr && previous != window) {
    if (auto* child = qobject_cast<CChildFrame*>(previous.data())) child->OnMDIActivate(false);
  }
  // Coming back to the same tab, as after the main window was inactive, sends no second
  // activation.
  if (window != previous) {
    if (auto* child = qobject_cast<CChildFrame*>(window)) child->OnMDIActivate(true);
  }
}

QWidget* CMainFrame::ActiveFixedView() {
  QMdiSubWindow* active = m_mdi != nullptr ? m_mdi->activeSubWindow() : nullptr;
  return active != nullptr ? active->widget() : nullptr;
}

void CMainFrame::OnActivate(bool active, bool minimised) {
  // Losing activation by being minimised leaves the streams as they are; only a switch to another
  // window goes on to the audio resync below.
  if (!active && minimised) return;
  QWidget* view = ActiveFixedView();
  if (view == nullptr || m_liveView == nullptr || m_liveView->IsPaneClosing(PANE_KIND_FIXED, view)) return;
  m_liveView->ResyncStreams(PANE_KIND_FIXED, view, active ? 0 : 1, STREAM_MEDIA_AUDIO);
}

void CMainFrame::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) OnActivate(isActiveWindow(), isMinimized());
  QMainWindow::changeEvent(event);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Close) return QMainWindow::eventFilter(watched, event);
  auto* pane = qobject_cast<QDockWidget*>(watched);
  if (pane == nullptr) return QMainWindow::eventFilter(watched, event);
  for (int command : {ID_TOOLBAR_VIEW_DEVICE, ID_TOOLBAR_VIEW_DEVICE_EVENT, ID_TOOLBAR_VIEW_DEVICE_LOGS,
                      ID_TOOLBAR_VIEW_DEVICE_RECORDED}) {
    if (DockPane(command) != pane) continue;
    // A plug-in pane is only hidden, with the panes tabbed with it.
    event->ignore();
    OnCloseDockingPane(pane);
    // True stops the event here, so the dock widget's own close handling never runs.
    return true;
  }
  // A floating viewer is only queued for closing; the event itself still travels on to the pane.
  const std::vector<QWidget*> floating = FloatingPanes();
  if (pane->isFloating() && std::find(floating.begin(), floating.end(), pane) != floating.end()) {
    OnCloseMiniFrame({pane});
  }
  return QMainWindow::eventFilter(watched, event);
}

bool CMainFrame::event(QEvent* event) {
  if (static_cast<int>(event->type()) == MOS_EVENT_FILE_NEW) {
    NewFixedPane();
    event->accept();
    return true;
  }
  // Work posted to this window arrives here. Every CMessageEvent counts as handled, even with an
  // unknown message number, so none of them reaches QMainWindow.
  if (const CMessageEvent* message = CMessageEvent::From(event)) {
    switch (message->Message()) {
      case WM_MAINFRAME_UPDATE_TOOLBAR:
        if (message->WParam() == 1) OnUpdateToolbar();
        break;
      case WM_MAINFRAME_DEVICE_CALLBACK:
        OnDeviceCallbackData(static_cast<int>(message->WParam()));
        break;
      case WM_MAINFRAME_WORK:
        OnWork(static_cast<int>(message->WParam()));
        break;
      case WM_MAINFRAME_DROP:
        OnDropRequest();
        break;
      default:
        break;
    }
    return true;
  }
  return QMainWindow::event(event);
}

// ---- Closing ----

int CMainFrame::TerminationState() const {
  // 0 also means that no popup exists. The closing code takes 1 as a shutdown in progress and 2 as
  // a finished one.
  return m_termination->Pane() != nullptr ? m_termination->Pane()->GetState() : 0;
}

void CMainFrame::ShowTerminationPane() { m_termination->ShowTerminationPane(); }

void CMainFrame::closeEvent(QCloseEvent* event) {
  // The window really closes only in state 2. Any other close is refused and turned into
  // OnClose(), which asks the user and starts the shutdown. Once the popup has reached state 2,
  // the next close() lands here, enables the window again and is accepted.
  if (TerminationState() == 2) {
    m_termination->DestroyTerminationPane();
    setEnabled(true);
    event->accept();
    return;
  }
  event->ignore();
  OnClose();
}

// A request during state 1 is ignored, so the shutdown cannot be started twice. State 2 calls
// close(), which is then accepted by closeEvent(). Otherwise the user must confirm, and a refusal
// changes nothing.
void CMainFrame::OnClose() {
  const int state = TerminationState();
  if (state == 1) return;
  if (state == 2) {
    close();
    return;
  }
  if (!Prompt().Confirm(this, Text("APP_QUIT"), Text("APP_NAME"))) return;
  // Keeps the user from starting new work in the window while the devices shut down.
  setEnabled(false);
  m_termination->DestroyTerminationPane();
  ShowTerminationPane();
  m_termination->AddText(Text("DEVICE_TERMINATION_1"));
  // Streams lose their receivers before the viewers are closed, and the viewers are closed before
  // the device manager shuts down. In another order a stream could still deliver to a pane that is
  // already gone.
  m_deviceManager->RemoveAllStreamCallbacks();
  QueueCloseAllViewers();
  ProcessViewerCloseQueue();
  m_deviceManager->Shutdown();
}

// The termination thread's reports only fill the popup host's queue; the UI thread drains it.
void CMainFrame::OnTerminationBegin() { m_termination->Callback().OnTerminationBegin(); }
void CMainFrame::OnTerminationWaiting(int count, const GUID* device, const char* address, int port,
                                      const char* alias) {
  m_termination->Callback().OnTerminationWaiting(count, device, address, port, alias);
}
void CMainFrame::OnTerminationFinished(int remaining) { m_termination->Callback().OnTerminationFinished(remaining); }
void CMainFrame::OnTerminationProgress(int count, int smallest, int largest) {
  m_termination->Callback().OnTerminationProgress(count, smallest, largest);
}
void CMainFrame::OnTerminationBeginEx() { m_termination->Callback().OnTerminationBeginEx(); }

void CMainFrame::PostOperateResult(unsigned message, int kind, int opcode) {
  // The kind travels as wParam and the opcode as lParam. For WM_MAINFRAME_WORK, the result message
  // chosen in Create(), event() hands only the kind to OnWork().
  m_post.PostMessage(message, static_cast<uintptr_t>(kind), opcode);
}

// Destroys in the reverse order of CreatePlugins(), the live view first and the device tree last.
// Each object goes back to the plug-in that made it, and the pointers are cleared, so a second
// call finds nothing left to destroy.
void CMainFrame::DestroyPlugins() {
  const CPluginExports& p = m_setup.plugins;
  if (m_liveView != nullptr && p.mos.destroyOperation != nullptr) p.mos.destroyOperation(m_liveView);
  m_liveView = nullptr;
  auto destroy = [](const CPluginExports::Pane& exports, QDockWidget*& pane) {
    if (pane != nullptr && exports.destroyViewer != nullptr) exports.destroyViewer(pane);
    pane = nullptr;
  };
  destroy(p.rtv, m_recorded.m_pane);
  m_recorded.m_operate = nullptr;
  destroy(p.jrx, m_deviceLogs.m_pane);
  m_deviceLogs.m_operate = nullptr;
  destroy(p.alx, m_eventPane);
  m_eventOperate = nullptr;
  destroy(p.arb, m_deviceTree.m_pane);
  m_deviceTree.m_operate = nullptr;
}
