// Viewer routing, the close and viewer-request queues, queued work and the start-up loading.
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include <algorithm>

#include "device/DeviceLists.h"
#include "shell/MainFrame.h"

// Finds, counts, closes and updates the viewer panes, which are either fixed views inside the MDI
// area or floating panes listed in m_floating. Closes and stream requests are first put in a queue
// under its own lock and then announced with a WM_MAINFRAME_WORK message; OnWork later empties the
// queue. Searches go through WalkViewers, which gives a snapshot, so no list lock is held while
// the live view is called. Queued and listed windows are held as QPointer, which turns null when
// the widget is destroyed. The two load functions at the end fill the device manager from the
// stored lists.
void CMainFrame::QueueViewerClose(int kind, QWidget* window) {
  if (window == nullptr) return;
  {
    std::lock_guard lock(m_closeQueueLock);
    m_closeQueue.push_back({kind, QPointer<QWidget>(window)});
  }
  PostMessageToSelf(WM_MAINFRAME_WORK, MAINFRAME_WORK_CLOSE_VIEWERS, 0);
}

std::vector<QWidget*> CMainFrame::FixedViews() {
  std::vector<QWidget*> views;
  // Stacking order puts the topmost window last, so the reverse walk below goes from top to
  // bottom. With A, B, C stacked upwards and B active, the result is B, C, A.
  if (m_mdi == nullptr) return views;
  // From the active child frame on, then the others in their order.
  const QList<QMdiSubWindow*> all = m_mdi->subWindowList(QMdiArea::StackingOrder);
  QMdiSubWindow* active = m_mdi->activeSubWindow();
  if (active != nullptr && active->widget() != nullptr) views.push_back(active->widget());
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (*it == active || (*it)->widget() == nullptr) continue;
    // The result holds the inner widgets, not their MDI frames; ProcessViewerCloseQueue has to
    // look the frame up again to close it.
    views.push_back((*it)->widget());
  }
  return views;
}

// Returns the panes newest first, since AddFloatingPane appends. Entries whose pane has been
// destroyed read as null and are skipped. The result is a copy, so callers can work on it after
// the lock is released.
std::vector<QWidget*> CMainFrame::FloatingPanes() {
  std::lock_guard lock(m_floatingLock);
  std::vector<QWidget*> panes;
  for (auto it = m_floating.rbegin(); it != m_floating.rend(); ++it) {
    if (*it != nullptr) panes.push_back(it->data());
  }
  return panes;
}

// Fixed views come first, starting with the active one, then the floating panes that the live view
// still accepts. FindViewer returns the first match, so this order decides which of several equal
// viewers wins.
std::vector<CViewerRef> CMainFrame::WalkViewers() {
  std::vector<CViewerRef> viewers;
  if (m_liveView == nullptr) return viewers;
  for (QWidget* view : FixedViews()) viewers.push_back({PANE_KIND_FIXED, view});
  for (QWidget* pane : FloatingPanes()) {
    if (m_liveView->IsValidPane(PANE_KIND_FLOATING, pane)) viewers.push_back({PANE_KIND_FLOATING, pane});
  }
  return viewers;
}

void CMainFrame::QueueCloseAllViewers() {
  // The kind of a fixed view can only be asked from the live view, so without one just the
  // floating panes are queued.
  if (m_liveView != nullptr) {
    for (QWidget* view : FixedViews()) QueueViewerClose(m_liveView->GetPaneKind(view), view);
  }
  for (QWidget* pane : FloatingPanes()) QueueViewerClose(PANE_KIND_FLOATING, pane);
}

void CMainFrame::ProcessViewerCloseQueue() {
  std::vector<CDiscardedWndData> records;
  {
    std::lock_guard lock(m_closeQueueLock);
    // Swapping empties the queue in one step and frees the lock before any window closes. A close
    // that queues another viewer then neither waits for this lock nor changes the vector being
    // walked; it lands in the next batch.
    records.swap(m_closeQueue);
  }
  for (const CDiscardedWndData& record : records) {
    QWidget* window = record.window.data();
    // The window may have gone since it was queued, perhaps through an earlier record of this same
    // batch.
    if (window == nullptr) continue;
    if (record.kind == PANE_KIND_FIXED) {
      for (QMdiSubWindow* sub : m_mdi != nullptr ? m_mdi->subWindowList() : QList<QMdiSubWindow*>()) {
        if (sub->widget() == window) sub->close();
      }
    } else if (record.kind == PANE_KIND_FLOATING) {
      {
        std::lock_guard lock(m_floatingLock);
        // The pane leaves the list before it closes, so it is no longer found even if closing
        // merely hides it. The lock ends first because close() runs event handlers at once, this
        // window's event filter included.
        std::erase_if(m_floating, [&](const QPointer<QWidget>& p) { return p == window; });
      }
      window->close();
    }
  }
}

void CMainFrame::PostViewerStreamData(int paneType, const GUID* paneIdentity, const COleDateTime* time,
                                      const GUID* device, int channel) {
  {
    std::lock_guard lock(m_requestQueueLock);
    CViewer_StreamData record;
    record.paneType = paneType;
    // The pointers are turned into values because the request is handled after this call has
    // returned. A null identity or device becomes GUID_NULL.
    record.identity = paneIdentity != nullptr ? *paneIdentity : GUID_NULL;
    // No time: the panes of any time (what the device service asks for a dropped device).
    record.anyTime = time == nullptr;
    record.time = time != nullptr ? *time : COleDateTime::NoTime();
    record.device = device != nullptr ? *device : GUID_NULL;
    record.channel = channel;
    m_requestQueue.push_back(record);
  }
  PostMessageToSelf(WM_MAINFRAME_WORK, MAINFRAME_WORK_VIEWER_STREAMS, 0);
}

// Releases the matching cells in every viewer that passes all filters. Type 0, a null or GUID_NULL
// identity and a null time each match any pane. GUID_NULL must count as "any" because OnWork
// passes the address of the stored identity, never a null pointer.
void CMainFrame::RouteViewerStreamData(int paneType, const GUID* paneIdentity, const COleDateTime* time,
                                       const GUID* device, int channel) {
  if (m_liveView == nullptr) return;
  for (const CViewerRef& v : WalkViewers()) {
    const auto kind = static_cast<EM_LayoutOP_PaneKind>(v.kind);
    if (paneType != 0 && !m_liveView->IsPaneType(kind, v.window, static_cast<EM_LayoutOP_PaneType>(paneType))) continue;
    if (paneIdentity != nullptr && *paneIdentity != GUID_NULL && !m_liveView->IsPaneGuid(kind, v.window, paneIdentity)) {
      continue;
    }
    if (time != nullptr && !m_liveView->IsPaneTime(kind, v.window, time->m_dt, time->GetStatus())) continue;
    m_liveView->ReleaseCellViewers(kind, v.window, device, channel);
  }
}

// Covers the same five types as GetViewerLimit, so a new limited type needs an entry in both.
// Other types get an empty key.
std::string CMainFrame::GetViewerLimitTextKey(int paneType) {
  switch (paneType) {
    case PANE_TYPE_DEVICE:
      return "Device_Msg_SupportMaxPane_Device";
    case PANE_TYPE_DEVICE_EVENT:
      return "Device_Msg_SupportMaxPane_DeviceEvent";
    case PANE_TYPE_DEVICE_LOGS:
      return "Device_Msg_SupportMaxPane_DeviceLogs";
    case PANE_TYPE_RECORDED:
      return "Device_Msg_SupportMaxPane_Recorded";
    case PANE_TYPE_LABEL:
      return "Device_Msg_SupportMaxPane_Label";
    default:
      return {};
  }
}

int CMainFrame::GetViewerLimit(int paneType) {
  switch (paneType) {
    case PANE_TYPE_DEVICE:
    case PANE_TYPE_LABEL:
      return 4;
    case PANE_TYPE_DEVICE_EVENT:
    case PANE_TYPE_DEVICE_LOGS:
    case PANE_TYPE_RECORDED:
      return 1;
    default:
      return 0;
  }
}

int CMainFrame::CountViewers(int paneType) {
  if (m_liveView == nullptr) return 0;
  int count = 0;
  for (QWidget* view : FixedViews()) {
    if (m_liveView->GetPaneType(PANE_KIND_FIXED, view) == paneType) ++count;
  }
  for (QWidget* pane : FloatingPanes()) {
    if (m_liveView->IsValidPane(PANE_KIND_FLOATING, pane) &&
        m_liveView->GetPaneType(PANE_KIND_FLOATING, pane) == paneType) {
      ++count;
    }
  }
  return count;
}

// Below the limit the answer is false. At the limit it is still false if the wanted viewer is
// already open, as no new one is needed: with one recorded viewer open and a limit of 1, asking
// for that viewer gives false and asking for another gives true. A type without a limit entry has
// limit 0, so it counts as reached unless a viewer is found.
bool CMainFrame::IsViewerLimitReached(int paneType, const GUID* identity, COleDateTime time) {
  if (CountViewers(paneType) < GetViewerLimit(paneType)) return false;
  int kind = 0;
  return FindViewer(paneType, identity, time, &kind) == nullptr;
}

QWidget* CMainFrame::FindViewer(int paneType, const GUID* identity, COleDateTime time, int* kind) {
  if (kind != nullptr) *kind = 0;
  if (m_liveView == nullptr) return nullptr;
  const auto type = static_cast<EM_LayoutOP_PaneType>(paneType);
  for (const CViewerRef& v : WalkViewers()) {
    const auto k = static_cast<EM_LayoutOP_PaneKind>(v.kind);
    if (!m_liveView->IsPaneType(k, v.window, type)) continue;
    // Types outside 1 to 5 are matched by type alone. Within the range the time is always
    // compared, even NoTime, which CloseViewers takes as "any time".
    if (paneType >= 1 && paneType <= 5) {
      if (!m_liveView->IsPaneGuid(k, v.window, identity)) continue;
      if (!m_liveView->IsPaneTime(k, v.window, time.m_dt, time.GetStatus())) continue;
    }
    // The kind is written only on a match; otherwise it keeps the 0 set at the start.
    if (kind != nullptr) *kind = v.kind;
    return v.window;
  }
  return nullptr;
}

// Only queues the matching viewers; they close when the queue is processed. Type 0 is no wildcard
// here, unlike in RouteViewerStreamData, because the type is compared for equality.
void CMainFrame::CloseViewers(int paneType, const GUID* identity, COleDateTime time) {
  if (m_liveView == nullptr) return;
  const bool anyTime = time == COleDateTime::NoTime();
  for (const CViewerRef& v : WalkViewers()) {
    const auto k = static_cast<EM_LayoutOP_PaneKind>(v.kind);
    // Floating panes are closed only for types 1 to 5; for other types just the fixed views are
    // considered.
    if (v.kind == PANE_KIND_FLOATING && (paneType < 1 || paneType > 5)) continue;
    if (m_liveView->GetPaneType(k, v.window) != paneType) continue;
    if (identity != nullptr && *identity != GUID_NULL && !m_liveView->IsPaneGuid(k, v.window, identity)) continue;
    if (!anyTime && !m_liveView->IsPaneTime(k, v.window, time.m_dt, time.GetStatus())) continue;
    QueueViewerClose(v.kind, v.window);
  }
}

void CMainFrame::ReplaceViewerTitlePart(int paneType, const GUID* identity, const COleDateTime* time, int part,
                                        const char16_t* newText, const char16_t* oldText) {
  if (m_liveView == nullptr) return;
  for (const CViewerRef& v : WalkViewers()) {
    const auto k = static_cast<EM_LayoutOP_PaneKind>(v.kind);
    if (paneType != 0 && !m_liveView->IsPaneType(k, v.window, static_cast<EM_LayoutOP_PaneType>(paneType))) continue;
    // A null identity matches any pane, but GUID_NULL is compared like any other value, unlike in
    // CloseViewers.
    if (identity != nullptr && !m_liveView->IsPaneGuid(k, v.window, identity)) continue;
    if (time != nullptr && !m_liveView->IsPaneTime(k, v.window, time->m_dt, time->GetStatus())) continue;
    m_liveView->ReplaceTitlePart(k, v.window, part, newText, oldText);
  }
}

void CMainFrame::AddFloatingPane(QWidget* pane) {
  if (pane == nullptr || m_liveView == nullptr) return;
  // Only a live floating view of the live view is listed; the window is checked before use.
  if (!m_liveView->IsValidPane(PANE_KIND_FLOATING, pane)) return;
  const MOS_RuntimeClass* floating =
      m_setup.plugins.mos.getRuntimeClass ? m_setup.plugins.mos.getRuntimeClass(PANE_KIND_FLOATING, false) : nullptr;
  // The class check applies only if the plugin supplies a class with a meta object. inherits()
  // also accepts the class itself.
  if (floating != nullptr && floating->metaObject != nullptr && !pane->metaObject()->inherits(floating->metaObject)) {
    return;
  }
  // The duplicate check and the append share one lock, so two calls cannot both list the same
  // pane.
  std::lock_guard lock(m_floatingLock);
  for (const QPointer<QWidget>& listed : m_floating) {
    if (listed == pane) return;
  }
  m_floating.emplace_back(pane);
  pane->installEventFilter(this);  // its close button queues its close

}

namespace {

// Items of a drain keep their pacing, but the UI thread never sleeps between them: a timer
// brings the next one.
constexpr int kLabelResultPaceMs = 1;
constexpr int kViewerRequestPaceMs = 10;

}  // namespace

void CMainFrame::OnWork(int kind) {
  switch (kind) {
    case MAINFRAME_WORK_EXIT:
      QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
      break;
    case MAINFRAME_WORK_CLOSE_VIEWERS:
      ProcessViewerCloseQueue();
      break;
    case MAINFRAME_WORK_LABEL_RESULTS: {
      // A drain already under way takes this one in its turn.
      if (!m_labelResultPace.isActive()) DrainLabelResult();
      break;
    }
    case MAINFRAME_WORK_VIEWER_STREAMS: {
      if (!m_viewerRequestPace.isActive()) DrainViewerRequest();
      break;
    }
    default:
      break;
  }
}

void CMainFrame::DrainLabelResult() {
  CDeviceOperateData result;
  const int left = m_deviceManager->PopResult(result);
  if (result.m_category != 0 && m_liveView != nullptr) {
    auto* pane = static_cast<QWidget*>(result.m_paneWindow);
    const auto paneKind = static_cast<EM_LayoutOP_PaneKind>(result.m_paneKind);
    CDeviceIdentity identity;  // stays empty for a device that is gone meanwhile
    m_deviceManager->FindDeviceByGuid(result.m_deviceGuid, identity);
    const std::u16string address = QString::fromStdString(identity.m_address).toStdU16String();
    switch (result.m_opcode) {
      case OPERATE_CHANNEL_ADD:
        m_liveView->SetCell(paneKind, pane, result.m_position, &result.m_deviceGuid, address.c_str(),
                            identity.m_port, result.m_channel, result.m_extra);
        break;
      case OPERATE_CHANNEL_DELETE:
        m_liveView->CloseCell(paneKind, pane, result.m_position, &result.m_deviceGuid, address.c_str(),
                              identity.m_port, result.m_channel);
        break;
      case OPERATE_CHANNEL_DELETE_ALL:
        m_liveView->CloseAllCells(paneKind, pane);
        break;
      case OPERATE_CHANNEL_SWAP:
        m_liveView->SwapCells(paneKind, pane, result.m_position, result.m_secondPosition);
        break;
      default:
        break;
    }
  }
  if (left > 0) m_labelResultPace.start(kLabelResultPaceMs);
}

void CMainFrame::DrainViewerRequest() {
  CViewer_StreamData record;
  bool more = false;
  {
    std::lock_guard lock(m_requestQueueLock);
    if (m_requestQueue.empty()) return;
    record = m_requestQueue.front();
    m_requestQueue.erase(m_requestQueue.begin());
    more = !m_requestQueue.empty();
  }
  RouteViewerStreamData(record.paneType, &record.identity, record.anyTime ? nullptr : &record.time, &record.device,
                        record.channel);
  if (more) m_viewerRequestPace.start(kViewerRequestPaceMs);
}

int CMainFrame::LoadDevices(const std::string& path) {
  // Pruning comes before reading, so the devices are read from lists that are already pruned.
  DeviceLists_PruneLabelChannels(path);
  std::vector<CDeviceListsDevice> devices;
  const int read = DeviceLists_ReadDevices(path, devices);
  if (read < 0) return read;
  const size_t first = std::min(devices.size(), static_cast<size_t>(kMaxDevices));
  for (size_t i = 0; i < first; ++i) {
    const GUID guid =
        m_deviceManager->AddDevice(new CDevice(devices[i].m_identity, devices[i].m_account), true, 0);
    // A device that got no GUID is skipped, as there is nothing to register the callbacks under;
    // the rest still load.
    if (guid == GUID_NULL) continue;
    m_deviceManager->AddDeviceStatusCallback(&guid, this);
    m_deviceManager->AddDeviceStreamCallback(&guid, this, nullptr);
  }
  // Returns the reader's result, not the number added, which can be lower because of the
  // kMaxDevices cap or skipped devices.
  return read;
}

int CMainFrame::LoadLabels(const std::string& path) {
  std::vector<std::unique_ptr<CLabel>> labels;
  const int read = DeviceLists_ReadLabels(path, labels);
  if (read < 0 || m_deviceManager->Labels() == nullptr) return read;
  const size_t first = std::min(labels.size(), static_cast<size_t>(kMaxLabels));
  // release() hands the label over as a raw pointer, so the vector no longer deletes it. Labels
  // beyond kMaxLabels stay owned by the vector and are freed on return.
  for (size_t i = 0; i < first; ++i) m_deviceManager->Labels()->AddLabel(labels[i].release(), 0);
  return read;
}
