#pragma once

// The layout builder: pending pane descriptions between BeginLayout and EndLayout, the host
// callbacks that panes need, and the making and filling of new panes. UI thread; its lock
// serialises the calls with the destruction of the operation object.

#include <QPointer>
#include <QString>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HostCallbackSet.h"
#include "interfaces/Mosavel.h"
#include "mosavel/StreamViewerData.h"

class CPaneView_Operate;
class QWidget;

// Every host callback the builder keeps.
struct CBuilderCallbacks {
  CPaneHostCallbacks pane;  // what views get
  CPTZCallbacks ptz;
  PFN_LiveStream_SetProfile liveSetProfile = nullptr;
  PFN_LiveStream_ChangeVideoRef liveChangeVideoRef = nullptr;
  PFN_LiveStream_ChangeAudioRef liveChangeAudioRef = nullptr;
  PFN_RecordedStream_Open recOpen = nullptr;
  PFN_RecordedStream_Remove recRemove = nullptr;
  PFN_RecordedStream_OpenAndStart recOpenAndStart = nullptr;
  PFN_RecordedStream_Start recStart = nullptr;
  PFN_RecordedStream_SetProfile recSetProfile = nullptr;
  PFN_Pane_Find paneFind = nullptr;
  PFN_FloatingPane_Created floatingCreated = nullptr;
  PFN_FloatingPane_Register floatingRegister = nullptr;
};

// One pending pane.
struct CStreamLayoutData {
  int id = 0;
  EM_LayoutOP_PaneKind kind{};
  EM_LayoutOP_PaneType type{};
  GUID identity{};
  COleDateTime time;
  QString titles[3];
  std::vector<std::unique_ptr<CStreamViewerData>> channelSlots;  // null until filled
};

class CStreamLayoutBuilderProcess {
 public:
  CStreamLayoutBuilderProcess(IMOS_StreamOperate* operation, IStreamLayout_OperateCallback* switchFace,
                              QWidget* mainWindow);

  CBuilderCallbacks& Callbacks() { return m_callbacks; }
  void SetStreamBuffer(int enabled, const char16_t* folder);

  int BeginLayout(EM_LayoutOP_PaneKind kind, EM_LayoutOP_PaneType type, const GUID* identity, double time,
                  int timeStatus, const char16_t* title1, const char16_t* title2, const char16_t* title3,
                  int channelCount);
  bool AddLayoutChannel(int layoutId, const GUID* device, const char16_t* address, int port, int channel,
                        double begin, int beginStatus, double end, int endStatus, int option);
  QWidget* EndLayout(int layoutId, QWidget* parent, int singleCell, int layoutIndex, int startCell,
                     bool alwaysCreate, const MOS_RECT* rect);

  int GetPendingCount();
  void SetLastLayoutId(int id);

  // Disables the layout buttons larger than the used cells need.
  static void UpdateLayoutButtons(CPaneView_Operate& view);
  static void AnnounceStreamSwitch(CPaneView_Operate& view, IStreamLayout_OperateCallback* callback);
  // Fills a new view from a description.
  static void ApplyLayoutToView(CPaneView_Operate& view, const CStreamLayoutData& data);
  // UI thread: the cells of `view` that play `stream` show why it stopped (the recorder's
  // reason) or that it ended.
  static void ShowStreamStopped(CPaneView_Operate& view, const GUID& stream, const QString& reason, bool ended);
  // UI thread: the cells of `view` that show (device, channel) say that its video is lost, or no
  // longer say so once it is back.
  static void ShowVideoLoss(CPaneView_Operate& view, const GUID& device, int channel, bool lost);

 private:
  std::unique_ptr<CStreamLayoutData> TakeLocked(int id);
  CPaneView_Operate* MakeFixedView();
  void CopyIntoView(CPaneView_Operate& view, QWidget* parent);
  void ApplyPaneLayout(CPaneView_Operate& view, int singleCell, int layoutIndex, int startCell);
  void StartStreams(CPaneView_Operate& view, const CStreamLayoutData& data,
                    std::vector<GUID>& subscribe);

  IMOS_StreamOperate* m_operation;
  IStreamLayout_OperateCallback* m_switchFace;
  QPointer<QWidget> m_mainWindow;
  bool m_bufferMode = false;
  std::string m_bufferFolder;
  int m_lastId = 0;
  std::recursive_mutex m_mutex;
  std::vector<std::unique_ptr<CStreamLayoutData>> m_pending;
  CBuilderCallbacks m_callbacks;
};
