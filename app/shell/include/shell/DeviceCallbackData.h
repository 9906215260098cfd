#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/DeviceRecords.h"
#include "foundation/Guid.h"
#include "foundation/Locks.h"

// Types of the main window's device report records (the wParam of WM_MAINFRAME_DEVICE_CALLBACK).
enum : int32_t {
  DEVICE_CALLBACK_ERROR = 0x10001,
  DEVICE_CALLBACK_CONNECTION = 0x10002,
  DEVICE_CALLBACK_CHANNEL_EVENT = 0x10004,
  DEVICE_CALLBACK_STREAM_ERROR = 0x40001,
  DEVICE_CALLBACK_STREAM_PROGRESS = 0x40002,
  DEVICE_CALLBACK_STREAM_COMPLETED = 0x40004,
};

// The plug-ins have a record and a pool of the same names with another layout; the shell's
// live in their own namespace so that no definition of one binds to the other across the
// program's libraries.
namespace orla_shell {

// One device report waiting for the UI thread.
class CDeviceCallbackData {
 public:
  void Reset() { *this = CDeviceCallbackData(); }

  int32_t m_inUse = 0;
  int32_t m_type = 0;
  GUID m_device = GUID_NULL;
  CDeviceIdentity m_identity;  // address, port and alias only
  int32_t m_channel = -1;
  std::string m_channelName;
  int32_t m_code = -1;
  std::string m_text;
  int32_t m_percentage = -1;
  int32_t m_completion = 0;
};

// The pool of report records: a record is taken on the reporting thread, handed to the UI
// thread by its type, and reused once handled. Every call takes the pool's lock itself.
class CDeviceCallbackDataProcessor {
 public:
  CDeviceCallbackDataProcessor() = default;
  CDeviceCallbackDataProcessor(const CDeviceCallbackDataProcessor&) = delete;
  CDeviceCallbackDataProcessor& operator=(const CDeviceCallbackDataProcessor&) = delete;
  ~CDeviceCallbackDataProcessor();

  // Each answers the record type it stored.
  int PushDeviceError(const GUID* device, const char* address, int port, const char* alias, const char* message);
  int PushDeviceStatus(const GUID* device, const char* address, int port, const char* alias, int status);
  int PushChannelEvent(const GUID* device, const char* address, int port, const char* alias, int channel,
                       const char* channelName, int event);
  int PushStreamError(const GUID* device, const char* address, int port, const char* alias, const char* message);
  int PushStreamProgress(const GUID* device, const char* address, int port, const char* alias, int percentage);
  int PushStreamCompleted(const GUID* device, const char* address, int port, const char* alias, bool terminated);

  // Takes the oldest waiting record of `type` out (copied into `out`; the pooled one is free
  // again). False when none waits.
  bool TakeData(int type, CDeviceCallbackData& out);

  int GetPoolSize();
  int GetWaitingCount();

 private:
  template <class Fill>
  int Push(int type, const GUID* device, const char* address, int port, const char* alias, Fill&& fill);
  CDeviceCallbackData* AcquireDataLocked();
  CDeviceCallbackData* FindDataLocked(int type);

  CCriticalSection m_lock;
  std::vector<CDeviceCallbackData*> m_records;  // owned, in acquisition order
};

}  // namespace orla_shell

using orla_shell::CDeviceCallbackData;
using orla_shell::CDeviceCallbackDataProcessor;

// One row for the device-event pane, as the report handler builds it.
struct CEventRow {
  int slot = 0;           // 3: channel event row, 4: device row
  int id = 0;
  COleDateTime time;
  bool timeFlag = true;
  GUID device = GUID_NULL;
  std::string address;
  int port = 0;
  std::string alias;
  int type = 0;           // index of the event pane's type texts
  std::optional<std::string> memo;  // none: no memo
  bool playable = false;
  int channel = -1;
  std::string channelName;
};

// The row for one record, or none for an unknown record type. `counter` is the event row
// counter: it is incremented first and only when a row is made.
std::optional<CEventRow> EventRow_FromRecord(const CDeviceCallbackData& record, int& counter, COleDateTime now);
