#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/DeviceDataDispatcher.h"
#include "device/DeviceManager.h"
#include "foundation/qt/PostTarget.h"
#include "interfaces/DeviceOperate.h"
#include "periphery/SettingsPackage.h"
#include "periphery/TerminationPane.h"
#include "shell/Bridges.h"
#include "shell/DeviceCallbackData.h"
#include "shell/PluginExports.h"
#include "shell/ShellMessages.h"

class QDockWidget;
class QMdiArea;
class QMdiSubWindow;
class QToolBar;
class QAction;
class CAutoHideStrip;
class CMdiTabs;
class CChildFrame;
class CVerbaloManager;
class CAdvMFCToolBar;

// Questions and messages to the operator; tests answer them.
class IShellPrompt {
 public:
  virtual ~IShellPrompt() = default;
  // OK / Cancel; true for OK.
  virtual bool Confirm(QWidget* parent, const std::string& text, const std::string& caption) = 0;
  virtual void Inform(QWidget* parent, const std::string& text, const std::string& caption) = 0;
};

// Everything the main window takes from the application object.
struct CMainFrameSetup {
  std::string deviceListsPath;
  std::string systemSettingPath;
  std::string streamBufferFolder;
  const CDeviceRuntime* runtime = nullptr;  // null: the product's timing
  const CVerbaloManager* texts = nullptr;   // the program's language texts; must outlive the window
  CPluginExports plugins;                   // groups left null: no such plug-in
  IShellPrompt* prompt = nullptr;           // null: message boxes
};

// A viewer pane as the walks find it.
struct CViewerRef {
  int kind = 0;  // PANE_KIND_FIXED or PANE_KIND_FLOATING
  QWidget* window = nullptr;
};

// The program's one main window: the device service, the five plug-ins with their host
// callbacks, the toolbar, docking, the device reports and the viewer routing, and the closing
// sequence that waits for every device to disconnect. UI thread, except the report slots and
// the queueing calls marked "any thread".
class CMainFrame : public QMainWindow,
                   public IDeviceStatusCallback,
                   public IDeviceStreamStatusCallback,
                   public ITerminationProcessCallback,
                   public IDeviceManagerHost,
                   public IDeviceOperateResultTarget {
  Q_OBJECT
 public:
  explicit CMainFrame(CMainFrameSetup setup);
  ~CMainFrame() override;

  // The window's creation: toolbar, MDI tabs, the plug-ins and their callbacks, docking. False
  // when a plug-in that is part of the build gives no pane.
  bool Create();
  // Title, plug-in reload, bridges, devices and labels, the fast-reconnect event.
  void CompleteStartup();

  CDeviceManager* DeviceManager() { return m_deviceManager.get(); }
  CDeviceDataDispatcher& DataDispatcher() { return m_dataDispatcher; }
  const CMainFrameSetup& Setup() const { return m_setup; }
  std::string Text(const char* key) const;
  IShellPrompt& Prompt();

  // Plug-ins (null when absent).
  IMOS_StreamOperate* LiveView() const { return m_liveView; }
  IALX_EventOperate* EventPane() const { return m_eventOperate; }
  IARB_DeviceOperate* DevicePane() const { return m_deviceTree.m_operate; }
  QDockWidget* DockPane(int command) const;
  QMdiArea* MdiArea() const { return m_mdi; }
  CAutoHideStrip* AutoHideStrip() const { return m_autoHide; }
  CMdiTabs* MdiTabs() const { return m_tabs; }
  QAction* ToolbarAction(int command) const;

  // Toolbar.
  void OnToolbarCommand(int command);
  // 1 visible, -1 auto-hidden, 0 hidden.
  int GetPaneToggleState(QDockWidget* pane) const;
  void OnUpdateToolbar();
  // A closed docked pane is only hidden.
  void OnCloseDockingPane(QDockWidget* pane);
  // A closed floating frame holding live-view panes queues each of them for closing.
  void OnCloseMiniFrame(const std::vector<QWidget*>& panes);

  // The stream-resolution settings of SystemSetting.xml.
  int m_mode = 0;
  int m_multiView = 0;
  int m_singleView = 1;
  int GetStreamResolution(int channel, int* stream) const;

  // ---- Viewer routing and queued work ----
  // Any thread.
  void QueueViewerClose(int kind, QWidget* window);
  void PostViewerStreamData(int paneType, const GUID* paneIdentity, const COleDateTime* time, const GUID* device,
                            int channel) override;
  // UI thread.
  void QueueCloseAllViewers();
  void ProcessViewerCloseQueue();
  void RouteViewerStreamData(int paneType, const GUID* paneIdentity, const COleDateTime* time, const GUID* device,
                             int channel);
  static std::string GetViewerLimitTextKey(int paneType);
  static int GetViewerLimit(int paneType);
  int CountViewers(int paneType);
  bool IsViewerLimitReached(int paneType, const GUID* identity, COleDateTime time);
  QWidget* FindViewer(int paneType, const GUID* identity, COleDateTime time, int* kind);
  void CloseViewers(int paneType, const GUID* identity, COleDateTime time);
  void ReplaceViewerTitlePart(int paneType, const GUID* identity, const COleDateTime* time, int part,
                              const char16_t* newText, const char16_t* oldText);
  void AddFloatingPane(QWidget* pane);
  // Fixed viewers from the active child frame on, then the listed floating panes from the
  // last to the first (only those of the live view's floating class that it calls valid).
  std::vector<CViewerRef> WalkViewers();
  std::vector<QWidget*> FloatingPanes();
  int LoadDevices(const std::string& path);
  int LoadLabels(const std::string& path);
  void OnWork(int kind);
  // One item of the label-result and viewer-request drains; a timer paces the next.
  void DrainLabelResult();
  void DrainViewerRequest();

  // A fixed pane's frame for the live view's ID_FILE_NEW: a child frame in the MDI area with
  // the live view's fixed view inside. Null when there is no live view.
  CChildFrame* NewFixedPane();
  // Adds a child frame holding `view` (the program's template step, also used by tests).
  CChildFrame* AddChildFrame(QWidget* view);

  // ---- Device reports (any thread) ----
  void OnDeviceError(const GUID* device, const char* address, int port, const char* alias,
                     const char* message) override;
  void OnDeviceConnectionStatus(const GUID* device, const char* address, int port, const char* alias,
                                int status) override;
  void OnDeviceChannelEvent(const GUID* device, const char* address, int port, const char* alias, int channel,
                            const char* channelName, int event) override;
  void OnDeviceStreamError(const GUID* device, const char* address, int port, const char* alias,
                           const char* message) override;
  void OnDeviceStreamProgress(const GUID* device, const char* address, int port, const char* alias,
                              int percentage) override;
  void OnDeviceStreamCompleted(const GUID* device, const char* address, int port, const char* alias,
                               bool terminated) override;
  // UI thread: one event row for the oldest waiting record of `type`.
  void OnDeviceCallbackData(int type);
  int EventRowCount() const { return m_eventRowCounter; }

  // ---- Termination (termination thread) ----
  void OnTerminationBegin() override;
  void OnTerminationWaiting(int count, const GUID* device, const char* address, int port,
                            const char* alias) override;
  void OnTerminationFinished(int remaining) override;
  void OnTerminationProgress(int count, int smallest, int largest) override;
  void OnTerminationBeginEx() override;
  // 0 none or idle, 1 working, 2 finished.
  int TerminationState() const;
  CTerminationPane* TerminationPane() const { return m_termination ? m_termination->Pane() : nullptr; }

  // Label results (label operation thread).
  void PostOperateResult(unsigned message, int kind, int opcode) override;

  // The close sequence (what WM_CLOSE runs).
  void OnClose();

  // Drag and drop: the drag manager's targets and drop handler (set when start-up completes,
  // cleared at exit), the drop handler itself and the queued handling of its drop.
  void SetDragTargets(bool set);
  bool Drag_OnDrop(int targetKind, QWidget* target, int x, int y, QWidget* source, const CDragItemData* items,
                   int count, int windowClassType, int paneType, int cell, int flag, const GUID* label);
  int OnDropRequest();
  // SystemSetting.xml into MODE, MULTI_VIEW and SINGLE_VIEW.
  void ReadSystemSettings();
  // What the settings import works on: this window's files, viewers and device service.
  CSettingsImportHost MakeImportHost();

 protected:
  bool event(QEvent* event) override;
  // Close buttons of the docked plug-in panes and of the live view's floating panes.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void CreateToolbar();
  bool CreatePlugins();
  void DockPanes();
  void OnActivate(bool active, bool minimised);
  void OnSubWindowActivated(QMdiSubWindow* window);
  void ShowTerminationPane();
  void DestroyPlugins();
  bool PostMessageToSelf(uint32_t message, uintptr_t wParam, intptr_t lParam = 0);
  QWidget* ActiveFixedView();
  std::vector<QWidget*> FixedViews();

  CMainFrameSetup m_setup;
  CPostTarget m_post;
  CDeviceCallbackDataProcessor m_reports;
  int m_eventRowCounter = 0;
  bool m_eventTimeFlag = true;

  std::unique_ptr<CDeviceManager> m_deviceManager;
  CDeviceDataDispatcher m_dataDispatcher;

  QMdiArea* m_mdi = nullptr;
  CAdvMFCToolBar* m_toolbar = nullptr;
  CAutoHideStrip* m_autoHide = nullptr;
  CMdiTabs* m_tabs = nullptr;
  QPointer<QMdiSubWindow> m_activeChild;

  CArbolin_Operate m_deviceTree;
  CJournex_Operate m_deviceLogs;
  CRetrova_Operate m_recorded;
  QDockWidget* m_eventPane = nullptr;
  IALX_EventOperate* m_eventOperate = nullptr;
  IMOS_StreamOperate* m_liveView = nullptr;
  bool m_bridgesRegistered = false;

  struct CDiscardedWndData {
    int kind;
    QPointer<QWidget> window;
  };
  std::mutex m_closeQueueLock;
  std::vector<CDiscardedWndData> m_closeQueue;

  struct CViewer_StreamData {
    int paneType = 0;
    GUID identity = GUID_NULL;
    COleDateTime time;
    bool anyTime = false;
    GUID device = GUID_NULL;
    int channel = -1;
  };
  std::mutex m_requestQueueLock;
  std::vector<CViewer_StreamData> m_requestQueue;
  // Pace the label-result and viewer-request drains (single shot).
  QTimer m_labelResultPace;
  QTimer m_viewerRequestPace;

  std::recursive_mutex m_floatingLock;
  std::vector<QPointer<QWidget>> m_floating;

  std::unique_ptr<CTerminationPaneHost> m_termination;
  CDropRequestData m_pendingDrop;
  bool m_closing = false;
};

// The main window as a host callback finds it: only on the application's UI thread, and only
// while it exists. Null everywhere else.
CMainFrame* HostWindow_Get();
IMOS_StreamOperate* HostWindow_GetLiveView();
