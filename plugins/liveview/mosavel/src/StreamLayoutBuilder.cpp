#include "StreamLayoutBuilder.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <new>
#include <vector>

#include "FixedStreamView.h"
#include "FloatingStreamView.h"
#include "PaneRegistry.h"
#include "PaneView.h"
#include "foundation/Text.h"
#include "foundation/qt/PostedCalls.h"

namespace {

QString FromU16(const char16_t* text) { return text != nullptr ? QString::fromUtf16(text) : QString(); }

// A recorded stream ends at the slot's end when one is given (a recorded range); the rows of
// events and logs give a zero end and play on from their time.
template <class Slot>
int RecordedBound(const Slot& s) {
  return s.m_end.GetStatus() == COleDateTime::valid && s.m_end.m_dt != 0.0 && s.m_end.m_dt > s.m_begin.m_dt ? 1 : 0;
}

}  // namespace

CStreamLayoutBuilderProcess::CStreamLayoutBuilderProcess(IMOS_StreamOperate* operation,
                                                         IStreamLayout_OperateCallback* switchFace,
                                                         QWidget* mainWindow)
    : m_operation(operation), m_switchFace(switchFace), m_mainWindow(mainWindow) {}

// Affects panes built afterwards: CopyIntoView hands both values to each new view. A null folder
// clears the stored path.
void CStreamLayoutBuilderProcess::SetStreamBuffer(int enabled, const char16_t* folder) {
  std::lock_guard lock(m_mutex);
  m_bufferMode = enabled != 0;
  m_bufferFolder = folder != nullptr ? Text_Utf16ToUtf8(folder) : std::string();
}

int CStreamLayoutBuilderProcess::BeginLayout(EM_LayoutOP_PaneKind kind, EM_LayoutOP_PaneType type,
                                             const GUID* identity, double time, int timeStatus,
                                             const char16_t* title1, const char16_t* title2,
                                             const char16_t* title3, int channelCount) {
  std::lock_guard lock(m_mutex);
  // The addition is unsigned because a signed overflow would be undefined. Zero is skipped since
  // it is the failure result: a last id of 41 gives 42, and -1 gives 0 and therefore 1.
  int id = static_cast<int>(static_cast<uint32_t>(m_lastId) + 1u);
  if (id == 0) id = 1;
  // Advanced before the allocation, so an id whose entry could not be stored is not handed out
  // again by the next call.
  m_lastId = id;
  try {
    auto data = std::make_unique<CStreamLayoutData>();
    data->id = id;
    data->kind = kind;
    data->type = type;
    data->identity = identity != nullptr ? *identity : GUID_NULL;
    data->time = COleDateTime(time, static_cast<COleDateTime::DateTimeStatus>(timeStatus));
    data->titles[0] = FromU16(title1);
    data->titles[1] = FromU16(title2);
    data->titles[2] = FromU16(title3);
    // Slots start out null and are filled from the front by AddLayoutChannel. A negative count
    // gives no slots, so every later add to this layout returns false.
    data->channelSlots.resize(static_cast<size_t>(std::max(channelCount, 0)));
    m_pending.push_back(std::move(data));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return id;
}

// Puts the channel into the first free slot of the pending layout. Returns false for an unknown
// id, for a layout whose slots are all taken, and for a negative channel outside a label pane. The
// order of calls matters: a label pane's slot index is later used as its cell index.
bool CStreamLayoutBuilderProcess::AddLayoutChannel(int layoutId, const GUID* device, const char16_t* address,
                                                   int port, int channel, double begin, int beginStatus, double end,
                                                   int endStatus, int option) {
  std::lock_guard lock(m_mutex);
  // Searched from the newest entry back, as in TakeLocked, so both pick the same entry should an
  // id occur twice.
  for (size_t i = m_pending.size(); i-- > 0;) {
    CStreamLayoutData& data = *m_pending[i];
    if (data.id != layoutId) continue;
    if (channel < 0 && data.type != PANE_TYPE_LABEL) return false;
    for (auto& slot : data.channelSlots) {
      if (slot) continue;
      // The playback flag is 1 for the pane types from PANE_TYPE_DEVICE_EVENT through
      // PANE_TYPE_RECORDED, which relies on the order of the enum values.
      const uint8_t playback = data.type >= PANE_TYPE_DEVICE_EVENT && data.type <= PANE_TYPE_RECORDED ? 1 : 0;
      slot = std::make_unique<CStreamViewerData>(device != nullptr ? *device : GUID_NULL,
                                                 address != nullptr ? Text_Utf16ToUtf8(address) : std::string(),
                                                 port, channel, begin, beginStatus, end, endStatus, option,
                                                 playback);
      return true;
    }
    return false;
  }
  return false;
}

// The caller must hold m_mutex. Ownership is moved out before the erase, so the erase destroys
// only an empty pointer; null means that the id is not pending.
std::unique_ptr<CStreamLayoutData> CStreamLayoutBuilderProcess::TakeLocked(int id) {
  for (size_t i = m_pending.size(); i-- > 0;) {
    if (m_pending[i]->id != id) continue;
    std::unique_ptr<CStreamLayoutData> data = std::move(m_pending[i]);
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(i));
    return data;
  }
  return nullptr;
}

int CStreamLayoutBuilderProcess::GetPendingCount() {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_pending.size());
}

// The next BeginLayout continues from this value: setting 100 makes the next id 101.
void CStreamLayoutBuilderProcess::SetLastLayoutId(int id) {
  std::lock_guard lock(m_mutex);
  m_lastId = id;
}

void CStreamLayoutBuilderProcess::UpdateLayoutButtons(CPaneView_Operate& view) {
  CAdvMFCToolBar* toolbar = view.GetToolBar();
  if (toolbar == nullptr) return;
  const int n = view.Model().CountUsedCells();
  // A split is disabled when the next smaller one already has room for all used cells. With 5 used
  // cells the 9 split stays, because 5 <= 4 is false, while 16 and larger are disabled. Rules that
  // don't apply leave their button untouched; nothing is enabled again here.
  const struct {
    int id;
    bool disable;
  } rules[] = {{ID_STREAM_QUAD, n <= 1},     {ID_STREAM_SPLIT_9, n <= 4},   {ID_STREAM_SPLIT_16, n <= 9},
               {ID_STREAM_SPLIT_25, n <= 16}, {ID_STREAM_SPLIT_36, n <= 25}, {ID_STREAM_SPLIT_49, n <= 36},
               {ID_STREAM_SPLIT_64, n < 50}};
  for (const auto& r : rules) {
    if (r.disable) toolbar->EnableControl(r.id, 0);
  }
  toolbar->ApplyQueuedControls();
}

void CStreamLayoutBuilderProcess::AnnounceStreamSwitch(CPaneView_Operate& view,
                                                       IStreamLayout_OperateCallback* callback) {
  // Model() dereferences the document, so this check has to come first.
  if (view.Document() == nullptr) return;
  view.Model().NotifyStreamSwitch(STREAM_MEDIA_VIDEO | STREAM_MEDIA_AUDIO, callback, view.Sink(), false, false, -1);
}

void CStreamLayoutBuilderProcess::ApplyLayoutToView(CPaneView_Operate& view, const CStreamLayoutData& data) {
  view.CreateCellWindows(view.CellHost());
  CPaneDoc_Operate* doc = view.Document();
  if (doc == nullptr) return;
  doc->m_kind = data.kind;
  doc->m_type = data.type;
  doc->m_identity = data.identity;
  doc->m_time = data.time;
  for (int i = 0; i < 3; ++i) view.m_titleParts[i] = data.titles[i];
  view.ApplyTitle();
  CStreamLayoutManager& m = doc->m_layout;
  m.GetLayoutForChannels(static_cast<int>(data.channelSlots.size()));
  std::vector<const CStreamViewerData*> list;
  // Empty slots go in as null pointers, which keeps each later channel at its own position.
  for (const auto& slot : data.channelSlots) list.push_back(slot.get());
  m.SetCellsFromList(list);
  const int n = m.CountUsedCells();
  view.SetCellMessageTexts(view.Text("STREAM_VIEWER_MESSAGE_NOT_AVAILABLE"), view.Text("STREAM_VIEWER_MESSAGE_AVAILABLE"),
                           view.Text("STREAM_VIEWER_MESSAGE_CONNECTION"));
  for (int k = 0; k < CStreamLayoutManager::kCellCount; ++k) {
    int message = CAdvStatic::MessageConnection;
    // Cells from the used count on are marked not available. Below it, a label pane's cell without
    // a device is marked available, and the others show the connection message until their stream
    // arrives.
    if (k >= n) {
      message = CAdvStatic::MessageNotAvailable;
    } else if (data.type == PANE_TYPE_LABEL && m.IsCellDeviceEmpty(k)) {
      message = CAdvStatic::MessageAvailable;
    }
    view.ShowCellMessage(k, message);
  }
}

CPaneView_Operate* CStreamLayoutBuilderProcess::MakeFixedView() {
  if (!m_mainWindow) return nullptr;
  // The host's pane template makes the child frame and, inside this call, the view.
  const uint64_t before = PaneRegistry::FixedViewsMade();
  QEvent request(static_cast<QEvent::Type>(MOS_EVENT_FILE_NEW));
  QCoreApplication::sendEvent(m_mainWindow.data(), &request);
  if (PaneRegistry::FixedViewsMade() == before) return nullptr;
  return PaneRegistry::LastFixedView();
}

namespace {

// In place of "Connecting..." while no picture came; over the last picture once one did.
void ShowCellMessage(CAdvStatic& cell, const QString& text) {
  cell.SetMessageText(CAdvStatic::MessageConnection, text);
  cell.ShowMessageOverPicture(CAdvStatic::MessageConnection);
}

}  // namespace

void CStreamLayoutBuilderProcess::ShowStreamStopped(CPaneView_Operate& view, const GUID& stream,
                                                    const QString& reason, bool ended) {
  GUID shown{};
  view.Model().GetStreamGuid(&shown);
  if (shown != stream || stream == GUID_NULL) return;
  const QString text = ended ? view.Text("STREAM_VIEWER_MESSAGE_ENDED") : reason;
  const int used = view.Model().CountUsedCells();
  for (int k = 0; k < used; ++k) {
    if (CAdvStatic* cell = view.GetCellWindow(k)) ShowCellMessage(*cell, text);
  }
}

void CStreamLayoutBuilderProcess::ShowVideoLoss(CPaneView_Operate& view, const GUID& device, int channel,
                                                bool lost) {
  GUID shown{};
  view.Model().GetStreamGuid(&shown);
  if (shown != GUID_NULL || device == GUID_NULL) return;
  std::vector<int> cells;
  view.Model().FindDeviceCells(cells, &device, channel);
  for (int k : cells) {
    CAdvStatic* cell = view.GetCellWindow(k);
    if (cell == nullptr) continue;
    if (lost) {
      ShowCellMessage(*cell, view.Text("STREAM_VIEWER_MESSAGE_VIDEO_LOSS"));
      continue;
    }
    // Back: the next picture shows, and until one comes the cell waits for it as before.
    cell->SetMessageText(CAdvStatic::MessageConnection, view.Text("STREAM_VIEWER_MESSAGE_CONNECTION"));
    cell->ShowMessage(CAdvStatic::MessageConnection);
    cell->Surface().SetMessage({});
  }
}

void CStreamLayoutBuilderProcess::CopyIntoView(CPaneView_Operate& view, QWidget* parent) {
  // A recorded stream's end or refusal, and a channel's video loss, arrive on a device-service
  // thread while the sink is subscribed, so while its view (and the view's cell host) lives; the
  // cells change on the UI thread, once the pane is found again among the live ones (the call is
  // dropped when the host went first).
  QWidget* window = view.PaneWindow();
  QObject* host = view.CellHost();
  const EM_LayoutOP_PaneKind kind = view.ViewKind();
  // One poster per cell host, a child of it: gone with it, and the calls still queued with it.
  auto* calls = host != nullptr ? host->findChild<CPostedCalls*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  if (calls == nullptr && host != nullptr) calls = new CPostedCalls(host);
  auto onPane = [window, calls, kind](std::function<void(CPaneView_Operate&)> show) {
    if (calls == nullptr) return;
    calls->Post([window, kind, show = std::move(show)] {
      if (CPaneView_Operate* found = PaneRegistry::Find(window, kind)) show(*found);
    });
  };
  view.FrameSink().SetStreamStoppedNotify([onPane](const GUID& stream, const std::string& reason, bool ended) {
    onPane([stream, text = QString::fromStdString(reason), ended](CPaneView_Operate& found) {
      ShowStreamStopped(found, stream, text, ended);
    });
  });
  view.FrameSink().SetVideoLossNotify([onPane](const GUID& device, int channel, bool lost) {
    onPane([device, channel, lost](CPaneView_Operate& found) { ShowVideoLoss(found, device, channel, lost); });
  });
  view.SetPTZCallbacks(m_callbacks.ptz);
  view.m_host = m_callbacks.pane;
  view.m_operate = m_operation;
  view.m_switch = m_switchFace;
  view.m_bufferMode = m_bufferMode;
  view.m_bufferFolder = m_bufferFolder;
  view.m_parentWindow = parent;
  view.ApplyViewSettings();
}

// The two requests are independent and run in this order, so when both are given the layout index
// decides what remains. A negative singleCell or a layoutIndex of -1 skips its part; with both
// skipped the pane stays as it is.
void CStreamLayoutBuilderProcess::ApplyPaneLayout(CPaneView_Operate& view, int singleCell, int layoutIndex,
                                                  int startCell) {
  if (singleCell >= 0) {
    view.Model().SetLayout(0, singleCell);
    view.ArrangeNow(true);
    view.RefreshPTZButton();
    AnnounceStreamSwitch(view, m_switchFace);
  }
  if (layoutIndex != -1) {
    view.Model().SetLayout(layoutIndex, startCell);
    view.ArrangeNow(true);
    view.RefreshPTZButton();
    AnnounceStreamSwitch(view, m_switchFace);
  }
}

void CStreamLayoutBuilderProcess::StartStreams(CPaneView_Operate& view, const CStreamLayoutData& data,
                                               std::vector<GUID>& subscribe) {
  const CPaneHostCallbacks& cb = m_callbacks.pane;
  CStreamLayoutManager& m = view.Model();
  auto note = [&](const GUID& device) {
    if (std::find(subscribe.begin(), subscribe.end(), device) == subscribe.end()) subscribe.push_back(device);
  };
  const auto used = [&](const std::unique_ptr<CStreamViewerData>& s) {
    return s && s->m_used != 0 && s->m_device != GUID_NULL;
  };
  switch (data.type) {
    case PANE_TYPE_DEVICE: {
      if (data.channelSlots.empty()) return;
      const int option = data.channelSlots[0] ? data.channelSlots[0]->m_option : -1;
      if (cb.liveStart(&data.identity, option, -1, false)) {
        // The whole-device start took one reference per channel: the cells hold them.
        for (int k = 0; k < CStreamLayoutManager::kCellCount; ++k) {
          GUID device{};
          m.GetCellDeviceGuid(&device, k);
          if (device == data.identity && m.GetCellChannel(k) >= 0) m.NoteHeldReference(k, STREAM_MEDIA_VIDEO, true);
        }
      }
      note(data.identity);
      return;
    }
    case PANE_TYPE_LABEL:
      for (size_t k = 0; k < data.channelSlots.size() && k < 32; ++k) {
        const auto& s = data.channelSlots[k];
        if (!used(s)) continue;
        if (cb.liveStart(&s->m_device, s->m_option, s->m_channel, true)) {
          m.NoteHeldReference(static_cast<int>(k), STREAM_MEDIA_VIDEO, true);
          note(s->m_device);
        }
      }
      return;
    default:
      break;
  }
  const bool ranged = data.type == PANE_TYPE_RECORDED || data.channelSlots.size() > 1;
  if (ranged) {
    for (const auto& s : data.channelSlots) {
      if (!used(s)) continue;
      GUID stream{};
      bool created = false;
      m_callbacks.recOpen(&stream, &s->m_device, s->m_begin.m_dt, s->m_begin.GetStatus(), s->m_end.m_dt,
                          s->m_end.GetStatus(), RecordedBound(*s), &created);
      if (stream == GUID_NULL) return;
      if (!m_callbacks.recStart(&s->m_device, &stream, s->m_option, created)) {
        if (created) m_callbacks.recRemove(&s->m_device, &stream, true);
        return;
      }
      m.SetStreamGuid(&stream);
      note(s->m_device);
      return;  // the first record in use only
    }
    return;
  }
  for (const auto& s : data.channelSlots) {
    if (!used(s)) continue;
    GUID stream{};
    m_callbacks.recOpenAndStart(&stream, &s->m_device, s->m_option, s->m_channel, s->m_begin.m_dt,
                                s->m_begin.GetStatus(), s->m_end.m_dt, s->m_end.GetStatus(), RecordedBound(*s));
    if (stream == GUID_NULL) continue;
    m.SetStreamGuid(&stream);
    note(s->m_device);
  }
}

QWidget* CStreamLayoutBuilderProcess::EndLayout(int layoutId, QWidget* parent, int singleCell, int layoutIndex,
                                                int startCell, bool alwaysCreate, const MOS_RECT* rect) {
  std::lock_guard lock(m_mutex);
  // Removed once found, whatever the outcome.
  std::unique_ptr<CStreamLayoutData> data = TakeLocked(layoutId);
  if (!data) return nullptr;
  const CBuilderCallbacks& cb = m_callbacks;
  // Checked before any window exists, so a missing callback leaves no half-built pane. The layout
  // has already left the queue, and the caller has to begin again.
  if (cb.paneFind == nullptr || cb.floatingCreated == nullptr || cb.floatingRegister == nullptr ||
      cb.pane.streamAdd == nullptr || cb.liveChangeVideoRef == nullptr || cb.liveChangeAudioRef == nullptr ||
      cb.pane.liveStart == nullptr || cb.liveSetProfile == nullptr || cb.recOpen == nullptr ||
      cb.recRemove == nullptr || cb.recOpenAndStart == nullptr || cb.recStart == nullptr ||
      cb.recSetProfile == nullptr) {
    return nullptr;
  }

  if (!alwaysCreate) {
    QWidget* fixed = nullptr;
    QWidget* floating = nullptr;
    // A pane that already shows this content is reused: it gets the requested layout and stream
    // profile, and the queued channels are not applied to its cells.
    if (cb.paneFind(data->type, &data->identity, data->time.m_dt, data->time.GetStatus(), &fixed, &floating)) {
      CPaneView_Operate* views[2] = {PaneRegistry::Find(fixed, PANE_KIND_FIXED),
                                     PaneRegistry::Find(floating, PANE_KIND_FLOATING)};
      // The same content can be open both fixed and floating, and both views then follow the
      // request.
      for (CPaneView_Operate* view : views) {
        if (view != nullptr) ApplyPaneLayout(*view, singleCell, layoutIndex, startCell);
      }
      CPaneView_Operate* found = views[0] != nullptr ? views[0] : views[1];
      const auto firstUsed = std::find_if(data->channelSlots.begin(), data->channelSlots.end(), [](const auto& s) {
        return s && s->m_used != 0 && s->m_device != GUID_NULL;
      });
      switch (data->type) {
        case PANE_TYPE_DEVICE:
          if (!data->channelSlots.empty()) {
            cb.liveSetProfile(&data->identity, data->channelSlots[0] ? data->channelSlots[0]->m_option : -1);
          }
          break;
        case PANE_TYPE_LABEL:
          for (const auto& s : data->channelSlots) {
            if (s && s->m_used != 0 && s->m_device != GUID_NULL) cb.liveSetProfile(&s->m_device, s->m_option);
          }
          break;
        default:
          if (firstUsed != data->channelSlots.end() && found != nullptr) {
            GUID stream{};
            found->Model().GetStreamGuid(&stream);
            cb.recSetProfile(&(*firstUsed)->m_device, &stream, (*firstUsed)->m_option);
          }
          break;
      }
      // Prefers a window that has a registered view, fixed before floating. If neither has one,
      // the window reported by the host is returned as it is.
      return views[0] != nullptr ? fixed : views[1] != nullptr ? floating : (fixed != nullptr ? fixed : floating);
    }
  }

  CPaneView_Operate* view = nullptr;
  CFloatingStreamView* floatingView = nullptr;
  if (data->kind == PANE_KIND_FIXED) {
    view = MakeFixedView();
    if (view == nullptr) return nullptr;
  } else if (data->kind == PANE_KIND_FLOATING) {
    floatingView = new (std::nothrow) CFloatingStreamView();
    if (floatingView == nullptr) return nullptr;
    const MOS_RECT place = rect != nullptr ? *rect : MOS_RECT{0, 0, 300, 200};
    if (!floatingView->Create(parent, cb.floatingCreated, place)) {
      // Not yet known to the registration callback at this point, so the view is deleted here.
      delete floatingView;
      return nullptr;
    }
    view = floatingView;
  } else {
    return nullptr;
  }

  CopyIntoView(*view, parent);
  ApplyLayoutToView(*view, *data);
  view->InitialUpdate();
  // Registered only once the view has its data, cells and initial update.
  if (floatingView != nullptr) cb.floatingRegister(floatingView);

  std::vector<GUID> subscribe;
  StartStreams(*view, *data, subscribe);

  UpdateLayoutButtons(*view);
  QWidget* window = view->PaneWindow();
  window->show();
  view->ApplyTitle();
  window->update();
  // The requested layout is applied after the streams have started, so the switch it announces
  // concerns running streams.
  ApplyPaneLayout(*view, singleCell, layoutIndex, startCell);
  view->RefreshPTZButton();
  // Subscribed only after every start, so no frame comes before the cells are set.
  for (const GUID& device : subscribe) cb.pane.streamAdd(&device, view->Sink());
  return window;
}
