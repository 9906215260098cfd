/*
 * Carries device callbacks from the threads that report them to a reader that collects them by
 * type. Each Push method fills a pooled record under the lock and returns the type; TakeData
 * copies out the oldest waiting record of that type and frees the slot. EventRow_FromRecord then
 * turns such a copy into a row for the event list, numbered by the caller's counter. Records are
 * reused, not deleted, until the processor goes away.
 */
#include "shell/DeviceCallbackData.h"

#include <mutex>

#include "verbalo/VerbaloManager.h"

namespace {

// Null becomes an empty string; building a std::string from a null pointer is undefined.
std::string Str(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

namespace orla_shell {

CDeviceCallbackDataProcessor::~CDeviceCallbackDataProcessor() {
  std::lock_guard lock(m_lock);
  for (CDeviceCallbackData* record : m_records) delete record;
  m_records.clear();
}

// The caller holds m_lock. The record is not marked in use here, so it must be filled and marked
// before the lock is released.
CDeviceCallbackData* CDeviceCallbackDataProcessor::AcquireDataLocked() {
  for (size_t i = 0; i < m_records.size(); ++i) {
    CDeviceCallbackData* record = m_records[i];
    if (record->m_inUse == 0) {
      // Reuse moves the record to the end, so the array stays in acquisition order.
      m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(i));
      m_records.push_back(record);
      return record;
    }
  }
  // No free record: the pool grows by one. It never shrinks, so its size is the largest number of
  // records that waited at once.
  auto* record = new CDeviceCallbackData();
  m_records.push_back(record);
  return record;
}

// The caller holds m_lock. Scanning from the front finds the oldest match. With records a and b
// waiting, taking a and pushing again reuses a behind b, so b is still found first if the types
// match.
CDeviceCallbackData* CDeviceCallbackDataProcessor::FindDataLocked(int type) {
  for (CDeviceCallbackData* record : m_records) {
    if (record->m_inUse != 0 && record->m_type == type) return record;
  }
  return nullptr;
}

template <class Fill>
int CDeviceCallbackDataProcessor::Push(int type, const GUID* device, const char* address, int port,
                                       const char* alias, Fill&& fill) {
  std::lock_guard lock(m_lock);
  CDeviceCallbackData* record = AcquireDataLocked();
  // Clears what the previous use left behind, since each fill function sets only the fields of its
  // own type.
  record->Reset();
  record->m_type = type;
  // A null device leaves the value that Reset gave the field.
  if (device != nullptr) record->m_device = *device;
  record->m_identity.m_address = Str(address);
  record->m_identity.m_port = port;
  record->m_identity.m_alias = Str(alias);
  // Runs under the lock, so a fill function must not call back into the processor.
  fill(*record);
  // Set last: if copying a text throws, the record stays free and no half-filled one is found.
  record->m_inUse = 1;
  // The type is the key with which TakeData finds this record again.
  return type;
}

int CDeviceCallbackDataProcessor::PushDeviceError(const GUID* device, const char* address, int port,
                                                  const char* alias, const char* message) {
  return Push(DEVICE_CALLBACK_ERROR, device, address, port, alias,
              [&](CDeviceCallbackData& r) { r.m_text = Str(message); });
}

int CDeviceCallbackDataProcessor::PushDeviceStatus(const GUID* device, const char* address, int port,
                                                   const char* alias, int status) {
  return Push(DEVICE_CALLBACK_CONNECTION, device, address, port, alias,
              [&](CDeviceCallbackData& r) { r.m_code = status; });
}

int CDeviceCallbackDataProcessor::PushChannelEvent(const GUID* device, const char* address, int port,
                                                   const char* alias, int channel, const char* channelName,
                                                   int event) {
  // The only kind that fills the channel fields; the event code shares m_code with the connection
  // status.
  return Push(DEVICE_CALLBACK_CHANNEL_EVENT, device, address, port, alias, [&](CDeviceCallbackData& r) {
    r.m_channel = channel;
    r.m_channelName = Str(channelName);
    r.m_code = event;
  });
}

int CDeviceCallbackDataProcessor::PushStreamError(const GUID* device, const char* address, int port,
                                                  const char* alias, const char* message) {
  return Push(DEVICE_CALLBACK_STREAM_ERROR, device, address, port, alias,
              [&](CDeviceCallbackData& r) { r.m_text = Str(message); });
}

int CDeviceCallbackDataProcessor::PushStreamProgress(const GUID* device, const char* address, int port,
                                                     const char* alias, int percentage) {
  return Push(DEVICE_CALLBACK_STREAM_PROGRESS, device, address, port, alias,
              [&](CDeviceCallbackData& r) { r.m_percentage = percentage; });
}

int CDeviceCallbackDataProcessor::PushStreamCompleted(const GUID* device, const char* address, int port,
                                                      const char* alias, bool terminated) {
  return Push(DEVICE_CALLBACK_STREAM_COMPLETED, device, address, port, alias,
              [&](CDeviceCallbackData& r) { r.m_completion = terminated ? 1 : 0; });
}

bool CDeviceCallbackDataProcessor::TakeData(int type, CDeviceCallbackData& out) {
  std::lock_guard lock(m_lock);
  CDeviceCallbackData* record = FindDataLocked(type);
  if (record == nullptr) return false;
  // Copied before the reset, so the caller owns its data and can work on it without the lock while
  // the record is reused.
  out = *record;
  record->Reset();
  return true;
}

int CDeviceCallbackDataProcessor::GetPoolSize() {
  std::lock_guard lock(m_lock);
  return static_cast<int>(m_records.size());
}

int CDeviceCallbackDataProcessor::GetWaitingCount() {
  std::lock_guard lock(m_lock);
  int count = 0;
  for (const CDeviceCallbackData* record : m_records) count += record->m_inUse != 0 ? 1 : 0;
  return count;
}

}  // namespace orla_shell

// Returns no row for an unknown type. The counter is raised only after the switch, so such a
// record uses up no id.
std::optional<CEventRow> EventRow_FromRecord(const CDeviceCallbackData& record, int& counter, COleDateTime now) {
  CEventRow row;
  row.slot = 4;
  switch (record.m_type) {
    case DEVICE_CALLBACK_ERROR:
      row.type = 0;
      row.memo = record.m_text;
      break;
    case DEVICE_CALLBACK_CONNECTION:
      // The connection status itself serves as the row type, while errors and stream reports use
      // fixed numbers.
      row.type = record.m_code;
      break;
    case DEVICE_CALLBACK_CHANNEL_EVENT:
      // Channel events alone go to slot 3 and are marked playable; the other kinds keep slot 4.
      row.slot = 3;
      row.type = record.m_code;
      row.playable = true;
      row.channel = record.m_channel;
      row.channelName = record.m_channelName;
      break;
    case DEVICE_CALLBACK_STREAM_ERROR:
      row.type = 12;
      row.memo = record.m_text;
      break;
    case DEVICE_CALLBACK_STREAM_PROGRESS: {
      row.type = 13;
      std::string memo;
      Verbalo_Substitute("%d %%", {record.m_percentage}, memo);
      row.memo = memo;
      break;
    }
    case DEVICE_CALLBACK_STREAM_COMPLETED:
      row.type = 14;
      // The memo is the flag as text: "1" for a terminated stream, "0" for one that ran to its
      // end.
      row.memo = std::to_string(record.m_completion & 0xFF);
      break;
    default:
      return std::nullopt;
  }
  row.id = ++counter;
  row.time = now;
  row.device = record.m_device;
  row.address = record.m_identity.m_address;
  row.port = record.m_identity.m_port;
  row.alias = record.m_identity.m_alias;
  return row;
}
