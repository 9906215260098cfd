#pragma once

#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/Guid.h"

class CDevice;

// A device's identity as reports carry it: copied under the registry lock, so a report never
// touches a device that may be deleted meanwhile.
struct CDeviceReportInfo {
  GUID guid{};
  std::string address;
  int port = 0;
  std::string alias;
};

// What the device manager asks of the main window; the shell implements it. Called from the
// manager's worker threads: it only queues and posts, never waits for the UI thread.
class IDeviceManagerHost {
 public:
  // Pane types of the viewers to release.
  static constexpr int kPaneTypeDevice = 1;
  static constexpr int kPaneTypeLabel = 5;

  // Queue the release of the cell viewers that show `device`'s channel (-1: all channels) in
  // the panes of `paneType` whose identity is `paneIdentity` (null: any), whatever their time
  // when `time` is null.
  virtual void PostViewerStreamData(int paneType, const GUID* paneIdentity, const COleDateTime* time,
                                    const GUID* device, int channel) = 0;

 protected:
  virtual ~IDeviceManagerHost() = default;
};

// One recorded time range of a device.
struct CRecordedRange {
  COleDateTime begin;
  COleDateTime end;
};

// One entry of a device's log list.
struct CDeviceLogEntry {
  COleDateTime time;  // invalid when the recorder's date did not convert
  int type = 0;
  int channel = -1;   // -1 when the entry names no channel
  bool playable = false;
};

// The data dispatcher and the devices' list requests as the data thread uses them; the streams
// and data dispatch code implements it. Request slot 0 holds the device whose log list was
// asked for last, slot 1 the one whose recorded ranges were.
class IDeviceDataService {
 public:
  // Stores a request (UI thread).
  virtual void SetRequest(int slot, const GUID& device) = 0;
  // Reads a request slot.
  virtual GUID GetRequest(int slot) = 0;
  // Clears the slot only when it still holds `answered`, so a request stored meanwhile for
  // another device survives.
  virtual void ClearRequest(int slot, const GUID& answered) = 0;
  // Asks the connected device for its log list (answered later by the SDK's log-list event);
  // called on the data thread without the registry lock, the device pinned. False when it
  // could not be sent.
  virtual bool RequestLogList(CDevice& device) = 0;
  // Fetches the device's recorded ranges; called like RequestLogList.
  virtual bool GetRecordedList(CDevice& device, std::vector<CRecordedRange>& out) = 0;
  // Reports the ranges between DATA_STATUS_RECORDED_BEGIN and _END.
  virtual void DeliverRecordedRanges(const CDeviceReportInfo& device, const std::vector<CRecordedRange>& ranges) = 0;
  // Reports a log list between DATA_STATUS_LOGS_BEGIN and _END (device-SDK thread).
  virtual void DeliverLogList(const CDeviceReportInfo& device, const std::vector<CDeviceLogEntry>& entries) = 0;
  // Tells the status listeners that a request for the device failed.
  virtual void NotifyDataError(const CDeviceReportInfo& device, const std::string& message) = 0;

 protected:
  virtual ~IDeviceDataService() = default;
};
