#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DeviceRecords.h"
#include "foundation/Guid.h"
#include "foundation/Label.h"
#include "foundation/Locks.h"

// Update queues of the plug-in windows. Reports reach a plug-in on whatever thread the device
// service or the device SDK runs; its windows may only be touched on the UI thread. So the
// reporting thread copies the report into a pooled record under the pool's lock, and the owner
// posts one WM_CALLBACKDATA_NOTIFY per queued record to its window (through its post target).
// The window, on each notice, drains the oldest waiting record of the notified kind.
//
// Threads: the Post operations may run on any thread and never wait for anything but the pool
// lock, which is held for the copying alone. TakeData and ApplyData run on the owner's UI
// thread. The device and label pools have separate locks and are never held together.
// Ownership: a pool owns its records; a record lives until the pool is destroyed (the pool only
// grows, to the largest number of records that ever waited at once).

// Kind of a record, and the wParam of its notice.
enum EM_CallbackData_Kind : int32_t {
  CBDATA_DEVICE = 0x20001,
  CBDATA_CHANNEL = 0x20002,
  CBDATA_CONNECTION = 0x20004,
  CBDATA_DATA_ERROR = 0x200001,   // list plug-ins only
  CBDATA_DATA_STATUS = 0x200002,  // list plug-ins only
  CBDATA_LABEL = 0x2000001,
  CBDATA_LABEL_CHANNEL = 0x2000002,
};

// WM_USER + 100. wParam = the kind just queued; lParam = which queue.
inline constexpr uint32_t WM_CALLBACKDATA_NOTIFY = 0x0400 + 100;
inline constexpr intptr_t CALLBACKDATA_QUEUE_DEVICE = 0;
inline constexpr intptr_t CALLBACKDATA_QUEUE_LABEL = 1;

// A device, channel, connection or data-list report. The defaults are the free values.
struct CDeviceCallbackData {
  int Used = 0;  // 1 while the record waits for its window
  int Kind = 0;  // EM_CallbackData_Kind
  GUID Device = GUID_NULL;
  CDeviceIdentity Identity;  // address, port and alias (id, MAC and UUID are not filled)
  CDeviceChannel Channel;    // index and name (CBDATA_CHANNEL)
  int Op = 0;                // EM_DeviceOP_OperateCode
  int State = 0;             // EM_DeviceOP_ConnectState (CBDATA_CONNECTION)
  int DataStatus = -1;       // EM_DeviceOP_DataStatus (CBDATA_DATA_STATUS)
  std::string Text;          // message of a failed data request (CBDATA_DATA_ERROR)

  void Reset() { *this = CDeviceCallbackData{}; }
};

// A label or label-channel report. The defaults are the free values.
struct CLabelCallbackData {
  int Used = 0;
  int Kind = 0;  // CBDATA_LABEL or CBDATA_LABEL_CHANNEL
  GUID Label = GUID_NULL;
  int LabelId = -1;
  std::string LabelName;       // CBDATA_LABEL
  CLabelChannel LabelChannel;  // CBDATA_LABEL_CHANNEL; the label-channel name is its previous alias
  int Op = 0;                  // EM_DeviceOP_OperateCode
  int Flag = 0;                // mark of the request that caused the change (2 = the device tree)
  int OtherPosition = -1;      // new position of a moved label channel
  int Presentation = 0;        // presentation flags of a label-channel add

  void Reset() { *this = CLabelCallbackData{}; }
};

// The pool of one record type. Records are handed out oldest-free first and moved to the end
// when refilled, so the array is always in the order its records were last filled.
template <class Record>
class CCallbackDataPool {
 public:
  CCallbackDataPool() = default;
  CCallbackDataPool(const CCallbackDataPool&) = delete;
  CCallbackDataPool& operator=(const CCallbackDataPool&) = delete;

  // The pool's lock; AllocateData and FindData need it held.
  CCriticalSection& DataLock() const { return m_lock; }

  // Caller holds the lock: a free record moved to the end of the array, or a new one appended.
  // Null only when no record could be had.
  Record* AllocateData();
  // Caller holds the lock: the first waiting record of that kind, or null.
  Record* FindData(int kind) const;

  // UI thread: copies the oldest waiting record of `kind` into `out` and frees it, all under
  // the lock, so the caller applies a copy that a poster cannot change. False when none waits
  // (`out` untouched).
  bool TakeData(int kind, Record& out);

  // UI thread: applies the oldest waiting record of `kind` in place while holding the lock
  // (for windows whose rules say so), then frees it. False when none waits.
  template <class F>
  bool ApplyData(int kind, F&& apply) {
    std::lock_guard lock(m_lock);
    Record* record = FindData(kind);
    if (record == nullptr) return false;
    apply(static_cast<const Record&>(*record));
    record->Reset();
    return true;
  }

  // Records in the pool, free or waiting.
  int GetDataCount() const;
  // Records waiting for their window.
  int GetWaitingCount() const;

 protected:
  // Fills one record under the lock; answers its kind, 0 when no record could be had.
  template <class Fill>
  int Queue(int kind, Fill&& fill) {
    std::lock_guard lock(m_lock);
    Record* record = AllocateData();
    if (record == nullptr) return 0;
    record->Reset();
    fill(*record);
    record->Kind = kind;
    record->Used = 1;
    return kind;
  }

 private:
  mutable CCriticalSection m_lock;
  std::vector<std::unique_ptr<Record>> m_records;  // guarded by m_lock
};

extern template class CCallbackDataPool<CDeviceCallbackData>;
extern template class CCallbackDataPool<CLabelCallbackData>;

// Device, channel, connection and data-list reports. Texts are UTF-16 as the interface slots
// receive them (null allowed) and are copied.
class CDeviceCallbackDataProcessor : public CCallbackDataPool<CDeviceCallbackData> {
 public:
  int PostDeviceData(int op, const GUID* device, const char16_t* address, int port, const char16_t* alias);
  int PostChannelData(int op, const GUID* device, const char16_t* address, int port, const char16_t* alias,
                      int channel, const char16_t* channelName);
  int PostConnectionData(int state, const GUID* device, const char16_t* address, int port,
                         const char16_t* alias);
  int PostDataError(const GUID* device, const char16_t* address, int port, const char16_t* alias,
                    const char16_t* text);
  int PostDataStatus(const GUID* device, const char16_t* address, int port, const char16_t* alias, int status);
};

// Label and label-channel reports.
class CLabelCallbackDataProcessor : public CCallbackDataPool<CLabelCallbackData> {
 public:
  int PostLabelData(int op, const GUID* label, int labelId, const char16_t* name, int flag);
  int PostLabelChannelData(int op, const GUID* label, int labelId, const GUID* device, int position,
                           int deviceId, const char16_t* address, int port, const char16_t* alias, int channel,
                           const char16_t* channelName, const char16_t* labelChannelName, int otherPosition,
                           int flag, int presentation);
};
