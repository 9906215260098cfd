/*
 * Passes the host's calls on to three parts. Callback registrations are written into the layout
 * builder's set, and the stream callbacks are also adapted for the stream switch. BeginLayout,
 * AddLayoutChannel and EndLayout go straight to the builder, while calls about an existing pane
 * look its view up in the pane registry and hand the work to that view. The callbacks must be
 * registered before EndLayout, which makes no pane while ones it needs are missing. For a widget
 * the registry does not know, the pane calls change nothing and answer with null, false, zero,
 * GUID_NULL or -1.
 */
#include "StreamViewOperation.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include "PaneRegistry.h"
#include "PaneView.h"

// The builder is the first member, so it receives the address of a switch face that is not
// constructed yet. It can keep the pointer, but its constructor must not call through it; the same
// goes for `this`, whose other members do not exist at that point.
CStreamViewOperation::CStreamViewOperation(QWidget* mainWindow, EM_Mosavel_Mode mode)
    : m_builder(this, &m_switchFace, mainWindow), m_mainWindow(mainWindow), m_mode(mode) {}

CStreamViewOperation::~CStreamViewOperation() = default;

// The pane must be registered under the kind the caller names. A null result is normal here, so
// each caller tests it before it touches the document. GetPaneKind cannot use this lookup, because
// the kind is what it has to find out.
CPaneView_Operate* CStreamViewOperation::View(EM_LayoutOP_PaneKind kind, QWidget* pane) {
  return PaneRegistry::Find(pane, kind);
}

void CStreamViewOperation::Reload() {}

// Callbacks() gives a reference, so the pair lands in the builder's own set. A second call
// replaces both pointers, and passing null takes the registration away again.
void CStreamViewOperation::SetProfileCallbacks(PFN_Profile_ReadString read, PFN_Profile_WriteString write) {
  m_builder.Callbacks().pane.profileRead = read;
  m_builder.Callbacks().pane.profileWrite = write;
}

void CStreamViewOperation::SetDataFileCallbacks(PFN_DataFile_GetLength, PFN_DataFile_CheckName) {}

void CStreamViewOperation::SetLabelCallbacks(PFN_Label_Request label, PFN_LabelChannel_Request channel,
                                             PFN_LabelChannel_Move move) {
  // It has to stay a reference: with a copy, the three assignments would be lost on return.
  CPaneHostCallbacks& p = m_builder.Callbacks().pane;
  p.labelRequest = label;
  p.labelChannelRequest = channel;
  p.labelChannelMove = move;
}

// The pointers are split between two users. The builder gets what starting, stopping, opening and
// closing need, plus the reference updates; the switch gets the mask getters and the mask
// appliers. Adding and removing the sink, setting a profile and changing live references go to
// both, so a new callback of that sort has to be assigned twice.
void CStreamViewOperation::SetStreamCallbacks(
    PFN_StreamCallback_Add streamAdd, PFN_StreamCallback_Remove streamRemove, PFN_LiveStream_Start liveStart,
    PFN_LiveStream_Stop liveStop, PFN_LiveStream_SetProfile liveSetProfile,
    PFN_LiveStream_GetVideoMask liveGetVideoMask, PFN_LiveStream_GetAudioMask liveGetAudioMask,
    PFN_LiveStream_ChangeVideoRef liveChangeVideoRef, PFN_LiveStream_ChangeAudioRef liveChangeAudioRef,
    PFN_LiveStream_UpdateVideoRef liveUpdateVideoRef, PFN_LiveStream_UpdateAudioRef liveUpdateAudioRef,
    PFN_LiveStream_ApplyMasks liveApplyMasks, PFN_RecordedStream_Open recOpen, PFN_RecordedStream_Remove recRemove,
    PFN_RecordedStream_OpenAndStart recOpenAndStart, PFN_RecordedStream_Start recStart,
    PFN_RecordedStream_Close recClose, PFN_RecordedStream_SetProfile recSetProfile,
    PFN_RecordedStream_GetVideoMask recGetVideoMask, PFN_RecordedStream_GetAudioMask recGetAudioMask,
    PFN_RecordedStream_ChangeVideoRef recChangeVideoRef, PFN_RecordedStream_ChangeAudioRef recChangeAudioRef,
    PFN_RecordedStream_UpdateVideoRef recUpdateVideoRef, PFN_RecordedStream_UpdateAudioRef recUpdateAudioRef,
    PFN_RecordedStream_ApplyMasks recApplyMasks) {
  // Fields under `pane` are the ones handed on to the views; the fields directly in `b` stay with
  // the builder.
  CBuilderCallbacks& b = m_builder.Callbacks();
  b.pane.streamAdd = streamAdd;
  b.pane.streamRemove = streamRemove;
  b.pane.liveStart = liveStart;
  b.pane.liveStop = liveStop;
  b.liveSetProfile = liveSetProfile;
  b.liveChangeVideoRef = liveChangeVideoRef;
  b.liveChangeAudioRef = liveChangeAudioRef;
  b.pane.liveUpdateVideoRef = liveUpdateVideoRef;
  b.pane.liveUpdateAudioRef = liveUpdateAudioRef;
  b.recOpen = recOpen;
  b.recRemove = recRemove;
  b.recOpenAndStart = recOpenAndStart;
  b.recStart = recStart;
  b.pane.recClose = recClose;
  b.recSetProfile = recSetProfile;
  b.pane.recUpdateVideoRef = recUpdateVideoRef;
  b.pane.recUpdateAudioRef = recUpdateAudioRef;

  // A null pointer makes an empty function: that pass is skipped.
  CStreamSwitchCallbacks s;
  s.StreamCallback_Add = streamAdd;
  s.StreamCallback_Remove = streamRemove;
  s.LiveStream_SetProfile = liveSetProfile;
  // The wrapped callbacks need this test. A lambda around a null pointer would still make a
  // non-empty function, and calling it would jump to null. The plain assignments above need no
  // test, as a null function pointer already gives an empty function.
  if (liveGetVideoMask) s.LiveStream_GetVideoMask = [liveGetVideoMask](const GUID* d) { return static_cast<int>(liveGetVideoMask(d)); };
  if (liveGetAudioMask) s.LiveStream_GetAudioMask = [liveGetAudioMask](const GUID* d) { return static_cast<int>(liveGetAudioMask(d)); };
  s.LiveStream_ChangeVideoRef = liveChangeVideoRef;
  s.LiveStream_ChangeAudioRef = liveChangeAudioRef;
  if (liveApplyMasks) {
    // The switch holds masks as int and the host takes uint32_t. The cast keeps all 32 bits: a
    // mask with the top bit set is -2147483648 as int and reaches the host as 0x80000000.
    s.LiveStream_ApplyMasks = [liveApplyMasks](const GUID* d, bool check, int v, int a) {
      return liveApplyMasks(d, check, static_cast<uint32_t>(v), static_cast<uint32_t>(a));
    };
  }
  s.RecordedStream_SetProfile = recSetProfile;
  if (recGetVideoMask) {
    // The pointer is captured by value, so the lambda stays valid after this function returns.
    s.RecordedStream_GetVideoMask = [recGetVideoMask](const GUID* d, const GUID* st) {
      return static_cast<int>(recGetVideoMask(d, st));
    };
  }
  if (recGetAudioMask) {
    s.RecordedStream_GetAudioMask = [recGetAudioMask](const GUID* d, const GUID* st) {
      return static_cast<int>(recGetAudioMask(d, st));
    };
  }
  // Changing recorded references is given to the switch alone, unlike the live pair, which the
  // builder receives too.
  s.RecordedStream_ChangeVideoRef = recChangeVideoRef;
  s.RecordedStream_ChangeAudioRef = recChangeAudioRef;
  if (recApplyMasks) {
    s.RecordedStream_ApplyMasks = [recApplyMasks](const GUID* d, const GUID* st, bool check, int v, int a) {
      return recApplyMasks(d, st, check, static_cast<uint32_t>(v), static_cast<uint32_t>(a));
    };
  }
  // `s` is local and is handed over whole, so this must follow the last assignment; a callback set
  // after it would not reach the switch.
  m_switch.SetStreamCallbacks(s);
}

void CStreamViewOperation::SetLayoutCallbacks(PFN_Pane_RequestClose requestClose,
                                              PFN_StreamProfile_Select profileSelect) {
  m_builder.Callbacks().pane.requestClose = requestClose;
  m_builder.Callbacks().pane.profileSelect = profileSelect;
}

// EndLayout depends on these. With all three null it returns null, makes no pane and still uses up
// the description.
void CStreamViewOperation::SetPaneCallbacks(PFN_Pane_Find find, PFN_FloatingPane_Created created,
                                            PFN_FloatingPane_Register registerPane) {
  m_builder.Callbacks().paneFind = find;
  m_builder.Callbacks().floatingCreated = created;
  m_builder.Callbacks().floatingRegister = registerPane;
}

void CStreamViewOperation::SetPTZCapabilityCallback(PFN_PTZ_GetCapabilities getCapabilities) {
  m_builder.Callbacks().ptz.getCapabilities = getCapabilities;
}

void CStreamViewOperation::SetPTZMoveCallbacks(PFN_PTZ_Reserved1 reserved1, PFN_PTZ_Stop stop, PFN_PTZ_Move move) {
  CPTZCallbacks& p = m_builder.Callbacks().ptz;
  p.reserved1 = reserved1;
  p.stop = stop;
  p.move = move;
}

void CStreamViewOperation::SetPTZHomeCallbacks(PFN_PTZ_Reserved4 reserved4, PFN_PTZ_Reserved5 reserved5,
                                               PFN_PTZ_GoHome goHome) {
  CPTZCallbacks& p = m_builder.Callbacks().ptz;
  p.reserved4 = reserved4;
  p.reserved5 = reserved5;
  p.goHome = goHome;
}

void CStreamViewOperation::SetPTZLensCallbacks(PFN_PTZ_Reserved7 reserved7, PFN_PTZ_Lens lens) {
  m_builder.Callbacks().ptz.reserved7 = reserved7;
  m_builder.Callbacks().ptz.lens = lens;
}

void CStreamViewOperation::SetPTZPresetCallbacks(PFN_PTZ_GetPresets getPresets, PFN_PTZ_SetPreset setPreset,
                                                 PFN_PTZ_GoPreset goPreset) {
  CPTZCallbacks& p = m_builder.Callbacks().ptz;
  p.getPresets = getPresets;
  p.setPreset = setPreset;
  p.goPreset = goPreset;
}

void CStreamViewOperation::SetStreamBuffer(int enabled, const char16_t* folder) {
  m_builder.SetStreamBuffer(enabled, folder);
}

int CStreamViewOperation::BeginLayout(EM_LayoutOP_PaneKind kind, EM_LayoutOP_PaneType type, const GUID* identity,
                                      double time, int timeStatus, const char16_t* title1, const char16_t* title2,
                                      const char16_t* title3, int channelCount) {
  return m_builder.BeginLayout(kind, type, identity, time, timeStatus, title1, title2, title3, channelCount);
}

bool CStreamViewOperation::AddLayoutChannel(int layoutId, const GUID* device, const char16_t* address, int port,
                                            int channel, double begin, int beginStatus, double end, int endStatus,
                                            int option) {
  return m_builder.AddLayoutChannel(layoutId, device, address, port, channel, begin, beginStatus, end, endStatus,
                                    option);
}

QWidget* CStreamViewOperation::EndLayout(int layoutId, QWidget* parent, int singleCell, int layoutIndex,
                                         int startCell, bool alwaysCreate, const MOS_RECT* rect) {
  return m_builder.EndLayout(layoutId, parent, singleCell, layoutIndex, startCell, alwaysCreate, rect);
}

// Answers whether this one pane is the wanted one; it does not search through other panes. Type,
// identity and time must all match, and the result is the window the view reports, or null at the
// first difference.
QWidget* CStreamViewOperation::FindPane(EM_LayoutOP_PaneKind kind, QWidget* pane, EM_LayoutOP_PaneType type,
                                        const GUID* identity, double time, int timeStatus) {
  CPaneView_Operate* view = View(kind, pane);
  // The type is range checked first, so a value outside the known pane types cannot match,
  // whatever the document holds.
  if (view == nullptr || type < PANE_TYPE_DEVICE || type > PANE_TYPE_RECORDED) return nullptr;
  const CPaneDoc_Operate* doc = view->Document();
  if (doc->m_type != type) return nullptr;
  // A null identity stands for GUID_NULL and so matches a pane without identity. IsPaneGuid
  // differs: there a null identity is never a match.
  if (doc->m_identity != (identity != nullptr ? *identity : GUID_NULL)) return nullptr;
  if (!PaneTime_Matches(doc->m_time, time, timeStatus)) return nullptr;
  return view->PaneWindow();
}

// The lookup goes by widget alone. An unknown widget gives the kind with value zero, so use
// IsValidPane with a kind to be certain the pane exists.
EM_LayoutOP_PaneKind CStreamViewOperation::GetPaneKind(QWidget* pane) {
  CPaneView_Operate* view = PaneRegistry::Find(pane);
  return view != nullptr ? view->Document()->m_kind : EM_LayoutOP_PaneKind{};
}

EM_LayoutOP_PaneType CStreamViewOperation::GetPaneType(EM_LayoutOP_PaneKind kind, QWidget* pane) {
  CPaneView_Operate* view = View(kind, pane);
  return view != nullptr ? view->Document()->m_type : EM_LayoutOP_PaneType{};
}

// GUID_NULL is both the answer for an unknown pane and the identity of a pane that was begun
// without one.
GUID CStreamViewOperation::GetPaneGuid(EM_LayoutOP_PaneKind kind, QWidget* pane) {
  CPaneView_Operate* view = View(kind, pane);
  return view != nullptr ? view->Document()->m_identity : GUID_NULL;
}

// Either output may be null when the caller does not want it. On false neither is written, so the
// caller's old values remain.
bool CStreamViewOperation::GetPaneTime(EM_LayoutOP_PaneKind kind, QWidget* pane, double* time, int* timeStatus) {
  CPaneView_Operate* view = View(kind, pane);
  if (view == nullptr) return false;
  const COleDateTime& t = view->Document()->m_time;
  // The raw day number is copied whatever the status says; a caller should look at the status
  // before using the time.
  if (time != nullptr) *time = t.m_dt;
  if (timeStatus != nullptr) *timeStatus = static_cast<int>(t.GetStatus());
  return true;
}

// -1 means that no such pane exists; any other value is the view's own answer.
int CStreamViewOperation::FindFreeCells(EM_LayoutOP_PaneKind kind, QWidget* pane, int wanted, int* cells,
                                        int capacity, int start, bool includeUsed) {
  CPaneView_Operate* view = View(kind, pane);
  return view != nullptr ? view->FindFreeCells(wanted, cells, capacity, start, includeUsed) : -1;
}

bool CStreamViewOperation::IsPaneType(EM_LayoutOP_PaneKind kind, QWidget* pane, EM_LayoutOP_PaneType type) {
  CPaneView_Operate* view = View(kind, pane);
  return view != nullptr && view->Document()->m_type == type;
}

bool CStreamViewOperation::IsPaneGuid(EM_LayoutOP_PaneKind kind, QWidget* pane, const GUID* identity) {
  CPaneView_Operate* view = View(kind, pane);
  return view != nullptr && identity != nullptr && view->Document()->m_identity == *identity;
}

bool CStreamViewOperation::IsPaneTime(EM_LayoutOP_PaneKind kind, QWidget* pane, double time, int timeStatus) {
  CPaneView_Operate* view = View(kind, pane);
  return view != nullptr && PaneTime_Matches(view->Document()->m_time, time, timeStatus);
}

bool CStreamViewOperation::IsValidPane(EM_LayoutOP_PaneKind kind, QWidget* pane) { return View(kind, pane) != nullptr; }

bool CStreamViewOperation::IsPaneClosing(EM_LayoutOP_PaneKind kind, QWidget* pane) {
  CPaneView_Operate* view = View(kind, pane);
  return view != nullptr && view->m_closing;
}

// Any nonzero `hidden` counts as hidden. An unknown pane answers 0, and so can a successful call,
// so the result does not show that the pane exists.
int CStreamViewOperation::ResyncStreams(EM_LayoutOP_PaneKind kind, QWidget* pane, uint8_t hidden,
                                        uint16_t mediaFlags) {
  CPaneView_Operate* view = View(kind, pane);
  return view != nullptr ? view->Resync(hidden != 0, mediaFlags) : 0;
}

bool CStreamViewOperation::SetCell(EM_LayoutOP_PaneKind kind, QWidget* pane, int cell, const GUID* device,
                                   const char16_t* address, int port, int channel, int option) {
  CPaneView_Operate* view = View(kind, pane);
  return view != nullptr && view->SetCell(cell, device, address, port, channel, option);
}

bool CStreamViewOperation::CloseAllCells(EM_LayoutOP_PaneKind kind, QWidget* pane) {
  CPaneView_Operate* view = View(kind, pane);
  return view != nullptr && view->CloseAllCells();
}

bool CStreamViewOperation::CloseCell(EM_LayoutOP_PaneKind kind, QWidget* pane, int cell, const GUID*,
                                     const char16_t*, int, int) {
  // What the cell holds is released, whatever device and channel the caller names.
  CPaneView_Operate* view = View(kind, pane);
  // Only the cell index counts. After SwapCells, a caller must therefore pass the index where the
  // channel is now.
  return view != nullptr && view->CloseCell(cell);
}

bool CStreamViewOperation::SwapCells(EM_LayoutOP_PaneKind kind, QWidget* pane, int cellA, int cellB) {
  CPaneView_Operate* view = View(kind, pane);
  return view != nullptr && view->SwapCells(cellA, cellB);
}

// Both title calls end in the same view method. This one passes no old text and false;
// ReplaceTitlePart passes the old text and true.
bool CStreamViewOperation::SetTitlePart(EM_LayoutOP_PaneKind kind, QWidget* pane, int part, const char16_t* text) {
  CPaneView_Operate* view = View(kind, pane);
  return view != nullptr && view->SetTitlePart(part, text, nullptr, false);
}

bool CStreamViewOperation::ReplaceTitlePart(EM_LayoutOP_PaneKind kind, QWidget* pane, int part,
                                            const char16_t* newText, const char16_t* oldText) {
  CPaneView_Operate* view = View(kind, pane);
  return view != nullptr && view->SetTitlePart(part, newText, oldText, true);
}

// As in FindFreeCells, -1 is the answer for an unknown pane.
int CStreamViewOperation::ReleaseCellViewers(EM_LayoutOP_PaneKind kind, QWidget* pane, const GUID* device,
                                             int channel) {
  CPaneView_Operate* view = View(kind, pane);
  return view != nullptr ? view->ReleaseCellViewers(device, channel) : -1;
}

QWidget* Mdi_GetActiveView(QWidget* mainWindow) {
  if (mainWindow == nullptr) return nullptr;
  // findChild searches the whole tree below the main window, so the MDI area need not be a direct
  // child. With several areas, the first one found decides.
  auto* area = mainWindow->findChild<QMdiArea*>();
  if (area == nullptr) return nullptr;
  QMdiSubWindow* child = area->activeSubWindow();
  if (child == nullptr) return nullptr;
  // A subwindow without an inner widget gives null here, which the caller has to expect as well.
  return child->widget();
}
