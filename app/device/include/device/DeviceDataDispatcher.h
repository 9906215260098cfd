#pragma once

#include <mutex>

#include "device/DeviceSeams.h"
#include "foundation/Guid.h"
#include "foundation/Locks.h"
#include "interfaces/DeviceOperate.h"

// The mailbox of the two list requests (slot 0: log list, slot 1: recorded ranges) and the two
// listener lists the answers go to. The slot lock guards only the slots, so storing a request
// (UI thread) never waits for a report in progress; answers go out under a separate delivery
// lock, so two answers never interleave, and the UI thread never takes that one.
class CDeviceDataDispatcher : public IDeviceDataService {
 public:
  CDeviceDataDispatcher();
  ~CDeviceDataDispatcher() override;
  CDeviceDataDispatcher(const CDeviceDataDispatcher&) = delete;
  CDeviceDataDispatcher& operator=(const CDeviceDataDispatcher&) = delete;

  // Both slots all 0xFF (nothing asked), both lists emptied.
  void Reset();

  // IDeviceDataService.
  void SetRequest(int slot, const GUID& device) override;
  GUID GetRequest(int slot) override;
  void ClearRequest(int slot, const GUID& answered) override;
  bool RequestLogList(CDevice& device) override;
  bool GetRecordedList(CDevice& device, std::vector<CRecordedRange>& out) override;
  void DeliverRecordedRanges(const CDeviceReportInfo& device, const std::vector<CRecordedRange>& ranges) override;
  void DeliverLogList(const CDeviceReportInfo& device, const std::vector<CDeviceLogEntry>& entries) override;
  void NotifyDataError(const CDeviceReportInfo& device, const std::string& message) override;

  // Reports to the listeners, first to last.
  void NotifyStatus(const GUID* device, const char* address, int port, const char* alias, int status);
  // The caller holds the data-listener lock for the whole list.
  void NotifyLogData(const GUID* device, COleDateTime time, int type, int channel, bool playable);
  void NotifyRecordedData(const GUID* device, COleDateTime begin, COleDateTime end);

  // Listener lists; the main window adds its bridges directly. Not owned.
  CAdvLockedPtrArray<IDeviceDataStatusCallback> m_statusListeners;
  CAdvLockedPtrArray<IDeviceDataDataCallback> m_dataListeners;

 private:
  std::mutex m_slotLock;
  GUID m_slots[2];       // guarded by m_slotLock
  std::mutex m_deliveryLock;  // taken by the reporting threads only
};
