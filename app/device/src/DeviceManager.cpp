#include "device/DeviceManager.h"

#include <openssl/crypto.h>

#include <chrono>

#include "device/DeviceStreams.h"
#include "device/DeviceThreads.h"
#include "foundation/Trace.h"

// A null runtime is replaced by the default one, so m_runtime can be dereferenced everywhere else.
// The event members are built from its clock, so m_runtime must stay declared before them in the
// class: members are initialised in declaration order.
CDeviceManager::CDeviceManager(ITerminationProcessCallback* termination, const CDeviceRuntime* runtime)
    : m_runtime(runtime ? runtime : &CDeviceRuntime::Default()),
      m_reconnectEvents(*m_runtime->clock, {true, false}),
      m_disconnectEvents(*m_runtime->clock, {true, false}),
      m_dataEvents(*m_runtime->clock, {true, false, false}),
      m_terminationEvents(*m_runtime->clock, {true, false}) {
  m_termination = termination;
}

CDeviceManager::~CDeviceManager() {
  // The label thread goes first, after the operation under way: its operations use the
  // registries that the steps below empty.
  StopLabelThread();
  StopThreads();
  if (m_labels) m_labels->RemoveLabel(nullptr);
  // This puts the remaining devices on m_terminating, so it has to run while the termination
  // thread is still alive to work on them.
  RemoveAllDevices(false);
  // The listeners are dropped only now because the removal just above still reports to them.
  m_deviceReports.RemoveAll();
  StopTerminationThread();
  ReapRemainingDevices();
}

void CDeviceManager::ReapRemainingDevices() {
  // Devices the termination thread did not finish: wait for their close (bounded, then traced
  // and waited on, since a running close thread uses the device) and for their SDK handlers.
  std::vector<CDevice*> devices;
  {
    CAdvCriticalSectionLocker lock(&m_terminationLock);
    // The swap empties the shared list under the lock, so the long waits below run without holding
    // m_terminationLock.
    devices.swap(m_terminating);
  }
  const uint32_t bound = m_runtime->timing.teardownBoundMs;
  for (CDevice* device : devices) {
    if (device == nullptr) continue;
    // Only a device whose close is unfinished and has a thread is waited for. The first wait is
    // bounded so that the trace is written once, and the loop then waits without a limit.
    if (!device->IsCloseFinished() && device->HasCloseThread() && !device->WaitCloseThread(bound)) {
      Trace_Write("[CDeviceManager] a removed device is still closing at teardown; waiting for it");
      while (!device->WaitCloseThread(bound)) {
      }
    }
    // The deadline is taken after the close wait, so the handlers get the full bound for
    // themselves. When it passes, the loop ends and the delete below goes ahead.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
    while (!device->HandlersReturned() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // ~CDevice waits on for any handler still running. Nothing is reported: only the
    // termination thread reports, and the window it reports to may be gone by now.
    delete device;
  }
}

// ---- lookups (registry lock held) ----

CDevice* CDeviceManager::FindDeviceLocked(const GUID* guid) {
  // The caller must hold m_registryLock and may use the returned pointer only while holding it. A
  // null GUID finds nothing, which lets the public methods pass their argument on unchecked. The
  // search runs from the newest entry back and skips null slots.
  if (guid == nullptr) return nullptr;
  for (size_t i = m_devices.size(); i-- > 0;) {
    CDevice* device = m_devices[i];
    if (device != nullptr && device->GetGUID() == *guid) return device;
  }
  return nullptr;
}

CDevice* CDeviceManager::FindDeviceByAddressLocked(const std::string& address, int port) {
  // An empty address or port 0 matches nothing, so devices that lack an address cannot be picked
  // by accident.
  if (address.empty() || port == 0) return nullptr;
  for (size_t i = m_devices.size(); i-- > 0;) {
    CDevice* device = m_devices[i];
    if (device != nullptr && device->m_identity.m_address == address && device->m_identity.m_port == port) {
      return device;
    }
  }
  return nullptr;
}

CDevice* CDeviceManager::FindSameDeviceLocked(const CDevice& candidate) {
  std::string password;
  if (!candidate.OpenPassword(password)) return nullptr;
  CDevice* same = nullptr;
  for (size_t i = m_devices.size(); i-- > 0 && same == nullptr;) {
    CDevice* device = m_devices[i];
    if (device != nullptr && device->IsSameDevice(candidate.m_identity.m_address, candidate.m_identity.m_port,
                                                  candidate.m_account.m_account, password)) {
      same = device;
    }
  }
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
  return same;
}

// `device` is only compared with the registered pointers and is not dereferenced, so a caller may
// ask about a device that has since left the registry. It then gets false and `out` is unchanged.
bool CDeviceManager::GetReportInfo(const CDevice* device, CDeviceReportInfo& out) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  for (CDevice* registered : m_devices) {
    if (registered == device) {
      out = registered->GetReportInfo();
      return true;
    }
  }
  return false;
}

// ---- report interfaces ----

void CDeviceManager::AddDeviceOperateCallback(IDeviceOperateCallback* callback) {
  if (callback == nullptr) return;
  {
    CAdvCriticalSectionLocker lock(&m_registryLock);
    for (CDevice* device : m_devices) {
      if (device) device->m_operateCallbacks.Add(callback);
    }
  }
  // Devices registered later get the callback from this list, because AddDevice copies it onto
  // each new device. The loop above covers only those already present.
  m_deviceReports.Add(callback);
}

void CDeviceManager::AddDeviceStatusCallback(const GUID* guid, IDeviceStatusCallback* callback) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  if (CDevice* device = FindDeviceLocked(guid)) device->m_statusCallbacks.Add(callback);
}

// Clears the lists held by the devices but not m_deviceReports. The manager's own reports
// therefore go on, and a device added later is again given those listeners.
void CDeviceManager::RemoveAllDeviceCallbacks() {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  for (CDevice* device : m_devices) {
    if (device == nullptr) continue;
    device->m_operateCallbacks.RemoveAll();
    device->m_statusCallbacks.RemoveAll();
  }
}

void CDeviceManager::RemoveDeviceCallbacks(const GUID* guid) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  if (CDevice* device = FindDeviceLocked(guid)) {
    device->m_operateCallbacks.RemoveAll();
    device->m_statusCallbacks.RemoveAll();
  }
}

void CDeviceManager::AddDeviceStreamCallback(const GUID* guid, IDeviceStreamStatusCallback* status,
                                             IDeviceOP_Stream_StreamCallback* sink) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  if (CDevice* device = FindDeviceLocked(guid)) {
    device->AddStreamCallbacks(status, sink);
  }
}

void CDeviceManager::RemoveStreamCallbackFromAll(IDeviceOP_Stream_StreamCallback* sink) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  for (CDevice* device : m_devices) {
    if (device) device->m_streamCallbacks.Remove(sink);
  }
}

void CDeviceManager::RemoveStreamCallback(const GUID* guid, IDeviceOP_Stream_StreamCallback* sink) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  if (CDevice* device = FindDeviceLocked(guid)) device->m_streamCallbacks.Remove(sink);
}

void CDeviceManager::RemoveAllStreamCallbacks() {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  for (CDevice* device : m_devices) {
    if (device == nullptr) continue;
    device->m_streamStatusCallbacks.RemoveAll();
    device->m_streamCallbacks.RemoveAll();
  }
}

void CDeviceManager::RemoveStreamCallbacks(const GUID* guid) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  if (CDevice* device = FindDeviceLocked(guid)) {
    device->m_streamStatusCallbacks.RemoveAll();
    device->m_streamCallbacks.RemoveAll();
  }
}

// ---- queries ----

bool CDeviceManager::IsDeviceConnected(const GUID* guid) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device != nullptr && device->IsConnected();
}

bool CDeviceManager::IsLiveStreamStarted(const GUID* guid) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  if (device == nullptr) return false;
  // The device mutex is taken inside the registry lock. Other code that needs both must keep this
  // order, or two threads could block each other.
  CAdvSyncObjectLocker deviceLock(&device->Mutex());
  // The cast gives null when the device has no streams or streams of another type, and both count
  // as not started.
  auto* streams = dynamic_cast<CDeviceStreams*>(device->GetStreams());
  return streams != nullptr && streams->Live().IsStarted();
}

// Pass false only when the calling thread already holds m_registryLock. The result is the size of
// the list, so a null slot would be counted too.
int CDeviceManager::GetDeviceCount(bool lock) {
  if (!lock) return static_cast<int>(m_devices.size());
  CAdvCriticalSectionLocker locker(&m_registryLock);
  return static_cast<int>(m_devices.size());
}

bool CDeviceManager::GetDevice(const GUID* guid, CDevice* out) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  if (device == nullptr || out == nullptr) return false;
  // The caller's object receives a copy, so it stays usable after the lock is released and the
  // registered device is removed.
  out->CopyInfo(*device);
  return true;
}

bool CDeviceManager::GetDeviceByAddress(const std::string& address, int port, CDevice* out) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceByAddressLocked(address, port);
  if (device == nullptr || out == nullptr) return false;
  out->CopyInfo(*device);
  return true;
}

// An unknown device gives -1, which keeps it apart from a device that has 0 channels.
int CDeviceManager::GetChannelCount(const GUID* guid) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->GetChannelCount() : -1;
}

std::string CDeviceManager::GetChannelName(const GUID* guid, int channel) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device ? device->GetChannelName(channel) : std::string();
}

// ---- device operations ----

GUID CDeviceManager::AddDevice(CDevice* device, bool deleteWhenRefused, uint32_t retryGapMs) {
  // On success the registry keeps the pointer and the device's GUID is returned. A null or
  // duplicate device gives GUID_NULL. A refused duplicate is deleted only with deleteWhenRefused,
  // otherwise it still belongs to the caller.
  if (device == nullptr) return GUID_NULL;
  CDeviceReportInfo info;
  {
    CAdvCriticalSectionLocker lock(&m_registryLock);
    if (FindSameDeviceLocked(*device) != nullptr) {
      if (deleteWhenRefused) delete device;
      return GUID_NULL;
    }
    // The device is fully set up before it enters m_devices, all under one lock, so a lookup
    // cannot find it without streams or handlers.
    device->Attach(this, m_runtime);
    if (!device->GetStreams()) device->SetStreams(std::make_unique<CDeviceStreams>(*device));
    // A non-zero gap is counted from now, while a gap of 0 also passes a start tick of 0. For
    // example, a gap of 5000 at tick 80000 passes (5000, 80000).
    device->SetRetryGap(retryGapMs, retryGapMs ? m_runtime->clock->GetTickCount() : 0);
    device->SetPeerEventHandlers(&PeerEvent_DeviceHandlers());
    m_devices.push_back(device);
    info = device->GetReportInfo();
  }
  // m_deviceReports is its own lock and stays held during the callbacks. Each listener is
  // subscribed to the device before it hears of OPERATE_ADD.
  std::lock_guard lock(m_deviceReports);
  for (IDeviceOperateCallback* listener : m_deviceReports.Items()) {
    device->m_operateCallbacks.Add(listener);
    listener->OnDeviceOperate(OPERATE_ADD, &info.guid, info.address.c_str(), info.port, info.alias.c_str());
  }
  return info.guid;
}

GUID CDeviceManager::AddDeviceCopy(const CDevice& device) {
  // The manager makes its own heap copy and passes true, so a refused copy is deleted and the
  // caller's object is never taken over.
  return AddDevice(new CDevice(device), true, m_runtime->timing.operatorRetryGapMs);
}

std::string CDeviceManager::GetDeviceConnectReason(const GUID* guid) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(guid);
  return device != nullptr ? device->GetConnectReason() : std::string();
}

// Finds the device by address and port, so these two cannot be changed here; only the alias and
// the account are replaced. Returns false when no such device is registered.
bool CDeviceManager::ModifyDevice(const CDevice& changed) {
  bool wasConnected;
  CDeviceReportInfo info;
  {
    CAdvCriticalSectionLocker lock(&m_registryLock);
    CDevice* device = FindDeviceByAddressLocked(changed.m_identity.m_address, changed.m_identity.m_port);
    if (device == nullptr) return false;
    // Read before Close, so that the disconnect report below still tells of the connection this
    // change ended.
    wasConnected = device->IsConnected();
    device->SetRetryGap(m_runtime->timing.operatorRetryGapMs, m_runtime->clock->GetTickCount());
    device->SetAliasAndAccount(changed.m_identity.m_alias, changed.m_account);
    if (wasConnected) device->Close(CDevice::CLOSE_LOST);
    info = device->GetReportInfo();
  }
  {
    std::lock_guard lock(m_deviceReports);
    for (IDeviceOperateCallback* listener : m_deviceReports.Items()) {
      if (wasConnected) {
        listener->OnDeviceConnectionOperate(CONNECT_STATE_DISCONNECTED, &info.guid, info.address.c_str(), info.port,
                                            info.alias.c_str());
      }
      listener->OnDeviceChannelOperate(OPERATE_CHANNEL_DELETE, &info.guid, info.address.c_str(), info.port,
                                       info.alias.c_str(), -1, nullptr);
      listener->OnDeviceOperate(OPERATE_MODIFY, &info.guid, info.address.c_str(), info.port, info.alias.c_str());
    }
  }
  SetFastReconnect();
  return true;
}

bool CDeviceManager::RemoveDevice(const GUID* guid, bool onlyConnected) {
  // RemoveDevicesImpl dereferences the GUID in ByGuid mode, so null has to be stopped here.
  if (guid == nullptr || *guid == GUID_NULL) return false;
  return RemoveDevicesImpl(RemoveMode::ByGuid, guid, onlyConnected);
}

bool CDeviceManager::RemoveAllDevices(bool onlyConnected) {
  return RemoveDevicesImpl(RemoveMode::All, nullptr, onlyConnected);
}

// Removes the matching devices and reports in two rounds, with the hand-over to the termination
// thread between them. Returns true when at least one device was removed.
bool CDeviceManager::RemoveDevicesImpl(RemoveMode mode, const GUID* guid, bool onlyConnected) {
  std::vector<CDevice*> removed;
  std::vector<CDeviceReportInfo> copies;
  {
    CAdvCriticalSectionLocker lock(&m_registryLock);
    // Walking backwards keeps the indexes still to be visited valid after an erase. With devices
    // A, B, C the erase of C leaves A and B in place, and removal and reports run C, B, A.
    for (size_t i = m_devices.size(); i-- > 0;) {
      CDevice* device = m_devices[i];
      if (device == nullptr) {
        m_devices.erase(m_devices.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      if (mode == RemoveMode::ByGuid && device->GetGUID() != *guid) continue;
      if (onlyConnected && !device->IsConnected()) continue;
      if (device->IsConnected()) device->Close(CDevice::CLOSE_USER);
      copies.push_back(device->GetReportInfo());
      removed.push_back(device);
      if (!device->StartCloseThread()) {
        // No close thread: close it here, so the termination thread can finish it.
        device->Close(CDevice::CLOSE_USER);
        device->SetClosedInPlace();
      }
      m_devices.erase(m_devices.begin() + static_cast<std::ptrdiff_t>(i));
      {
        // A dropped connection still queued for it is moot now.
        std::lock_guard queueLock(m_droppedLock);
        const GUID removedGuid = device->GetGUID();
        // m_droppedLock is taken inside m_registryLock here, an order that other code using both
        // has to follow.
        std::erase_if(m_dropped, [&](const DroppedConnection& d) { return d.device == removedGuid; });
      }
      if (mode == RemoveMode::ByGuid) break;
    }
  }
  if (removed.empty()) {
    m_terminationEvents.Set(EV_WORK);
    return false;
  }
  {
    std::lock_guard lock(m_deviceReports);
    for (IDeviceOperateCallback* listener : m_deviceReports.Items()) {
      for (const CDeviceReportInfo& copy : copies) {
        // The first report goes out before the device is on m_terminating, so the termination
        // thread cannot have taken it from there yet.
        listener->OnDeviceOperate(OPERATE_DELETE_BEGIN, &copy.guid, copy.address.c_str(), copy.port,
                                  copy.alias.c_str());
      }
    }
  }
  {
    CAdvCriticalSectionLocker lock(&m_terminationLock);
    m_terminating.insert(m_terminating.end(), removed.begin(), removed.end());
  }
  // From here on the device may be finished by the other thread at any moment, so the reports
  // below use only the copies.
  m_terminationEvents.Set(EV_WORK);
  {
    std::lock_guard lock(m_deviceReports);
    for (IDeviceOperateCallback* listener : m_deviceReports.Items()) {
      for (const CDeviceReportInfo& copy : copies) {
        listener->OnDeviceConnectionOperate(CONNECT_STATE_DISCONNECTED, &copy.guid, copy.address.c_str(), copy.port,
                                            copy.alias.c_str());
        listener->OnDeviceChannelOperate(OPERATE_CHANNEL_DELETE, &copy.guid, copy.address.c_str(), copy.port,
                                         copy.alias.c_str(), -1, nullptr);
        listener->OnDeviceOperate(OPERATE_DELETE, &copy.guid, copy.address.c_str(), copy.port, copy.alias.c_str());
      }
      // Sent once per listener, after the single deletions, with null address and alias, which
      // listeners must accept. It is not sent when nothing was removed.
      if (mode == RemoveMode::All) listener->OnDeviceOperate(OPERATE_DELETE_ALL, &GUID_NULL, nullptr, 0, nullptr);
    }
  }
  return true;
}

// Connected devices are removed in a first pass and the rest in a second, whose result is
// returned. If both passes remove something, listeners get OPERATE_DELETE_ALL twice.
bool CDeviceManager::Shutdown() {
  StopThreads();
  RemoveAllDevices(true);
  return RemoveAllDevices(false);
}

// ---- labels ----

void CDeviceManager::InitLabels(const std::string& path, const CVerbaloManager* texts) {
  // Only the first call counts; a later one keeps the existing registry, with its path and texts.
  if (m_labels) return;
  m_labels = std::make_unique<CLabelRegistry>(path, this, texts, this);
  // The operation thread gets a bare pointer while m_labels keeps ownership, so that thread must
  // be stopped before the registry is destroyed.
  SetOperationTarget(m_labels.get());
}

void CDeviceManager::StartLabelThread() { StartThread(); }

// Lets the operation under way finish and joins the thread.
void CDeviceManager::StopLabelThread() { Stop(); }

// Copies the identity and GUID out under the lock. When no device has the id, both outputs keep
// their old values.
bool CDeviceManager::FindDeviceById(int32_t id, CDeviceIdentity& identity, GUID& guid) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  for (size_t i = m_devices.size(); i-- > 0;) {
    CDevice* device = m_devices[i];
    if (device != nullptr && device->m_identity.m_id == id) {
      identity = device->m_identity;
      guid = device->GetGUID();
      return true;
    }
  }
  return false;
}

bool CDeviceManager::FindDeviceByGuid(const GUID& guid, CDeviceIdentity& identity) {
  CAdvCriticalSectionLocker lock(&m_registryLock);
  CDevice* device = FindDeviceLocked(&guid);
  if (device == nullptr) return false;
  identity = device->m_identity;
  return true;
}

std::string CDeviceManager::GetChannelName(const GUID& guid, int channel) { return GetChannelName(&guid, channel); }
