// The SDK's device-event handlers and the device manager's worker threads.
#include "device/DeviceThreads.h"

#include <algorithm>
#include <system_error>

#include "device/Device.h"
#include "device/DeviceManager.h"
#include "foundation/Trace.h"
#include "foundation/Thread.h"

namespace {

// Turns SDK callbacks and manager requests into work on long-lived threads. Handlers get the
// device as their context pointer and either pass the event to it, queue a lost connection or
// deliver a log list. The reconnect thread connects due devices, the disconnect thread drains the
// dropped queue, the data thread serves log and recording requests, and the termination thread
// frees removed devices once they have closed. Each thread sleeps on its own event set, where
// event 0 means stop. The registry lock guards the device list, while the dropped queue and the
// termination list have locks of their own.
uint32_t TickDiff(uint32_t a, uint32_t b) { return a >= b ? a - b : b - a; }

COleDateTime ToDateTime(const linkvane::DateTime& time) {
  // The invalid status has to go with the value, because 0.0 alone would read as a real date.
  if (!time.IsValid()) return COleDateTime(0.0, COleDateTime::invalid);
  COleDateTime value(time.Year(), time.Month(), time.Day(), time.Hour(), time.Minute(), time.Second());
  return value;
}

}  // namespace

void PeerEvent_ErrorOccurred(void* context, const linkvane::ErrorEventArgs& args) {
  if (auto* device = static_cast<CDevice*>(context)) device->OnErrorOccurred(args.Error.Message().ToNative());
}

// Runs on an SDK thread, so it only queues the loss and leaves the handling to the disconnect
// thread. The connection number goes with it, so that ProcessDisconnection can tell a loss of the
// current connection from one of a connection already replaced.
void PeerEvent_DisConnectionOccurred(void* context, const linkvane::DisConnectionEventArgs&) {
  auto* device = static_cast<CDevice*>(context);
  if (device == nullptr || device->GetManager() == nullptr) return;
  device->GetManager()->QueueDroppedDevice(device->GetGUID(), device->GetLostConnection());
}

void PeerEvent_VideoLossChanged(void* context, const linkvane::VideoLossEventArgs& args) {
  if (auto* device = static_cast<CDevice*>(context)) {
    device->OnVideoLossChanged(args.Active.Items(), args.Deactive.Items());
  }
}

void PeerEvent_VideoMotionChanged(void* context, const linkvane::VideoMotionEventArgs& args) {
  if (auto* device = static_cast<CDevice*>(context)) {
    device->OnChannelEvents(args.Active.Items(), DEVICE_STATUS_MOTION_START, args.Deactive.Items(),
                            DEVICE_STATUS_MOTION_STOP);
  }
}

void PeerEvent_RecordStatusChanged(void* context, const linkvane::RecordStatusEventArgs& args) {
  if (auto* device = static_cast<CDevice*>(context)) device->OnRecordStatusChanged(args.Channel);
}

// Second half of a log request: ProcessDataRequest(0) only sends it, and this handler delivers the
// answer and then frees slot 0. Entries are converted to the manager's own type first, so the
// service never sees SDK objects.
void PeerEvent_LogListOccurred(void* context, const linkvane::LogListEventArgs& args) {
  auto* device = static_cast<CDevice*>(context);
  if (device == nullptr || device->GetManager() == nullptr) return;
  CDeviceManager* manager = device->GetManager();
  IDeviceDataService* service = manager->GetDataService();
  CDeviceReportInfo info;
  if (service == nullptr || !manager->GetReportInfo(device, info)) return;
  std::vector<CDeviceLogEntry> entries;
  entries.reserve(static_cast<size_t>(args.LogList.Count()));
  for (const linkvane::PeerLog& log : args.LogList.Items()) {
    CDeviceLogEntry entry;
    entry.time = ToDateTime(log.Time);
    entry.type = log.Type;
    // Channel -1 marks an entry that belongs to no channel; 0 would name the first one.
    entry.channel = log.HasChannel ? log.Channel : -1;
    entry.playable = log.Playable;
    entries.push_back(entry);
  }
  service->DeliverLogList(info, entries);
  service->ClearRequest(0, info.guid);
}

const CPeerEventHandlers& PeerEvent_DeviceHandlers() {
  // Filled by position, so the order here must match the fields of CPeerEventHandlers. The table
  // is static, so the returned reference stays valid after the call.
  static const CPeerEventHandlers handlers{PeerEvent_ErrorOccurred,       PeerEvent_DisConnectionOccurred,
                                           PeerEvent_VideoLossChanged,    PeerEvent_VideoMotionChanged,
                                           PeerEvent_RecordStatusChanged, PeerEvent_LogListOccurred};
  return handlers;
}

// ---- threads ----

namespace {

template <class Body>
void StartWorker(const CDeviceRuntime& runtime, COrlaThread& thread, const char* name, Body body) {
  // A thread that is already running is left alone, so starting twice does no harm. After a failed
  // start the thread stays unjoinable: StopWorker then skips it and a later start tries again.
  if (thread.joinable()) return;
  try {
    thread = runtime.startThread(std::move(body));
  } catch (const std::system_error&) {
    Trace_Format("[CDeviceManager] the %s thread could not be started\n", name);
  }
}

// The order matters: the stop event stays set until the thread has been joined, because a loop may
// see it first in an inner pause and again in its main wait. Resetting it afterwards lets a
// restarted thread run instead of stopping at once.
void StopWorker(COrlaThread& thread, CClockEvents& events) {
  if (!thread.joinable()) return;
  events.Set(0);
  thread.join();
  events.Reset(0);
}

// Bit mask for Wait with only bit 0 set, which is the stop event. Pauses use it so that a work
// event doesn't cut them short and stays pending for the main wait.
constexpr uint32_t kStopOnly = 1u;

}  // namespace

void CDeviceManager::StartThreads() {
  StartWorker(*m_runtime, m_reconnectThread, "reconnect", [this] { ReconnectThreadProc(); });
  StartWorker(*m_runtime, m_disconnectThread, "disconnect", [this] { DisconnectThreadProc(); });
  StartWorker(*m_runtime, m_dataThread, "data", [this] { DataThreadProc(); });
  StartWorker(*m_runtime, m_terminationThread, "termination", [this] { TerminationThreadProc(); });
  StartLabelThread();
}

// Leaves the termination thread running, so removed devices can still be closed and freed;
// StopTerminationThread ends it separately.
void CDeviceManager::StopThreads() {
  StopWorker(m_reconnectThread, m_reconnectEvents);
  StopWorker(m_disconnectThread, m_disconnectEvents);
  StopWorker(m_dataThread, m_dataEvents);
}

void CDeviceManager::StopTerminationThread() { StopWorker(m_terminationThread, m_terminationEvents); }

void CDeviceManager::SetFastReconnect() { m_reconnectEvents.Set(EV_WORK); }

void CDeviceManager::ReconnectThreadProc() {
  // Paired with Cleanup after the loop. Exits from the loop must therefore break and not return,
  // here and in the other thread procedures.
  linkvane::Peer::Startup();
  CDeviceClock& clock = *m_runtime->clock;
  const CDeviceTiming& timing = m_runtime->timing;
  uint32_t period = timing.normalPeriodMs;
  bool fast = false;
  int fastCount = 0;
  int fastLimit = 0;
  uint32_t previous = clock.GetTickCount();
  for (;;) {
    // Each turn of the loop in the fast phase uses up one of fastLimit short waits. With a limit
    // of 20, turns 1 to 20 use the fast period and turn 21 goes back to the normal one and clears
    // the counters.
    if (fast && fastCount < fastLimit) {
      period = timing.fastPeriodMs;
      ++fastCount;
    } else if (fast) {
      period = timing.normalPeriodMs;
      fast = false;
      fastCount = 0;
      fastLimit = 0;
    }
    const uint32_t now = clock.GetTickCount();
    const uint32_t elapsed = TickDiff(now, previous);
    // The time since the previous wait began is taken off the period. With a period of 30000, a
    // wait that ran in full gives elapsed 30000 and so a timeout of 0; the turn after that has
    // elapsed near 0 and waits 30000 again.
    const uint32_t timeout = elapsed >= period ? 0 : period - elapsed;
    previous = now;
    const int woken = m_reconnectEvents.Wait(timeout);
    if (woken == EV_STOP) break;
    // A fast request runs no pass itself. It restarts the count, even in the middle of a fast
    // phase, and goes back to compute a shorter wait; the pass comes when that wait runs out.
    if (woken == EV_WORK) {
      fast = true;
      fastLimit = timing.fastWaits;
      fastCount = 0;
      continue;
    }
    for (int start = 0; !ReconnectPass(start); ++start) {
      // A stop request ends the pause and the pass.
      if (m_reconnectEvents.Wait(timing.stepPauseMs, kStopOnly) == EV_STOP) break;
    }
    ++m_reconnectPasses;
  }
  linkvane::Peer::Cleanup();
}

// One step of a pass: tries at most one device, the first due one at or after start, and returns
// true when the pass is over. With three due devices, starts 0, 1 and 2 return false, false and
// true. One device a step lets the registry lock go between attempts.
bool CDeviceManager::ReconnectPass(int start) {
  CDevice* device = nullptr;
  CDeviceReportInfo info;
  CDeviceChannelList channels;
  bool last = false;
  {
    CAdvCriticalSectionLocker lock(&m_registryLock);
    const int size = static_cast<int>(m_devices.size());
    if (size == 0) return true;
    // A start past the end means devices were removed during the pass: it is complete. Going
    // back to the first slot would poll the first unconnected devices again and again and never
    // reach the last slot while they stay offline.
    if (start >= size) return true;
    if (start < 1) start = 0;
    const uint32_t now = m_runtime->clock->GetTickCount();
    int taken = -1;
    for (int i = start; i < size; ++i) {
      CDevice* candidate = m_devices[static_cast<size_t>(i)];
      if (candidate == nullptr || candidate->IsConnected()) continue;
      const uint32_t gap = candidate->GetRetryGap();
      // A gap of 0 means due at once. Otherwise the gap must have run out since the last retry
      // tick: with a gap of 1000, a device is passed over at 900 ms and taken at 1000.
      if (gap == 0 || TickDiff(now, candidate->GetRetryTick()) >= gap) {
        taken = i;
        break;
      }
    }
    // Must come before the return for "nothing due", or streams would not be polled once all
    // devices are connected. The device mutex is taken inside the registry lock; the opposite
    // order elsewhere could deadlock.
    if (start == 0) {
      // Once a pass: work that waits on a device worker that could not be started retries.
      for (CDevice* candidate : m_devices) {
        if (candidate == nullptr || !candidate->IsConnected()) continue;
        CAdvSyncObjectLocker deviceLock(&candidate->Mutex());
        if (IDeviceStreams* streams = candidate->GetStreams()) streams->Poll();
      }
    }
    if (taken < 0) return true;
    device = m_devices[static_cast<size_t>(taken)];
    last = taken == size - 1;
    // Connecting makes no blocking SDK call (the streams come up on the device's worker), so
    // the reports go out within the same hold of the registry lock: a modification, removal or
    // drop, which all take it, is reported after them and never before.
    if (!device->Connect()) return last;
    m_runtime->Pause("pass.connected", device);
    info = device->GetReportInfo();
    channels = device->CopyChannels();
    {
      // Listeners run on this thread with both the registry lock and the report list's lock held,
      // so a listener must not wait for another thread that needs either. All of them hear of the
      // connection before any hears of its channels.
      std::lock_guard reports(m_deviceReports);
      for (IDeviceOperateCallback* listener : m_deviceReports.Items()) {
        listener->OnDeviceConnectionOperate(CONNECT_STATE_CONNECTED, &info.guid, info.address.c_str(), info.port,
                                            info.alias.c_str());
      }
      for (const CDeviceChannel* channel : channels) {
        for (IDeviceOperateCallback* listener : m_deviceReports.Items()) {
          listener->OnDeviceChannelOperate(OPERATE_CHANNEL_ADD, &info.guid, info.address.c_str(), info.port,
                                           info.alias.c_str(), channel->m_index, channel->m_name.c_str());
        }
      }
    }
    DeviceChannel_DeleteList(channels);
  }
  return last;
}

void CDeviceManager::QueueDroppedDevice(const GUID& device, uint64_t connection) {
  {
    std::lock_guard lock(m_droppedLock);
    m_dropped.push_back({device, connection});
  }
  // Set after the entry is in the queue, so the woken thread finds it. A drop queued just as
  // ProcessDisconnection returns 0 still wakes the thread again.
  m_disconnectEvents.Set(EV_WORK);
}

void CDeviceManager::DisconnectThreadProc() {
  linkvane::Peer::Startup();
  for (;;) {
    const int woken = m_disconnectEvents.Wait(CDeviceClock::kInfinite);
    if (woken == EV_STOP) break;
    while (ProcessDisconnection() > 0) {
      if (m_disconnectEvents.Wait(m_runtime->timing.dropPauseMs, kStopOnly) == EV_STOP) break;
    }
  }
  linkvane::Peer::Cleanup();
}

// Handles one drop and returns how many were left when it was taken: with three queued, calls
// return 2, 1 and 0. The queue's lock is released before the registry lock is taken, so an SDK
// handler queueing a drop doesn't wait for registry work.
int CDeviceManager::ProcessDisconnection() {
  GUID guid;
  uint64_t connection;
  int remaining;
  {
    std::lock_guard lock(m_droppedLock);
    if (m_dropped.empty()) return 0;
    guid = m_dropped.front().device;
    connection = m_dropped.front().connection;
    m_dropped.pop_front();
    remaining = static_cast<int>(m_dropped.size());
  }
  // Stays true when the device is no longer registered, so its viewers are still released. Only
  // HandleConnectionLost can turn it false, and then the viewers keep running.
  bool handled = true;
  {
    // Under the registry lock, so the device cannot be removed and freed meanwhile. A drop of a
    // connection that a modification closed (and a reconnect replaced) leaves the device alone.
    CAdvCriticalSectionLocker lock(&m_registryLock);
    if (CDevice* device = FindDeviceLocked(&guid)) handled = device->HandleConnectionLost(connection);
  }
  if (handled && guid != GUID_NULL && m_host != nullptr) {
    m_host->PostViewerStreamData(IDeviceManagerHost::kPaneTypeDevice, &guid, nullptr, &guid, -1);
    m_host->PostViewerStreamData(IDeviceManagerHost::kPaneTypeLabel, nullptr, nullptr, &guid, -1);
  }
  return remaining;
}

int CDeviceManager::GetDroppedQueueSize() {
  std::lock_guard lock(m_droppedLock);
  return static_cast<int>(m_dropped.size());
}

void CDeviceManager::DataThreadProc() {
  linkvane::Peer::Startup();
  for (;;) {
    const int woken = m_dataEvents.Wait(CDeviceClock::kInfinite);
    if (woken == EV_STOP) break;
    if (woken == EV_WORK) ProcessDataRequest(0);
    if (woken == EV_WORK2) ProcessDataRequest(1);
  }
  linkvane::Peer::Cleanup();
}

bool CDeviceManager::RequestLogList(const GUID* device) {
  if (m_dataService == nullptr || device == nullptr) return false;
  // The slot is written before the event is set, because the data thread reads it as soon as it
  // wakes.
  m_dataService->SetRequest(0, *device);
  m_dataEvents.Set(EV_WORK);
  return true;
}

bool CDeviceManager::RequestRecordedList(const GUID* device) {
  if (m_dataService == nullptr || device == nullptr) return false;
  m_dataService->SetRequest(1, *device);
  m_dataEvents.Set(EV_WORK2);
  return true;
}

namespace {

// A slot that names no device: the zero GUID (answered) or all 0xFF bytes (never asked).
bool IsNoRequest(const GUID& guid) {
  if (guid == GUID_NULL) return true;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&guid);
  return std::all_of(bytes, bytes + sizeof(GUID), [](unsigned char b) { return b == 0xFF; });
}

}  // namespace

int CDeviceManager::ProcessDataRequest(int kind) {
  IDeviceDataService* service = m_dataService;
  if (service == nullptr || (kind != 0 && kind != 1)) return 1;
  const GUID requested = service->GetRequest(kind);
  if (IsNoRequest(requested)) {
    if (kind == 1) service->ClearRequest(1, requested);
    return 1;
  }
  CDeviceReportInfo info;
  // Set before the lookup, so an error for an unregistered device still carries the requested
  // GUID.
  info.guid = requested;
  bool found = false;
  bool ok = false;
  std::vector<CRecordedRange> ranges;
  CDevice* device = nullptr;
  {
    CAdvCriticalSectionLocker lock(&m_registryLock);
    device = FindDeviceLocked(&requested);
    if (device != nullptr) {
      found = true;
      info = device->GetReportInfo();
      device->Pin();  // not freed while the request runs below
    }
  }
  if (device != nullptr) {
    // The request waits for the recorder; the registry stays free meanwhile.
    ok = kind == 0 ? service->RequestLogList(*device) : service->GetRecordedList(*device, ranges);
    // From here on the device may be freed, so the code below uses only the copied info.
    device->Unpin();
  }
  if (kind == 0) {
    // The answer arrives as the log-list event, which clears the slot; a failure clears it here.
    if (!ok) {
      service->NotifyDataError(info, found ? "The log list request could not be sent to the recorder"
                                           : "The recorder is not registered");
      service->ClearRequest(0, requested);
    }
    return 1;
  }
  if (ok) {
    service->DeliverRecordedRanges(info, ranges);
  } else {
    service->NotifyDataError(info, found ? "The recorded ranges could not be fetched from the recorder"
                                         : "The recorder is not registered");
  }
  // Ranges are fetched within the call, so the slot is freed here on success and failure alike,
  // unlike a sent log request.
  service->ClearRequest(1, requested);
  return 1;
}

void CDeviceManager::TerminationThreadProc() {
  linkvane::Peer::Startup();
  for (;;) {
    const int woken = m_terminationEvents.Wait(CDeviceClock::kInfinite);
    if (woken == EV_STOP) break;
    ProcessTermination();
  }
  linkvane::Peer::Cleanup();
}

// Returns true once the device may be deleted. A close still running is waited for at most
// closePollMs, then left for the next cycle, so one slow device can't hold up the others for long.
bool CDeviceManager::CollectClosedDevice(CDevice* device) {
  if (!device->IsCloseFinished()) {
    // Whatever its exit code, an ended close thread has closed the device.
    if (!device->HasCloseThread() || !device->WaitCloseThread(m_runtime->timing.closePollMs)) return false;
  }
  // Free it only once no SDK handler can still be running on it.
  return device->HandlersReturned();
}

void CDeviceManager::ProcessTermination() {
  for (;;) {
    bool more;
    {
      CAdvCriticalSectionLocker lock(&m_terminationLock);
      const uint32_t now = m_runtime->clock->GetTickCount();
      // Stays at this value when no attempt is being timed, and the cast below then reports -1 as
      // the smallest and 0 as the largest. A single attempt running for 520 ms reports 520 for
      // both.
      uint32_t smallest = 0xFFFFFFFFu;
      uint32_t largest = 0;
      // Walks backwards, as the second sweep does, so that erasing slot i moves only slots already
      // visited.
      for (size_t i = m_terminating.size(); i-- > 0;) {
        CDevice* device = m_terminating[i];
        if (device == nullptr) {
          m_terminating.erase(m_terminating.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        if (!device->IsConnecting()) continue;
        const uint32_t diff = TickDiff(now, device->GetConnectStart());
        if (diff == 0) continue;
        smallest = std::min(smallest, diff);
        largest = std::max(largest, diff);
      }
      if (m_termination) {
        m_termination->OnTerminationProgress(static_cast<int>(m_terminating.size()), static_cast<int>(smallest),
                                             static_cast<int>(largest));
      }
      for (size_t i = m_terminating.size(); i-- > 0;) {
        CDevice* device = m_terminating[i];
        if (device == nullptr) {
          m_terminating.erase(m_terminating.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        if (CollectClosedDevice(device)) {
          // The device is still in the list here, hence the minus one: finishing two devices
          // reports 1 and then 0.
          if (m_termination) m_termination->OnTerminationFinished(static_cast<int>(m_terminating.size()) - 1);
          m_terminating.erase(m_terminating.begin() + static_cast<std::ptrdiff_t>(i));
          delete device;
          continue;
        }
        if (m_termination) {
          const CDeviceReportInfo info = device->GetReportInfo();
          m_termination->OnTerminationWaiting(static_cast<int>(m_terminating.size()), &info.guid,
                                              info.address.c_str(), info.port, info.alias.c_str());
        }
      }
      // Read under the lock, which is then released for the pause so that other threads can add
      // devices or ask for the count between cycles.
      more = !m_terminating.empty();
    }
    if (!more) return;
    // A stop request ends the cycles; the destructor reaps what is left.
    if (m_terminationEvents.Wait(m_runtime->timing.terminationCycleMs, kStopOnly) == EV_STOP) return;
  }
}

int CDeviceManager::GetTerminationCount() {
  CAdvCriticalSectionLocker lock(&m_terminationLock);
  return static_cast<int>(m_terminating.size());
}
