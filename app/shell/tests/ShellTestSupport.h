/*
 * Declares what the shell tests share: two plug-in fakes, the functions that put them into a
 * plug-in table, and a fixture that owns a main window with its private data. A test fills a
 * table, passes it to MakeFrame and drives the window. It then reads what arrived from the public
 * vectors of the fakes, or sets the live view's public flags to have layouts refused. The fakes
 * belong to the plug-in table code, not to the fixture, so they last until the next table is made.
 */
#pragma once

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/KeyStore.h"
#include "foundation/PasswordCipher.h"
#include "interfaces/Alertix.h"
#include "interfaces/Mosavel.h"
#include "shell/MainFrame.h"
#include "shell/testing/ProgramFolders.h"
#include "shell/testing/Pump.h"


// A live-view operation object over plain widgets: each pane is a QWidget with a kind, type,
// identity and time; every call is checked against the pane list, as the plug-in does.
class FakeLiveView : public IMOS_StreamOperate {
 public:
  struct Pane {
    // Becomes null by itself when the widget is destroyed; the entry stays in panes, but no lookup
    // finds it any more.
    QPointer<QWidget> window;
    int kind = PANE_KIND_FIXED;
    int type = PANE_TYPE_DEVICE;
    GUID identity{};
    COleDateTime time{0.0, COleDateTime::null};
    // No method here sets this to true; a test has to do so to make IsPaneClosing report it.
    bool closing = false;
  };
  // One accepted change. The meaning of the two numbers depends on the name: cell and channel for
  // "set" and "close", the two cells for "swap", the hidden value and media flags for "resync",
  // the part for "title" and the channel for "release", with 0 where a number is not used.
  struct Call {
    std::string name;
    // For comparison only: unlike Pane::window it is not cleared when the widget is destroyed.
    QWidget* pane = nullptr;
    int a = 0, b = 0;
    GUID device{};
  };

  // A fixed pane shown in a child frame of `frame`.
  QWidget* AddFixed(CMainFrame& frame, int type, const GUID& identity, COleDateTime time = {0.0, COleDateTime::null});
  const Pane* Find(QWidget* pane, int kind) const;
  int Count(const std::string& name) const;

  std::vector<Pane> panes;
  std::vector<Call> calls;
  // Starts at 1 because BeginLayout returns 0 for a refusal.
  int nextLayout = 1;
  bool refuseLayout = false;
  // Makes EndLayout return null; the layout recorded before stays in layouts, so a test can still
  // read it.
  bool refuseEnd = false;
  // What BeginLayout and AddLayoutChannel were asked.
  struct Layout {
    // count is the number of channels announced to BeginLayout and is not compared with
    // channels.size(). The layout's time is not kept.
    int kind = 0, type = 0, count = 0;
    GUID identity{};
    std::u16string title1, title2, title3;
    struct Channel {
      GUID device{};
      std::u16string address;
      // stream holds the option argument of AddLayoutChannel.
      int port = 0, channel = 0, stream = 0;
    };
    std::vector<Channel> channels;
  };
  std::vector<Layout> layouts;

  // The empty setters drop the callbacks they are given, so the fake never calls back into the
  // program through them.
  void Reload() override {}
  void SetProfileCallbacks(PFN_Profile_ReadString, PFN_Profile_WriteString) override {}
  void SetDataFileCallbacks(PFN_DataFile_GetLength, PFN_DataFile_CheckName) override {}
  void SetLabelCallbacks(PFN_Label_Request, PFN_LabelChannel_Request, PFN_LabelChannel_Move) override {}
  void SetStreamCallbacks(PFN_StreamCallback_Add, PFN_StreamCallback_Remove, PFN_LiveStream_Start, PFN_LiveStream_Stop,
                          PFN_LiveStream_SetProfile, PFN_LiveStream_GetVideoMask, PFN_LiveStream_GetAudioMask,
                          PFN_LiveStream_ChangeVideoRef, PFN_LiveStream_ChangeAudioRef, PFN_LiveStream_UpdateVideoRef,
                          PFN_LiveStream_UpdateAudioRef, PFN_LiveStream_ApplyMasks, PFN_RecordedStream_Open,
                          PFN_RecordedStream_Remove, PFN_RecordedStream_OpenAndStart, PFN_RecordedStream_Start,
                          PFN_RecordedStream_Close, PFN_RecordedStream_SetProfile, PFN_RecordedStream_GetVideoMask,
                          PFN_RecordedStream_GetAudioMask, PFN_RecordedStream_ChangeVideoRef,
                          PFN_RecordedStream_ChangeAudioRef, PFN_RecordedStream_UpdateVideoRef,
                          PFN_RecordedStream_UpdateAudioRef, PFN_RecordedStream_ApplyMasks) override {}
  void SetLayoutCallbacks(PFN_Pane_RequestClose, PFN_StreamProfile_Select) override {}
  void SetPaneCallbacks(PFN_Pane_Find, PFN_FloatingPane_Created, PFN_FloatingPane_Register) override {}
  void SetPTZCapabilityCallback(PFN_PTZ_GetCapabilities) override {}
  void SetPTZMoveCallbacks(PFN_PTZ_Reserved1, PFN_PTZ_Stop, PFN_PTZ_Move) override {}
  void SetPTZHomeCallbacks(PFN_PTZ_Reserved4, PFN_PTZ_Reserved5, PFN_PTZ_GoHome) override {}
  void SetPTZLensCallbacks(PFN_PTZ_Reserved7, PFN_PTZ_Lens) override {}
  void SetPTZPresetCallbacks(PFN_PTZ_GetPresets, PFN_PTZ_SetPreset, PFN_PTZ_GoPreset) override {}
  void SetStreamBuffer(int, const char16_t*) override {}
  int BeginLayout(EM_LayoutOP_PaneKind kind, EM_LayoutOP_PaneType type, const GUID* identity, double time,
                  int timeStatus, const char16_t* title1, const char16_t* title2, const char16_t* title3,
                  int channelCount) override;
  bool AddLayoutChannel(int layoutId, const GUID* device, const char16_t* address, int port, int channel, double begin,
                        int beginStatus, double end, int endStatus, int option) override;
  QWidget* EndLayout(int layoutId, QWidget* parent, int singleCell, int layoutIndex, int startCell, bool alwaysCreate,
                     const MOS_RECT* rect) override;
  QWidget* FindPane(EM_LayoutOP_PaneKind kind, QWidget* pane, EM_LayoutOP_PaneType type, const GUID* identity,
                    double time, int timeStatus) override;
  EM_LayoutOP_PaneKind GetPaneKind(QWidget* pane) override;
  EM_LayoutOP_PaneType GetPaneType(EM_LayoutOP_PaneKind kind, QWidget* pane) override;
  GUID GetPaneGuid(EM_LayoutOP_PaneKind kind, QWidget* pane) override;
  bool GetPaneTime(EM_LayoutOP_PaneKind kind, QWidget* pane, double* time, int* timeStatus) override;
  // Reports no free cell for any pane, known or not.
  int FindFreeCells(EM_LayoutOP_PaneKind, QWidget*, int, int*, int, int, bool) override { return -1; }
  bool IsPaneType(EM_LayoutOP_PaneKind kind, QWidget* pane, EM_LayoutOP_PaneType type) override;
  bool IsPaneGuid(EM_LayoutOP_PaneKind kind, QWidget* pane, const GUID* identity) override;
  bool IsPaneTime(EM_LayoutOP_PaneKind kind, QWidget* pane, double time, int timeStatus) override;
  bool IsValidPane(EM_LayoutOP_PaneKind kind, QWidget* pane) override { return Find(pane, kind) != nullptr; }
  bool IsPaneClosing(EM_LayoutOP_PaneKind kind, QWidget* pane) override;
  int ResyncStreams(EM_LayoutOP_PaneKind kind, QWidget* pane, uint8_t hidden, uint16_t mediaFlags) override;
  bool SetCell(EM_LayoutOP_PaneKind, QWidget*, int, const GUID*, const char16_t*, int, int, int) override;
  bool CloseAllCells(EM_LayoutOP_PaneKind, QWidget*) override;
  bool CloseCell(EM_LayoutOP_PaneKind, QWidget*, int, const GUID*, const char16_t*, int, int) override;
  bool SwapCells(EM_LayoutOP_PaneKind, QWidget*, int, int) override;
  // Always refuses and logs nothing, unlike ReplaceTitlePart.
  bool SetTitlePart(EM_LayoutOP_PaneKind, QWidget*, int, const char16_t*) override { return false; }
  bool ReplaceTitlePart(EM_LayoutOP_PaneKind kind, QWidget* pane, int part, const char16_t* newText,
                        const char16_t* oldText) override;
  int ReleaseCellViewers(EM_LayoutOP_PaneKind kind, QWidget* pane, const GUID* device, int channel) override;

  // Set when createOperation from the plug-in table is called, and not owned. While it is null
  // EndLayout makes no pane, though AddFixed still works, as it takes its frame as an argument.
  CMainFrame* frame = nullptr;
};

// An event pane that keeps the rows it is given.
class FakeEventPane : public IALX_EventOperate {
 public:
  // slot tells which AddEvent overload made the row, 3 with a channel and 4 without; in the latter
  // case channel is -1 and channelAlias is empty.
  struct Row {
    int slot = 0, id = 0, type = 0, port = 0, channel = -1;
    bool timeFlag = false, playable = false, hasMemo = false;
    std::u16string memo, address, alias, channelAlias;
    GUID device{};
    COleDateTime time;
  };
  void Reload() override {}
  void SetProfileCallbacks(PFN_Profile_ReadString, PFN_Profile_WriteString) override {}
  void SetViewerCallbacks(PFN_Viewer_CanOpen, PFN_Viewer_Open) override {}
  void AddEvent(int id, COleDateTime time, bool timeFlag, int type, const char16_t* memo, bool playable,
                const GUID* device, const char16_t* address, int port, const char16_t* alias, int channel,
                const char16_t* channelAlias) override;
  void AddEvent(int id, COleDateTime time, bool timeFlag, int type, const char16_t* memo, bool playable,
                const GUID* device, const char16_t* address, int port, const char16_t* alias) override;
  // Events given without a device leave no row.
  void AddEvent(int, COleDateTime, bool, int, const char16_t*, bool) override {}
  std::vector<Row> rows;
};

// The fakes the plug-in table below hands out.
FakeLiveView* TestPlugins_LiveView();
// Null until TestPlugins_Exports has run once; each further call ends the object returned before.
FakeEventPane* TestPlugins_EventPane();
// A live view and an event pane, nothing else; fresh fakes for every call.
CPluginExports TestPlugins_Exports(bool withLiveView, bool withEventPane);
// Adds a device pane: a plain dock widget titled "Devices" holding a tree, without interface.
void TestPlugins_AddDevicePane(CPluginExports& exports);

// A private data folder (XDG_DATA_HOME and XDG_CONFIG_HOME point into it) with a device-list
// path and a key-file cipher, and a main window over a real device manager.
class ShellFrameTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Creates the frame (without plug-ins unless given) and completes its start-up.
  void MakeFrame(CPluginExports plugins = {});

  // Members are destroyed in reverse order, so the order here matters: the cipher is built on a
  // plain pointer to m_keys and the frame on one to m_runtime, and both of those must come
  // earlier.
  std::unique_ptr<CTestProgramFolders> m_folders;
  std::string m_dir;         // m_folders' folder
  std::string m_dataFolder;  // <dir>/data/OrlaMica/
  std::string m_listsPath;
  std::unique_ptr<CFileKeyStore> m_keys;
  std::unique_ptr<CPasswordCipher> m_cipher;
  // SetUp shortens its periods before a frame receives its address.
  CDeviceRuntime m_runtime;
  std::unique_ptr<CMainFrame> m_frame;
};
