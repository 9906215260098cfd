// The data dispatcher: request slots and the list answers' listeners.
#include "device/DeviceDataDispatcher.h"

#include "device/Device.h"

namespace {

// All bytes 0xFF: a slot nothing was asked for.
constexpr GUID kNoRequest{0xFFFFFFFFu, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

}  // namespace

CDeviceDataDispatcher::CDeviceDataDispatcher() { Reset(); }

CDeviceDataDispatcher::~CDeviceDataDispatcher() {
  m_statusListeners.RemoveAll();
  m_dataListeners.RemoveAll();
}

// Marks both slots as never asked and empties both listener lists. The slot lock is released
// first, so it is not held together with a list's lock.
void CDeviceDataDispatcher::Reset() {
  {
    std::lock_guard lock(m_slotLock);
    m_slots[0] = kNoRequest;
    m_slots[1] = kNoRequest;
  }
  m_statusListeners.RemoveAll();
  m_dataListeners.RemoveAll();
}

// Each of the two slots remembers one device; a new request replaces the previous one, and other
// slot numbers are ignored.
void CDeviceDataDispatcher::SetRequest(int slot, const GUID& device) {
  if (slot != 0 && slot != 1) return;
  std::lock_guard lock(m_slotLock);
  m_slots[slot] = device;
}

// A slot number other than 0 or 1 gives the same answer as a slot never used.
GUID CDeviceDataDispatcher::GetRequest(int slot) {
  if (slot != 0 && slot != 1) return kNoRequest;
  std::lock_guard lock(m_slotLock);
  return m_slots[slot];
}

// Clears only if the slot still names the answered device: when B was asked for after A, a late
// answer from A leaves B in place. GUID_NULL marks "answered", distinct from kNoRequest.
void CDeviceDataDispatcher::ClearRequest(int slot, const GUID& answered) {
  if (slot != 0 && slot != 1) return;
  std::lock_guard lock(m_slotLock);
  if (m_slots[slot] == answered) m_slots[slot] = GUID_NULL;
}

bool CDeviceDataDispatcher::RequestLogList(CDevice& device) { return device.RequestLogList(); }

bool CDeviceDataDispatcher::GetRecordedList(CDevice& device, std::vector<CRecordedRange>& out) {
  return device.GetRecordedList(out);
}

void CDeviceDataDispatcher::NotifyStatus(const GUID* device, const char* address, int port, const char* alias,
                                         int status) {
  std::lock_guard lock(m_statusListeners);
  for (IDeviceDataStatusCallback* listener : m_statusListeners.Items()) {
    if (listener) listener->OnDeviceDataStatus(device, address, port, alias, status);
  }
}

// Takes no lock itself: the caller must hold the data listeners' lock, as DeliverLogList does
// around its loop.
void CDeviceDataDispatcher::NotifyLogData(const GUID* device, COleDateTime time, int type, int channel,
                                          bool playable) {
  for (IDeviceDataDataCallback* listener : m_dataListeners.Items()) {
    if (listener) listener->OnDeviceLogData(device, time, type, channel, playable);
  }
}

// Locks for each range, so the listeners may change between two ranges of one delivery.
void CDeviceDataDispatcher::NotifyRecordedData(const GUID* device, COleDateTime begin, COleDateTime end) {
  std::lock_guard lock(m_dataListeners);
  for (IDeviceDataDataCallback* listener : m_dataListeners.Items()) {
    if (listener) listener->OnDeviceRecordedData(device, begin, end);
  }
}

// The delivery lock is taken before the list locks and held to the end, so another delivery or a
// data error cannot fall between the begin and end reports. An empty list still produces both,
// which tells listeners that the answer came.
void CDeviceDataDispatcher::DeliverLogList(const CDeviceReportInfo& device,
                                           const std::vector<CDeviceLogEntry>& entries) {
  std::lock_guard delivery(m_deliveryLock);
  const char* address = device.address.c_str();
  const char* alias = device.alias.c_str();
  NotifyStatus(&device.guid, address, device.port, alias, DATA_STATUS_LOGS_BEGIN);
  {
    // Held over the whole loop, so the same listeners receive every entry and a long log does not
    // lock once per entry.
    std::lock_guard lock(m_dataListeners);
    for (const CDeviceLogEntry& entry : entries) {
      NotifyLogData(&device.guid, entry.time, entry.type, entry.channel, entry.playable);
    }
  }
  NotifyStatus(&device.guid, address, device.port, alias, DATA_STATUS_LOGS_END);
}

// Framed by begin and end reports like the log list, also when there are no ranges.
void CDeviceDataDispatcher::DeliverRecordedRanges(const CDeviceReportInfo& device,
                                                  const std::vector<CRecordedRange>& ranges) {
  std::lock_guard delivery(m_deliveryLock);
  const char* address = device.address.c_str();
  const char* alias = device.alias.c_str();
  NotifyStatus(&device.guid, address, device.port, alias, DATA_STATUS_RECORDED_BEGIN);
  for (const CRecordedRange& range : ranges) NotifyRecordedData(&device.guid, range.begin, range.end);
  NotifyStatus(&device.guid, address, device.port, alias, DATA_STATUS_RECORDED_END);
}

void CDeviceDataDispatcher::NotifyDataError(const CDeviceReportInfo& device, const std::string& message) {
  // Waits for a delivery in progress, so listeners see the error before its begin report or after
  // its end report.
  std::lock_guard delivery(m_deliveryLock);
  std::lock_guard lock(m_statusListeners);
  for (IDeviceDataStatusCallback* listener : m_statusListeners.Items()) {
    if (listener) {
      listener->OnDeviceDataError(&device.guid, device.address.c_str(), device.port, device.alias.c_str(),
                                  message.c_str());
    }
  }
}
