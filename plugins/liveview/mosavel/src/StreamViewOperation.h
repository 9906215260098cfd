/*
 * Declares the one object the host talks to, which owns the layout builder and the stream switch
 * and passes calls on to them. Host registrations end up in these two members, and a new pane is
 * built by the builder from the description gathered between BeginLayout and EndLayout. Page
 * changes take the other way: code holding the switch face calls it, and it forwards to the same
 * stream switch that received the host's stream callbacks. The order of the members matters, since
 * they hold pointers and references to one another.
 */
#pragma once

// The operation object behind IMOS_StreamOperate: the host's registrations, the layout
// builder, the stream switch and the pane slots. UI thread.

#include <QPointer>

#include "StreamLayoutBuilder.h"
#include "interfaces/Mosavel.h"
#include "mosavel/StreamSwitch.h"

class CPaneView_Operate;

// Do not copy or move an object of this type: the builder holds its address and that of its switch
// face, and the face is bound to its switch. Those links would still lead to the old object.
class CStreamViewOperation : public IMOS_StreamOperate {
 public:
  CStreamViewOperation(QWidget* mainWindow, EM_Mosavel_Mode mode);
  ~CStreamViewOperation() override;

  // The pointer leads into this object. It is valid as long as the operation lives, and the caller
  // must not delete it.
  IStreamLayout_OperateCallback* SwitchFace() { return &m_switchFace; }
  // Both accessors return the live member, so changes made through them affect later calls by the
  // host.
  CStreamLayoutBuilderProcess& Builder() { return m_builder; }
  CStreamSwitchOperateProcess& Switch() { return m_switch; }

  void Reload() override;
  void SetProfileCallbacks(PFN_Profile_ReadString read, PFN_Profile_WriteString write) override;
  void SetDataFileCallbacks(PFN_DataFile_GetLength getLength, PFN_DataFile_CheckName checkName) override;
  void SetLabelCallbacks(PFN_Label_Request label, PFN_LabelChannel_Request channel,
                         PFN_LabelChannel_Move move) override;
  // Any pointer may be null. The switch then gets an empty function for the passes it would serve,
  // while EndLayout refuses to build if one of those it requires is absent.
  void SetStreamCallbacks(
      PFN_StreamCallback_Add streamAdd, PFN_StreamCallback_Remove streamRemove, PFN_LiveStream_Start liveStart,
      PFN_LiveStream_Stop liveStop, PFN_LiveStream_SetProfile liveSetProfile,
      PFN_LiveStream_GetVideoMask liveGetVideoMask, PFN_LiveStream_GetAudioMask liveGetAudioMask,
      PFN_LiveStream_ChangeVideoRef liveChangeVideoRef, PFN_LiveStream_ChangeAudioRef liveChangeAudioRef,
      PFN_LiveStream_UpdateVideoRef liveUpdateVideoRef, PFN_LiveStream_UpdateAudioRef liveUpdateAudioRef,
      PFN_LiveStream_ApplyMasks liveApplyMasks, PFN_RecordedStream_Open recOpen,
      PFN_RecordedStream_Remove recRemove, PFN_RecordedStream_OpenAndStart recOpenAndStart,
      PFN_RecordedStream_Start recStart, PFN_RecordedStream_Close recClose,
      PFN_RecordedStream_SetProfile recSetProfile, PFN_RecordedStream_GetVideoMask recGetVideoMask,
      PFN_RecordedStream_GetAudioMask recGetAudioMask, PFN_RecordedStream_ChangeVideoRef recChangeVideoRef,
      PFN_RecordedStream_ChangeAudioRef recChangeAudioRef, PFN_RecordedStream_UpdateVideoRef recUpdateVideoRef,
      PFN_RecordedStream_UpdateAudioRef recUpdateAudioRef, PFN_RecordedStream_ApplyMasks recApplyMasks) override;
  void SetLayoutCallbacks(PFN_Pane_RequestClose requestClose, PFN_StreamProfile_Select profileSelect) override;
  void SetPaneCallbacks(PFN_Pane_Find find, PFN_FloatingPane_Created created,
                        PFN_FloatingPane_Register registerPane) override;
  void SetPTZCapabilityCallback(PFN_PTZ_GetCapabilities getCapabilities) override;
  void SetPTZMoveCallbacks(PFN_PTZ_Reserved1 reserved1, PFN_PTZ_Stop stop, PFN_PTZ_Move move) override;
  void SetPTZHomeCallbacks(PFN_PTZ_Reserved4 reserved4, PFN_PTZ_Reserved5 reserved5, PFN_PTZ_GoHome goHome) override;
  void SetPTZLensCallbacks(PFN_PTZ_Reserved7 reserved7, PFN_PTZ_Lens lens) override;
  void SetPTZPresetCallbacks(PFN_PTZ_GetPresets getPresets, PFN_PTZ_SetPreset setPreset,
                             PFN_PTZ_GoPreset goPreset) override;
  // Call it before EndLayout: a pane takes the mode and the folder when it is made.
  void SetStreamBuffer(int enabled, const char16_t* folder) override;

  // Opens a description and returns the id that the next two calls need. Several descriptions may
  // be open at once, each with its own id. `channelCount` fixes the number of slots, which may be
  // more than are filled later.
  int BeginLayout(EM_LayoutOP_PaneKind kind, EM_LayoutOP_PaneType type, const GUID* identity, double time,
                  int timeStatus, const char16_t* title1, const char16_t* title2, const char16_t* title3,
                  int channelCount) override;
  // Returns false for an unknown id or when all slots are taken. A channel of -1 is refused for a
  // device pane but accepted for a label pane.
  bool AddLayoutChannel(int layoutId, const GUID* device, const char16_t* address, int port, int channel,
                        double begin, int beginStatus, double end, int endStatus, int option) override;
  // Uses up the description even when it fails, so a retry has to start again at BeginLayout.
  // Returns null when no pane could be made.
  QWidget* EndLayout(int layoutId, QWidget* parent, int singleCell, int layoutIndex, int startCell,
                     bool alwaysCreate, const MOS_RECT* rect) override;

  QWidget* FindPane(EM_LayoutOP_PaneKind kind, QWidget* pane, EM_LayoutOP_PaneType type, const GUID* identity,
                    double time, int timeStatus) override;
  EM_LayoutOP_PaneKind GetPaneKind(QWidget* pane) override;
  EM_LayoutOP_PaneType GetPaneType(EM_LayoutOP_PaneKind kind, QWidget* pane) override;
  GUID GetPaneGuid(EM_LayoutOP_PaneKind kind, QWidget* pane) override;
  // `timeStatus` receives the COleDateTime status as an int, the same form that BeginLayout and
  // IsPaneTime take.
  bool GetPaneTime(EM_LayoutOP_PaneKind kind, QWidget* pane, double* time, int* timeStatus) override;
  // `capacity` is the room in `cells`, which is the caller's array.
  int FindFreeCells(EM_LayoutOP_PaneKind kind, QWidget* pane, int wanted, int* cells, int capacity, int start,
                    bool includeUsed) override;
  bool IsPaneType(EM_LayoutOP_PaneKind kind, QWidget* pane, EM_LayoutOP_PaneType type) override;
  bool IsPaneGuid(EM_LayoutOP_PaneKind kind, QWidget* pane, const GUID* identity) override;
  bool IsPaneTime(EM_LayoutOP_PaneKind kind, QWidget* pane, double time, int timeStatus) override;
  bool IsValidPane(EM_LayoutOP_PaneKind kind, QWidget* pane) override;
  bool IsPaneClosing(EM_LayoutOP_PaneKind kind, QWidget* pane) override;
  int ResyncStreams(EM_LayoutOP_PaneKind kind, QWidget* pane, uint8_t hidden, uint16_t mediaFlags) override;
  bool SetCell(EM_LayoutOP_PaneKind kind, QWidget* pane, int cell, const GUID* device, const char16_t* address,
               int port, int channel, int option) override;
  bool CloseAllCells(EM_LayoutOP_PaneKind kind, QWidget* pane) override;
  bool CloseCell(EM_LayoutOP_PaneKind kind, QWidget* pane, int cell, const GUID* device, const char16_t* address,
                 int port, int channel) override;
  bool SwapCells(EM_LayoutOP_PaneKind kind, QWidget* pane, int cellA, int cellB) override;
  bool SetTitlePart(EM_LayoutOP_PaneKind kind, QWidget* pane, int part, const char16_t* text) override;
  bool ReplaceTitlePart(EM_LayoutOP_PaneKind kind, QWidget* pane, int part, const char16_t* newText,
                        const char16_t* oldText) override;
  int ReleaseCellViewers(EM_LayoutOP_PaneKind kind, QWidget* pane, const GUID* device, int channel) override;

 private:
  // The operation's second face: forwards to the stream switch.
  class SwitchFaceImpl : public IStreamLayout_OperateCallback {
   public:
    // Keeps a reference only, so the process must outlive the face.
    explicit SwitchFaceImpl(CStreamSwitchOperateProcess& process) : m_process(process) {}
    // The three calls carry no state here: ids and results pass through unchanged, and whatever is
    // pending lives in the switch.
    int BeginStreamSwitch(int usedCells, int newCellsPerPage, int newStart, int oldCellsPerPage,
                          int oldStart) override {
      return m_process.BeginStreamSwitch(usedCells, newCellsPerPage, newStart, oldCellsPerPage, oldStart);
    }
    CStreamSwitchOperateData* AddStreamSwitch(int id, bool oldPage, IDeviceOP_Stream_StreamCallback* sink,
                                              const GUID* device, const GUID* stream, int channel, uint8_t release,
                                              uint16_t mediaFlags, int profile, uint16_t refFlags) override {
      return m_process.AddStreamSwitch(id, oldPage, sink, device, stream, channel, release, mediaFlags, profile,
                                       refFlags);
    }
    bool ExecuteStreamSwitch(int id) override { return m_process.ExecuteStreamSwitch(id); }

   private:
    CStreamSwitchOperateProcess& m_process;
  };

  // Null when the pane is not registered under this kind.
  CPaneView_Operate* View(EM_LayoutOP_PaneKind kind, QWidget* pane);

  // Destroyed in reverse: the switch (with its pending switches) before the builder (with its
  // pending descriptions).
  CStreamLayoutBuilderProcess m_builder;
  // Stands before m_switchFace because the face is bound to it: it is constructed earlier and
  // destroyed later than the face.
  CStreamSwitchOperateProcess m_switch;
  // Bound here rather than in the constructor's list. It is gone before the builder is destroyed,
  // so the builder's destructor must not use its pointer to it.
  SwitchFaceImpl m_switchFace{m_switch};
  // Turns null by itself when the main window is destroyed first.
  QPointer<QWidget> m_mainWindow;
  EM_Mosavel_Mode m_mode;
};

// The active view of the active MDI child of `mainWindow`; null without main window, active
// child or view.
QWidget* Mdi_GetActiveView(QWidget* mainWindow);
